#include <Orvalign/Orvalign.h>

#include "ParallelCorrespondenceEstimation.h"
#include "Registration.h"

#include <algorithm>
#include <cmath>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace
{

using orvalign::Cloud;
using PointList = std::vector<std::vector<float>>;

// With the exact search a query costs about 100 ns, so waking workers every iteration pays only
// with a few thousand queries each: registration_bench --threshold, all 15 threads forced,
// breaks even near 6000 points; at 10k points 4 workers of 2500 give 1.3x the serial speed.
constexpr std::size_t minPointsForThreads = 5000;
constexpr std::size_t minPointsPerWorker = 2500;

// ICP needs three pairs; with fewer valid points the answer is the identity.
constexpr std::size_t minValidPoints = 3;

/// Copies x, y, z of every inner vector into the cloud's point vector, in order. Stops with
/// false at the first inner vector that holds fewer than three floats.
bool fillCloud(const PointList& list, Cloud& cloud)
{
  cloud.points.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i)
  {
    const std::vector<float>& p = list[i];
    if (p.size() < 3)
      return false;
    cloud.points[i].x = p[0];
    cloud.points[i].y = p[1];
    cloud.points[i].z = p[2];
  }
  return true;
}

// Beyond this magnitude a coordinate is no measurement: the squared distances of the k-d tree
// and the covariance sums of the SVD, all in float, overflow (FLANN aborts on the split of a box
// whose extent is infinite, and the SVD returns a zero rotation).
constexpr float maxCoordinate = 1e15f;

/// Drops points with a non-finite coordinate or one beyond maxCoordinate, keeping the order of
/// the rest: they are invalid measurements, and PCL's k-d tree aborts on them or lets them skew
/// the pairing. Returns whether any point was dropped.
bool dropInvalidPoints(Cloud& cloud)
{
  auto& points = cloud.points;
  const auto end = std::remove_if(points.begin(), points.end(), [](const orvalign::Point& p) {
    return !(std::abs(p.x) <= maxCoordinate && std::abs(p.y) <= maxCoordinate &&
             std::abs(p.z) <= maxCoordinate); // false for NaN as well
  });
  const bool dropped = end != points.end();
  points.erase(end, points.end());
  return dropped;
}

void writeRows(const Eigen::Matrix4f& transform, float* const out)
{
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      out[4 * r + c] = transform(r, c);
}

/// The common body of both entry points.
bool registerLists(PointList& src, PointList& tgt, float* const out, int maxIterations,
                   const orvalign::ParallelCorrespondenceEstimation::BasePtr& estimation)
{
  if (!out || src.size() != tgt.size())
    return false;

  Cloud::Ptr source(new Cloud);
  Cloud::Ptr target(new Cloud);
  source->is_dense = false;
  if (!fillCloud(src, *source) || !fillCloud(tgt, *target))
    return false;

  const bool droppedSource = dropInvalidPoints(*source);
  const bool droppedTarget = dropInvalidPoints(*target);
  // Lists of equal length below three points already give the identity inside ICP; after
  // dropping, the target alone may fall short and ICP would still pair every source point with
  // what is left.
  if ((droppedSource || droppedTarget) &&
      std::min(source->size(), target->size()) < minValidPoints)
  {
    writeRows(Eigen::Matrix4f::Identity(), out);
    return true;
  }

  orvalign::Icp icp;
  orvalign::configureIcp(icp, maxIterations);
  icp.setCorrespondenceEstimation(estimation);
  writeRows(orvalign::alignFromIdentity(icp, source, target), out);
  return true;
}

/// The cores this process may run on: a host pinned to a few cores (taskset, a container's
/// cpuset) gains nothing from more workers than that, and loses to their switching.
unsigned usableCores()
{
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::max(std::thread::hardware_concurrency(), 1u);
}

/// Workers for a `threads` argument: 0 means every usable core, and no request gets more
/// than those, since extra workers only add switching (and INT_MAX of them cannot start).
unsigned resolveThreads(int threads)
{
  if (threads < 0)
    return 1;
  const unsigned cores = usableCores();
  return threads == 0 ? cores : std::min(static_cast<unsigned>(threads), cores);
}

} // namespace

bool pcTransformation(std::vector<std::vector<float>>& src, std::vector<std::vector<float>>& tgt,
                      float* const out, int maxIterations)
{
  // One worker: every query runs on the calling thread.
  return registerLists(src, tgt, out, maxIterations,
                       orvalign::ParallelCorrespondenceEstimation::BasePtr(
                           new orvalign::ParallelCorrespondenceEstimation(1)));
}

bool pcTransformation(std::vector<std::vector<float>>& src, std::vector<std::vector<float>>& tgt,
                      float* const out, int maxIterations, int threads)
{
  const unsigned workers = static_cast<unsigned>(
      std::min<std::size_t>(resolveThreads(threads), src.size() / minPointsPerWorker));
  const bool threaded = workers > 1 && src.size() >= minPointsForThreads;
  return registerLists(src, tgt, out, maxIterations,
                       orvalign::ParallelCorrespondenceEstimation::BasePtr(
                           new orvalign::ParallelCorrespondenceEstimation(threaded ? workers : 1)));
}
