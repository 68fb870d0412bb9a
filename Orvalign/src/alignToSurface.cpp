#include "CorrespondenceRejectorOverlapEstimation.h"
#include "OptionChecks.h"
#include "PointToPlaneStep.h"
#include "SurfaceAccess.h"
#include "SurfaceQuery.h"
#include "WorkerPool.h"
#include "Workers.h"

#include <Orvalign/SurfaceAlignment.h>

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <thread>

namespace orvalign
{
namespace
{

// The unit of work a search worker takes; fixed, so the result does not depend on the workers.
constexpr std::size_t chunkPoints = 1024;
// PCL's absolute mean-squared-error epsilon, which `align` keeps by default.
constexpr double absoluteMseEpsilon = 1e-12;
// An iteration whose motion moves no paired point by more than this share of the surface's
// size has converged: further motions are float noise of the model's coordinates.
constexpr double stillMotionRatio = 1e-9;
constexpr double surfaceOverlapExponent = 3;
// With the overlap estimated, pairs within this many robust standard deviations of the surface
// are always kept: 99.7% of normal noise. Below a millionth of the surface's size a spread is the
// float rounding of the coordinates, not noise: a noiseless scan keeps every pair.
constexpr double inlierSigmas = 3;
constexpr double roundingRatio = 1e-6;
// A trimmed subset whose RMS distance lies below this part of the size fits exactly.
constexpr double exactFitRatio = 1e-5;

using Pose = Eigen::Matrix4d;

Pose poseOf(const std::array<float, 12>& rows)
{
  Pose m = Pose::Identity();
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      m(r, c) = rows[4 * r + c];
    }
  }
  return m;
}

/// The rows of the pose with R replaced by the nearest rotation, so that a long product of
/// increments hands back an orthonormal R.
std::array<float, 12> rowsOf(const Pose& pose)
{
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(pose.topLeftCorner<3, 3>().eval(),
                                        Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d u = svd.matrixU();
  if ((u * svd.matrixV().transpose()).determinant() < 0)
  {
    u.col(2) = -u.col(2);
  }
  const Eigen::Matrix3d r = u * svd.matrixV().transpose();
  std::array<float, 12> rows{};
  for (int i = 0; i < 3; ++i)
  {
    for (int c = 0; c < 3; ++c)
    {
      rows[4 * i + c] = float(r(i, c));
    }
    rows[4 * i + 3] = float(pose(i, 3));
  }
  return rows;
}

Vec3 moved(const Pose& pose, const float* p)
{
  const Eigen::Vector3d q =
      pose.topLeftCorner<3, 3>() * Eigen::Vector3d(p[0], p[1], p[2]) + pose.topRightCorner<3, 1>();
  return {q.x(), q.y(), q.z()};
}

/// The pair's normal: the closest face's, or at an edge or corner the direction of the distance.
Vec3 pairNormal(const SurfaceData& s, const SurfaceHit& hit, Vec3 q)
{
  if (hit.feature != Feature::Face)
  {
    const Vec3 away = q - hit.point;
    const double length = norm(away);
    if (length > stillMotionRatio * s.size)
    {
      return away * (1.0 / length);
    }
  }
  const std::uint32_t* t = &s.triangles[3 * std::size_t(hit.slot)];
  auto vertex = [&](std::uint32_t v) -> Vec3
  {
    const float* p = &s.xyz[3 * std::size_t(v)];
    return {p[0], p[1], p[2]};
  };
  const Vec3 a = vertex(t[0]);
  return normalized(cross(vertex(t[1]) - a, vertex(t[2]) - a));
}

/// The closest points of every valid scan point at one pose, searched on the workers.
class PairSearch
{
public:
  PairSearch(const SurfaceData& surface, const float* xyz, const std::vector<std::size_t>& valid,
             unsigned workers)
      : surface(surface), xyz(xyz), valid(valid)
  {
    const std::size_t n = valid.size();
    points.resize(n);
    closest.resize(n);
    normals.resize(n);
    distance2.resize(n);
    found.resize(n);
    if (workers > 1)
    {
      pool = std::make_unique<WorkerPool>(workers - 1);
    }
  }

  /// Searches within sqrt(limit2) of each point moved by `pose`.
  void run(const Pose& pose, double limit2)
  {
    const std::size_t n = valid.size();
    const std::size_t chunks = (n + chunkPoints - 1) / chunkPoints;
    ranOn.resize(chunks);
    auto job = [&](std::size_t chunk)
    {
      const std::size_t end = std::min(n, (chunk + 1) * chunkPoints);
      for (std::size_t i = chunk * chunkPoints; i < end; ++i)
      {
        const Vec3 q = moved(pose, xyz + 3 * valid[i]);
        points[i] = q;
        SurfaceHit hit;
        found[i] = closestOnSurface(surface, q, limit2, hit);
        if (found[i])
        {
          closest[i] = hit.point;
          normals[i] = pairNormal(surface, hit, q);
          distance2[i] = hit.distance2;
        }
      }
      ranOn[chunk] = std::this_thread::get_id();
    };
    if (pool && pool->size() > 0 && chunks > 1)
    {
      pool->run(chunks, job);
    }
    else
    {
      for (std::size_t c = 0; c < chunks; ++c)
      {
        job(c);
      }
    }
    std::sort(ranOn.begin(), ranOn.end());
    ranOn.erase(std::unique(ranOn.begin(), ranOn.end()), ranOn.end());
    for (const std::thread::id id : ranOn)
    {
      if (std::find(threads.begin(), threads.end(), id) == threads.end())
      {
        threads.push_back(id);
      }
    }
  }

  const SurfaceData& surface;
  const float* xyz;
  const std::vector<std::size_t>& valid; // scan indices of the valid points
  std::vector<Vec3> points, closest, normals;
  std::vector<double> distance2;
  std::vector<char> found;
  std::vector<std::thread::id> threads; // every thread that searched so far

private:
  std::unique_ptr<WorkerPool> pool;
  std::vector<std::thread::id> ranOn;
};

/// Keeps the `keep` closest of `kept` (ties to the earlier point), in scan order.
void keepClosest(const PairSearch& search, std::size_t keep, std::vector<std::size_t>& kept)
{
  auto closer = [&](std::size_t a, std::size_t b)
  {
    return search.distance2[a] != search.distance2[b] ? search.distance2[a] < search.distance2[b]
                                                      : a < b;
  };
  if (keep < kept.size())
  {
    std::nth_element(kept.begin(), kept.begin() + keep, kept.end(), closer);
    kept.resize(keep);
    std::sort(kept.begin(), kept.end());
  }
}

/// How many of the found pairs lie within inlierSigmas robust standard deviations: the spread
/// from the median distance of all of them (1.4826 x median |d| for normal noise along the
/// normal), so from the majority of the scan rather than from the pairs a trim kept, and never
/// below the rounding of the coordinates.
std::size_t pairsWithinSpread(const PairSearch& search, const std::vector<std::size_t>& found)
{
  std::vector<double> d2(found.size());
  for (std::size_t k = 0; k < found.size(); ++k)
  {
    d2[k] = search.distance2[found[k]];
  }
  const auto middle = d2.begin() + std::ptrdiff_t(d2.size() / 2);
  std::nth_element(d2.begin(), middle, d2.end());
  const double sigma = std::max(1.4826 * std::sqrt(*middle), roundingRatio * search.surface.size);
  const double limit2 = inlierSigmas * inlierSigmas * sigma * sigma;
  return std::size_t(std::count_if(found.begin(), found.end(),
                                   [&](std::size_t i) { return search.distance2[i] <= limit2; }));
}

/// Whether the pairs fit the surface to within the rounding of its coordinates (their RMS).
bool fitsExactly(const PairSearch& search, const pcl::Correspondences& pairs)
{
  if (pairs.empty())
  {
    return false;
  }
  double sum = 0;
  for (const pcl::Correspondence& c : pairs)
  {
    sum += double(c.distance);
  }
  const double exact = exactFitRatio * search.surface.size;
  return sum / double(pairs.size()) <= exact * exact;
}

/// The pairs kept in one iteration, in scan order: found within the distance limit, then the
/// closest fraction (fixed, or estimated when overlap is 0).
std::vector<std::size_t> keptPairs(const PairSearch& search, double overlap,
                                   CorrespondenceRejectorOverlapEstimation& estimator)
{
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < search.found.size(); ++i)
  {
    if (search.found[i])
    {
      kept.push_back(i);
    }
  }
  if (overlap == 0)
  {
    pcl::Correspondences pairs;
    pairs.reserve(kept.size());
    for (const std::size_t i : kept)
    {
      pairs.emplace_back(int(i), int(i), float(search.distance2[i]));
    }
    estimator.getRemainingCorrespondences(pairs, pairs);
    // e(x) / x^lambda alone has a trap that distances to a surface spring: once a trimmed subset
    // fits exactly (a noiseless scan, or the pairs of one plane), e(x) is zero there and no larger
    // fraction can score better, however close the other pairs are. Then, and only then, whatever
    // lies within the spread of the whole scan's distances is kept too. A subset that fits within
    // its noise keeps the estimate: widening it there lets a machined face that stands proud of
    // the model pull the pose onto itself.
    std::size_t keep = pairs.size();
    if (fitsExactly(search, pairs))
    {
      keep = std::max(keep, pairsWithinSpread(search, kept));
    }
    keepClosest(search, keep, kept);
  }
  else if (overlap < 1)
  {
    // As PCL's trimmed rejector counts: the floor of the fraction. Ties go to the earlier point.
    keepClosest(search, static_cast<std::size_t>(std::floor(overlap * double(kept.size()))), kept);
  }
  return kept;
}

PointToPlaneStep stepOf(const PairSearch& search, const std::vector<std::size_t>& kept)
{
  Vec3 sum{0, 0, 0};
  for (const std::size_t i : kept)
  {
    sum = sum + search.points[i];
  }
  const Vec3 centroid = sum * (1.0 / double(kept.size()));
  double spread = 0;
  for (const std::size_t i : kept)
  {
    const Vec3 d = search.points[i] - centroid;
    spread += dot(d, d);
  }
  PointToPlaneSystem system(centroid, std::sqrt(spread / double(kept.size())));
  for (const std::size_t i : kept)
  {
    system.add(search.points[i], search.closest[i], search.normals[i]);
  }
  return system.solve();
}

SurfaceAlignment failed(std::string why, const Options& options)
{
  SurfaceAlignment out;
  out.registration.stop = Stop::Error;
  out.registration.transform = options.initialGuess;
  out.registration.error = std::move(why);
  return out;
}

SurfaceAlignment run(const float* xyz, std::size_t count, const Surface& surface,
                     const Options& options, DeviationReport report)
{
  if (std::string why = checkRunOptions(options); !why.empty())
  {
    return failed(why, options);
  }
  if (!xyz && count)
  {
    return failed("a null scan array with a non-zero count", options);
  }
  const SurfaceData* data = SurfaceAccess::data(surface);
  if (!surface.isValid() || !data)
  {
    return failed("the surface is not valid: " + surface.error(), options);
  }
  SurfaceAlignment out;
  Result& result = out.registration;
  result.transform = options.initialGuess;
  result.targetPoints = data->report.usedTriangles;

  std::vector<std::size_t> valid;
  for (std::size_t i = 0; i < count; ++i)
  {
    if (isValidPoint(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]))
    {
      valid.push_back(i);
    }
  }
  result.sourcePoints = valid.size();
  Pose pose = poseOf(options.initialGuess);
  const double limit = options.maxCorrespondenceDistance;
  // A little beyond the limit, as measure does, so that rounding never hides a pair at it.
  const double limit2 = std::isinf(limit) ? limit : limit * limit * (1 + 1e-12);
  auto measureFinal = [&]
  {
    if (report == DeviationReport::Measure)
    {
      std::vector<float> aligned(xyz, xyz + 3 * count);
      for (const std::size_t i : valid)
      {
        const Vec3 q = moved(pose, xyz + 3 * i);
        aligned[3 * i] = float(q.x);
        aligned[3 * i + 1] = float(q.y);
        aligned[3 * i + 2] = float(q.z);
      }
      MeasureOptions measureOptions;
      measureOptions.maxDistance = limit;
      measureOptions.threads = options.threads;
      out.deviation = surface.measure(aligned.data(), count, measureOptions);
    }
    // Every setting of the measurement was checked above: what fails it now is memory, and a
    // result without the deviation that was asked for is no success.
    return out.deviation.error.empty();
  };
  auto deviationFailed = [&]
  { return failed("the deviation could not be measured: " + out.deviation.error, options); };
  if (valid.size() < 3)
  {
    result.stop = Stop::TooFewPoints;
    return measureFinal() ? out : deviationFailed();
  }

  PairSearch search(*data, xyz, valid, searchWorkers(options.threads, valid.size()));
  CorrespondenceRejectorOverlapEstimation estimator;
  // The mean squared distance of the closest fraction x of the pairs grows as x^2 for distances
  // to a surface (one degree of freedom: along the normal), as x for distances to the nearest
  // sample (two). `align`'s e(x) / x^2 is flat then falls here and would keep only the minimum
  // fraction of any well-aligned scan; e(x) / x^3 behaves here as e(x) / x^2 does there.
  estimator.setExponent(surfaceOverlapExponent);
  const int iterations = std::max(1, options.maxIterations);
  std::vector<std::size_t> kept;
  double previousMse = std::numeric_limits<double>::quiet_NaN();
  result.stop = Stop::IterationLimit;
  for (int iteration = 1; iteration <= iterations; ++iteration)
  {
    search.run(pose, limit2);
    std::vector<std::size_t> pairs = keptPairs(search, options.overlap, estimator);
    if (pairs.size() < 3)
    {
      result.stop = Stop::TooFewPoints;
      break;
    }
    kept = std::move(pairs);
    double mse = 0;
    for (const std::size_t i : kept)
    {
      mse += search.distance2[i];
    }
    mse /= double(kept.size());
    const PointToPlaneStep step = stepOf(search, kept);
    pose = step.motion * pose;
    out.freeMotions.clear();
    for (const Twist& t : step.free)
    {
      out.freeMotions.push_back({{t.rotation.x, t.rotation.y, t.rotation.z},
                                 {t.translation.x, t.translation.y, t.translation.z}});
    }
    result.unconstrainedMotions = int(out.freeMotions.size());
    result.iterations = iteration;
    result.correspondences = kept.size();
    if (options.onIteration && !options.onIteration({iteration, step.rmsAfter, kept.size()}))
    {
      result.stop = Stop::Cancelled;
      break;
    }
    const double change = std::abs(previousMse - mse);
    if (step.largestMove <= stillMotionRatio * data->size)
    {
      result.criterion = Criterion::Transformation;
    }
    else if (mse == 0 || change <= absoluteMseEpsilon)
    {
      result.criterion = Criterion::AbsoluteMse;
    }
    else if (options.convergenceTolerance > 0 &&
             change / previousMse < options.convergenceTolerance)
    {
      result.criterion = Criterion::RelativeMse;
    }
    if (result.criterion != Criterion::None)
    {
      result.stop = Stop::Converged;
      break;
    }
    previousMse = mse;
  }
  result.transform = rowsOf(pose);
  pose = poseOf(result.transform);

  // The fit of the returned transform: every valid point's distance, unlimited.
  search.run(pose, std::numeric_limits<double>::infinity());
  if (!kept.empty())
  {
    double sum = 0;
    for (const std::size_t i : kept)
    {
      sum += search.distance2[i];
    }
    result.rms = std::sqrt(sum / double(kept.size()));
    result.overlapUsed = double(kept.size()) / double(valid.size());
    const double inlier = std::isfinite(limit) ? limit : 3 * result.rms;
    std::size_t within = 0;
    for (std::size_t i = 0; i < valid.size(); ++i)
    {
      within += search.found[i] && std::sqrt(search.distance2[i]) <= inlier;
    }
    result.fitness = double(within) / double(valid.size());
  }
  out.threadsUsed = search.threads.size();
  return measureFinal() ? out : deviationFailed();
}

} // namespace

SurfaceAlignment alignToSurface(const float* scanXyz, std::size_t count, const Surface& surface,
                                const Options& options, DeviationReport report)
{
  try
  {
    return run(scanXyz, count, surface, options, report);
  }
  catch (const std::bad_alloc&)
  {
    return failed("out of memory while aligning to the surface", options);
  }
  catch (const std::exception& e)
  {
    return failed(std::string("onIteration threw: ") + e.what(), options);
  }
  catch (...)
  {
    return failed("onIteration threw", options);
  }
}

SurfaceAlignment alignToSurface(const std::vector<std::vector<float>>& scan, const Surface& surface,
                                const Options& options, DeviationReport report)
{
  try
  {
    std::vector<float> packed;
    packed.reserve(3 * scan.size());
    for (std::size_t i = 0; i < scan.size(); ++i)
    {
      if (scan[i].size() < 3)
      {
        return failed("scan point " + std::to_string(i) + " has fewer than three coordinates",
                      options);
      }
      packed.insert(packed.end(), scan[i].begin(), scan[i].begin() + 3);
    }
    return alignToSurface(packed.data(), scan.size(), surface, options, report);
  }
  catch (const std::bad_alloc&)
  {
    return failed("out of memory while aligning to the surface", options);
  }
}

} // namespace orvalign
