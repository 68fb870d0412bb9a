#include "Inspection.h"

#include <cmath>
#include <exception>
#include <utility>

bool loadModel(const std::string& path, const partfile::ReadOptions& options, ModelInput& model,
               std::string& error)
{
  partfile::Mesh mesh = partfile::readMesh(path, options);
  if (!mesh.ok())
  {
    error = mesh.error();
    return false;
  }
  if (mesh.triangleCount() == 0)
  {
    error = path + " holds no triangle to measure against.";
    return false;
  }
  try
  {
    orvalign::Surface surface(mesh.xyz, mesh.triangles);
    if (!surface.isValid())
    {
      error = path + ": " + surface.error();
      return false;
    }
    model.path = path;
    model.mesh = std::move(mesh);
    model.surface = std::move(surface);
  }
  catch (const std::exception& e)
  {
    // The surface's hierarchy may not fit in memory.
    error = path + ": " + e.what();
    return false;
  }
  return true;
}

bool loadScan(const std::string& path, const partfile::ReadOptions& options, ScanInput& scan,
              std::string& error)
{
  partfile::PointSet points = partfile::readPoints(path, options);
  if (!points.ok())
  {
    error = points.error();
    return false;
  }
  if (points.size() < 3)
  {
    error = path + " holds fewer than three points to align.";
    return false;
  }
  scan.path = path;
  scan.points = std::move(points);
  return true;
}

Inspection inspect(const ModelInput& model, const ScanInput& scan,
                   const std::array<float, 12>& initialPose,
                   const std::function<void(const orvalign::Iteration&)>& onIteration,
                   const std::atomic<bool>* cancel)
{
  orvalign::Options options;
  options.threads = 0;
  options.maxIterations = inspectIterations;
  options.initialGuess = initialPose;
  // Scans in millimetres: PCL's default criteria seldom fire on noisy data (as in orvalign).
  options.convergenceTolerance = 1e-6;
  options.onIteration = [&](const orvalign::Iteration& iteration)
  {
    if (onIteration)
    {
      onIteration(iteration);
    }
    return !(cancel && cancel->load());
  };

  Inspection result;
  result.alignment =
      orvalign::alignToSurface(scan.points.xyz.data(), scan.points.size(), model.surface, options,
                               orvalign::DeviationReport::Measure);
  if (result.cancelled())
  {
    return result;
  }
  const std::array<float, 12>& m = result.alignment.registration.transform;
  const std::vector<float>& in = scan.points.xyz;
  result.alignedXyz.resize(in.size());
  for (std::size_t i = 0; i + 2 < in.size(); i += 3)
  {
    for (int r = 0; r < 3; ++r)
    {
      result.alignedXyz[i + r] =
          m[4 * r] * in[i] + m[4 * r + 1] * in[i + 1] + m[4 * r + 2] * in[i + 2] + m[4 * r + 3];
    }
  }
  const std::vector<orvalign::PointDeviation>& points = result.alignment.deviation.points;
  result.deviation.resize(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    result.deviation[i] = points[i].status == orvalign::PointStatus::Measured
                              ? static_cast<float>(points[i].distance)
                              : std::nanf("");
  }
  return result;
}

bool withinTolerance(const orvalign::DeviationStats& stats)
{
  return stats.error.empty() && stats.count > 0 && stats.inside == stats.count;
}

int inspectionStatus(const Inspection& inspection, const orvalign::DeviationStats& stats)
{
  const orvalign::Result& reg = inspection.alignment.registration;
  if (reg.stop == orvalign::Stop::Error || reg.stop == orvalign::Stop::TooFewPoints ||
      reg.stop == orvalign::Stop::Cancelled || !inspection.alignment.deviation.error.empty() ||
      !stats.error.empty())
  {
    return 2;
  }
  if (reg.stop != orvalign::Stop::Converged)
  {
    return 3;
  }
  return withinTolerance(stats) ? 0 : 4;
}
