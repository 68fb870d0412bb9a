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
  // Trimmed runs (overlap 0 or below 1) may end at the limit while the kept pairs swap between
  // iterations: judge them by fitness and rms, not by the stop reason alone.
  const bool ran = r.stop == orvalign::Stop::Converged || r.stop == orvalign::Stop::IterationLimit;
  if (!ran || r.fitness < 0.95 || r.rms > 0.1)
  {
    std::printf("not trusted: %s, fitness %.3f, rms %.4f\n", orvalign::stopName(r.stop), r.fitness,
                r.rms);
    return 1;
  }
  const std::array<float, 12>& rt = r.transform; // target ~ R * source + t, R orthonormal
  std::printf("%s after %d iterations: t = (%.3f, %.3f, %.3f) mm, rms %.4f mm\n",
              orvalign::stopName(r.stop), r.iterations, rt[3], rt[7], rt[11], r.rms);
  // [/readme]
  return 0;
}
