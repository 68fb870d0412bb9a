// align on real scans: a start pose, estimated overlap, point to plane, progress and cancel.
#include "PointLists.h"

#include <Orvalign/Registration.h>

#include <atomic>
#include <cstdio>
#include <vector>

int main()
{
  std::atomic<bool> cancelRequested{false}; // a host's cancel button sets it from its GUI thread
  // [readme]
  std::vector<std::vector<float>> scan = readPointLists("apps/data/scan_source.xyz");  // mm
  std::vector<std::vector<float>> model = readPointLists("apps/data/scan_target.xyz"); // any length
  orvalign::Options options;
  options.initialGuess = {1, 0, 0, 1, 0, 1, 0, -0.5, 0, 0, 1, 0.5}; // [R | t]: the fixture's
  options.overlap = 0;                 // estimate the overlapping fraction each iteration
  options.pointToPlane = true;         // machined surfaces: converges in a few iterations
  options.convergenceTolerance = 1e-6; // relative; 0 keeps PCL's defaults (pcTransformation's)
  options.threads = 0;                 // every usable core; the result is the same for any count
  options.onIteration = [&](const orvalign::Iteration& it)
  {
    std::fprintf(stderr, "iteration %d: rms %.4f mm\r", it.index, it.rms); // the calling thread
    return !cancelRequested; // false: Stop::Cancelled with the pose reached so far
  };
  orvalign::Result r = orvalign::align(scan, model, options);
  if (!r.accepted)
  {
    // Each reason: not-converged, low-fitness, high-rms, degenerate. A degenerate part says
    // which motions it cannot fix ("translation along x, y; rotation about z").
    for (orvalign::Concern c : r.concerns)
    {
      std::printf("not accepted: %s\n", orvalign::concernName(c));
    }
    if (!r.freeMotions.empty())
    {
      std::printf("free motions: %s\n", r.freeMotions.c_str());
    }
    return 1; // a host asks the operator, or measures again
  }
  const std::array<float, 12>& rt = r.transform; // target ~ R * source + t, R orthonormal
  std::printf("accepted after %d iterations: t = (%.3f, %.3f, %.3f) mm, rms %.4f mm\n",
              r.iterations, rt[3], rt[7], rt[11], r.rms);
  // 1-sigma of the pose, from the point-to-plane Hessian and the residuals.
  std::printf("1-sigma: %.4f %.4f %.4f mm, %.4f %.4f %.4f deg\n", r.sigmaTranslation[0],
              r.sigmaTranslation[1], r.sigmaTranslation[2], r.sigmaDegrees[0], r.sigmaDegrees[1],
              r.sigmaDegrees[2]);
  // [/readme]
  return 0;
}
