// The original entry: two lists of one length, the transform written into twelve floats.
#include "PointLists.h"

#include <Orvalign/Orvalign.h>

#include <algorithm>
#include <cstdio>
#include <vector>

int main()
{
  // [readme]
  std::vector<std::vector<float>> source = readPointLists("apps/data/scan_source.xyz"); // x, y, z
  std::vector<std::vector<float>> target = readPointLists("apps/data/scan_target.xyz");
  float rt[12];                                       // row-major [R | t]
  bool ok = pcTransformation(source, target, rt, 50); // any thread, reentrant
  float threaded[12];
  ok = ok && pcTransformation(source, target, threaded, 50, 0); // search on every core
  bool same = ok && std::equal(rt, rt + 12, threaded);          // bit for bit
  // [/readme]
  std::printf("%s, %s\n", ok ? "ran" : "failed", same ? "identical" : "different");
  for (int row = 0; row < 3; ++row)
  {
    std::printf("%10.6f %10.6f %10.6f %10.6f\n", rt[4 * row], rt[4 * row + 1], rt[4 * row + 2],
                rt[4 * row + 3]);
  }
  return ok && same ? 0 : 1;
}
