#include <Orvalign/Orvalign.h>
#include <Orvalign/Registration.h>

#include "IcpSetup.h"
#include "Registration.h"
#include "Workers.h"

#include <algorithm>
#include <cmath>

namespace
{

using orvalign::Cloud;
using PointList = std::vector<std::vector<float>>;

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
    {
      return false;
    }
    cloud.points[i].x = p[0];
    cloud.points[i].y = p[1];
    cloud.points[i].z = p[2];
  }
  return true;
}

/// Drops the points that orvalign::isValidPoint refuses, keeping the order of the rest: they are
/// invalid measurements, and PCL's k-d tree aborts on them (FLANN on the split of a box whose
/// extent is infinite) or lets them skew the pairing. Returns whether any point was dropped.
bool dropInvalidPoints(Cloud& cloud)
{
  auto& points = cloud.points;
  const auto end = std::remove_if(points.begin(), points.end(),
                                  [](const orvalign::Point& p)
                                  { return !orvalign::isValidPoint(p.x, p.y, p.z); });
  const bool dropped = end != points.end();
  points.erase(end, points.end());
  return dropped;
}

void writeRows(const Eigen::Matrix4f& transform, float* const out)
{
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      out[4 * r + c] = transform(r, c);
    }
  }
}

/// The common body of both entry points; it may throw (exhausted memory, a diverged estimate).
bool registerLists(PointList& src, PointList& tgt, float* const out, int maxIterations,
                   unsigned workers)
{
  if (!out || src.size() != tgt.size())
  {
    return false;
  }

  Cloud::Ptr source(new Cloud);
  Cloud::Ptr target(new Cloud);
  source->is_dense = false;
  if (!fillCloud(src, *source) || !fillCloud(tgt, *target))
  {
    return false;
  }

  const bool droppedSource = dropInvalidPoints(*source);
  const bool droppedTarget = dropInvalidPoints(*target);
  // Only a drop needs this check. Lists given with fewer than three points each reach ICP, which
  // returns the identity for them itself. A drop can leave one list short while the other is
  // not, and ICP would then pair every source point with the few target points left.
  if ((droppedSource || droppedTarget) && std::min(source->size(), target->size()) < minValidPoints)
  {
    writeRows(Eigen::Matrix4f::Identity(), out);
    return true;
  }

  // PCL's ICP with its per-point steps on its own workers; PCL's result bit for bit.
  orvalign::ObservedIcp<orvalign::Point> icp(workers);
  orvalign::setUpIcp(icp, orvalign::pcTransformationSettings(maxIterations));
  writeRows(orvalign::alignFromIdentity(icp, source, target), out);
  return true;
}

/// No exception leaves a public function: a host linked against a C-style API would die in
/// std::terminate. `out` is written last, so a failed call leaves it as it was.
bool registerListsGuarded(PointList& src, PointList& tgt, float* const out, int maxIterations,
                          unsigned workers)
{
  try
  {
    return registerLists(src, tgt, out, maxIterations, workers);
  }
  catch (...)
  {
    return false;
  }
}

} // namespace

bool pcTransformation(std::vector<std::vector<float>>& src, std::vector<std::vector<float>>& tgt,
                      float* const out, int maxIterations)
{
  // One worker: every query runs on the calling thread.
  return registerListsGuarded(src, tgt, out, maxIterations, 1);
}

bool pcTransformation(std::vector<std::vector<float>>& src, std::vector<std::vector<float>>& tgt,
                      float* const out, int maxIterations, int threads)
{
  // One worker below the size where threads pay: the calling thread runs every query.
  const unsigned workers = orvalign::searchWorkers(threads, src.size());
  return registerListsGuarded(src, tgt, out, maxIterations, workers);
}
