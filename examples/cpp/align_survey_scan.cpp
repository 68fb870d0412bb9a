// align on coordinates far from the origin: a scan in a survey frame, read and registered in
// double, its transform returned in the survey frame.
#include <Orvalign/Registration.h>
#include <Partfile/Partfile.h>

#include <cstdio>

int main()
{
  // [readme]
  partfile::ReadOptions read;
  read.doubleCoordinates = true; // 5648349.90 stays 5648349.90; as a float it is 5648350
  const partfile::PointSet scan = partfile::readPoints("examples/data/survey_source.xyz", read);
  const partfile::PointSet site = partfile::readPoints("examples/data/survey_target.xyz", read);
  if (!scan.ok() || !site.ok())
  {
    std::fprintf(stderr, "%s\n", (scan.ok() ? site : scan).error().c_str());
    return 2;
  }
  // Registers about the site's centroid, then moves the result back into the survey frame.
  orvalign::Result r =
      orvalign::align(scan.xyzDouble.data(), scan.size(), site.xyzDouble.data(), site.size());
  const std::array<double, 16>& m = r.matrix; // row-major 4 x 4, target ~ m * (source, 1)
  std::printf("%s, rms %.2g m; t = (%.3f, %.3f, %.3f) m in the survey frame\n",
              orvalign::stopName(r.stop), r.rms, m[3], m[7], m[11]);
  // [/readme]
  for (const std::string& warning : r.warnings)
  {
    std::fprintf(stderr, "warning: %s\n", warning.c_str());
  }
  // Any warning here would mean the coordinates were not moved near the origin first.
  return r.stop == orvalign::Stop::Converged && r.warnings.empty() && r.rms < 1e-3 ? 0 : 1;
}
