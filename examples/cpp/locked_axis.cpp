// Locked degrees of freedom: the sample scans aligned by turns about one axis and slides along
// it only; the motion outside them stays exactly as the start pose has it.
#include "PointLists.h"

#include <Orvalign/Registration.h>

#include <cstdio>
#include <vector>

int main()
{
  const std::vector<std::vector<float>> scan = readPointLists("apps/data/scan_source.xyz");
  const std::vector<std::vector<float>> model = readPointLists("apps/data/scan_target.xyz");
  orvalign::Options options;
  // [readme]
  options.freedom.kind = orvalign::Freedom::Kind::Axis;
  options.freedom.point = {0, 0, 0};          // the spindle, in the model's frame
  options.freedom.direction = {0, 0, 1};
  options.freedom.slideAlongAxis = true;
  // [/readme]
  const orvalign::Result r = orvalign::align(scan, model, options);
  // About z and along z only: the rotation keeps the z axis, and x and y do not move.
  const bool axisKept = r.transform[8] == 0 && r.transform[9] == 0 && r.transform[10] == 1;
  const bool fixedXY = r.transform[3] == 0 && r.transform[7] == 0;
  std::printf("%s: t = (%g, %g, %g), rms %.4f\n", orvalign::stopName(r.stop), r.transform[3],
              r.transform[7], r.transform[11], r.rms);
  return r.stop != orvalign::Stop::Error && axisKept && fixedXY ? 0 : 1;
}
