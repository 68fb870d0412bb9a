// A start pose with no initial guess: coarse alignment, then align from its best candidate.
#include "PointLists.h"

#include <Orvalign/CoarseAlignment.h>
#include <Orvalign/Registration.h>

#include <cstdio>
#include <vector>

int main()
{
  std::vector<std::vector<float>> scan = readPointLists("apps/data/scan_source.xyz"); // mm
  std::vector<std::vector<float>> model = readPointLists("apps/data/scan_target.xyz");
  orvalign::Options options;
  // [readme]
  orvalign::CoarseOptions coarse;
  coarse.threads = 0;     // every core; the same candidates for any count and one seed
  coarse.timeLimit = 2.0; // seconds; then the best so far (CoarseStop::TimeLimit)
  orvalign::CoarseResult c = orvalign::coarseAlign(scan, model, coarse);
  if (c.candidates.empty())
  {
    std::printf("no pose: %s\n", c.error.c_str()); // too few points, flat, no features, options
    return 1;
  }
  if (c.ambiguous)
  {
    std::printf("%zu candidates fit alike: the operator chooses\n", c.candidates.size());
  }
  options.initialGuess = c.candidates[0].transform; // then align() as above
  // [/readme]
  const orvalign::Result r = orvalign::align(scan, model, options);
  std::printf("%s: %s after %d iterations, rms %.4f mm\n", orvalign::coarseStopName(c.stop),
              orvalign::stopName(r.stop), r.iterations, r.rms);
  return r.rms < 0.1 ? 0 : 1;
}
