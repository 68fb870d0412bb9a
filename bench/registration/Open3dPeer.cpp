/*
 * Runs Open3D's ICP, plain and robust, and times its nearest-neighbour search, on points given as
 * lists of floats. Each entry point first copies its lists into Open3D clouds. The two ICP calls
 * also set the OpenMP thread count, which stays in force after they return; the search does not
 * set it.
 */
#include "Open3dPeer.h"

#include <open3d/geometry/KDTreeFlann.h>
#include <open3d/geometry/KDTreeSearchParam.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/pipelines/registration/Registration.h>
#include <open3d/pipelines/registration/RobustKernel.h>
#include <open3d/pipelines/registration/TransformationEstimation.h>

#include <omp.h>

#include <chrono>
#include <memory>

namespace peer
{

namespace
{

// Each point must have at least three coordinates, as the indices are not checked.
open3d::geometry::PointCloud toCloud(const PointList& points)
{
  open3d::geometry::PointCloud cloud;
  cloud.points_.reserve(points.size());
  for (const auto& p : points)
  {
    cloud.points_.emplace_back(p[0], p[1], p[2]);
  }
  return cloud;
}

double seconds(std::chrono::steady_clock::time_point since)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

Eigen::Matrix4d open3dIcp(const PointList& source, const PointList& target, int iterations,
                          int threads)
{
  // Initialised on the first call, before the count is changed, so a later 0 does not pick up this
  // function's previous setting.
  static const int defaultThreads = omp_get_max_threads();
  omp_set_num_threads(threads > 0 ? threads : defaultThreads);
  namespace reg = open3d::pipelines::registration;
  const open3d::geometry::PointCloud s = toCloud(source), t = toCloud(target);
  // A correspondence distance far beyond the unit patch: every query keeps its nearest point, as
  // in PCL's ICP without a limit.
  const reg::RegistrationResult result = reg::RegistrationICP(
      s, t, 1e3, Eigen::Matrix4d::Identity(), reg::TransformationEstimationPointToPoint(false),
      reg::ICPConvergenceCriteria(0.0, 0.0, iterations));
  return result.transformation_;
}

Eigen::Matrix4d open3dTukeyPointToPlane(const PointList& source, const PointList& target, double k,
                                        double maxDistance, int iterations, double tolerance,
                                        int normalNeighbours, int threads)
{
  static const int defaultThreads = omp_get_max_threads();
  omp_set_num_threads(threads > 0 ? threads : defaultThreads);
  namespace reg = open3d::pipelines::registration;
  const open3d::geometry::PointCloud s = toCloud(source);
  open3d::geometry::PointCloud t = toCloud(target);
  // Point-to-plane measures along the target's normals, so the source goes without; false turns
  // off Open3D's faster, less robust normal computation.
  t.EstimateNormals(open3d::geometry::KDTreeSearchParamKNN(normalNeighbours), false);
  // A pair's weight falls from 1 at residual 0 to 0 at k and beyond; at k / 2 it is (1 - 0.25)^2 =
  // 0.5625.
  const auto loss = std::make_shared<reg::TukeyLoss>(k);
  const reg::RegistrationResult result =
      reg::RegistrationICP(s, t, maxDistance, Eigen::Matrix4d::Identity(),
                           reg::TransformationEstimationPointToPlane(loss),
                           reg::ICPConvergenceCriteria(tolerance, tolerance, iterations));
  return result.transformation_;
}

SearchTimes open3dSearch(const PointList& target, const PointList& queries)
{
  const open3d::geometry::PointCloud t = toCloud(target), q = toCloud(queries);
  auto start = std::chrono::steady_clock::now();
  open3d::geometry::KDTreeFlann tree(t);
  const double buildMs = 1e3 * seconds(start);
  // Sized once, outside the timed loop, and reused by each query.
  std::vector<int> index(1);
  std::vector<double> distance(1);
  start = std::chrono::steady_clock::now();
  for (const Eigen::Vector3d& point : q.points_)
  {
    tree.SearchKNN(point, 1, index, distance);
  }
  // For example, 0.002 s over 10000 queries gives 200 ns. An empty query list would divide by
  // zero.
  return {1e9 * seconds(start) / double(q.points_.size()), buildMs};
}

} // namespace peer
