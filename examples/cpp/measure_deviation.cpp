// The signed deviation of a scan from the part's triangles, and its tolerance statistics.
#include <Orvalign/Deviation.h>
#include <Partfile/Partfile.h>

#include <cstdio>

int main()
{
  bool cancelRequested = false;
  // [readme]
  partfile::Mesh part = partfile::readMesh("examples/data/part.off"); // mm, wound outwards
  partfile::PointSet scan = partfile::readPoints("examples/data/part_scan.xyz"); // model frame
  orvalign::Surface model(part.xyz, part.triangles); // copies; const, shared by threads
  if (!model.isValid())
  {
    std::printf("%s\n", model.error().c_str());
    return 1;
  }
  if (!model.report().closed())
  {
    std::printf("open or inconsistent: %zu edges\n", model.report().inconsistentEdges);
  }

  orvalign::MeasureOptions options;
  options.maxDistance = 2.0; // farther points: PointStatus::BeyondMaxDistance
  options.threads = 0;       // every core; the result is identical for any count
  options.onProgress = [&](const orvalign::MeasureProgress&) { return !cancelRequested; };
  orvalign::Measurement m = model.measure(scan.xyz.data(), scan.xyz.size() / 3, options);
  std::size_t over = 0;
  for (const orvalign::PointDeviation& d : m.points) // one per scan point, in order
  {
    if (d.status == orvalign::PointStatus::Measured && d.distance > 0.05)
    {
      ++over; // d.closest and d.triangle: where on the part
    }
  }

  orvalign::DeviationStats s = orvalign::deviationStats(m, -0.05, 0.05); // band in mm
  std::printf("%zu of %zu measured, %.0f%% inside, %zu above; %.3f .. %.3f mm, rms %.3f\n",
              m.measured, m.points.size(), 100 * s.fractionInside, over, s.min, s.max, s.rms);
  // s.below, s.above, s.mean, s.stddev; s.percentileValues for 1, 5, 50, 95, 99 %
  // [/readme]
  return m.error.empty() && m.measured == m.points.size() && model.report().closed() &&
                 s.above == over
             ? 0
             : 1;
}
