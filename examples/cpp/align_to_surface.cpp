// ICP onto the part's triangles, then the deviation of the aligned scan.
#include <Orvalign/Deviation.h>
#include <Orvalign/SurfaceAlignment.h>
#include <Partfile/Partfile.h>

#include <cstdio>
#include <vector>

int main()
{
  partfile::Mesh part = partfile::readMesh("examples/data/part.off");
  orvalign::Surface model(part.xyz, part.triangles);
  // [readme]
  std::vector<float> scanXyz = partfile::readPoints("examples/data/part_scan.xyz").xyz; // mm
  orvalign::Options options; // as for align: initial guess, distance, overlap, threads
  options.maxCorrespondenceDistance = 2.0; // mm
  options.overlap = 0;                     // estimate the overlapping fraction
  options.convergenceTolerance = 1e-6;
  orvalign::SurfaceAlignment a = orvalign::alignToSurface(
      scanXyz.data(), scanXyz.size() / 3, model, options, orvalign::DeviationReport::Measure);
  if (a.registration.stop != orvalign::Stop::Converged)
  {
    std::printf("%s %s\n", orvalign::stopName(a.registration.stop), a.registration.error.c_str());
    return 1;
  }
  if (!a.freeMotions.empty())
  {
    std::printf("%zu free motions: the pose is arbitrary along them\n", a.freeMotions.size());
  }
  orvalign::DeviationStats s = orvalign::deviationStats(a.deviation, -0.05, 0.05);
  std::printf("%d iterations, %.0f%% within +-0.05 mm, rms %.4f mm\n", a.registration.iterations,
              100 * s.fractionInside, s.rms);
  // [/readme]
  return a.freeMotions.empty() && s.fractionInside > 0.99 ? 0 : 1;
}
