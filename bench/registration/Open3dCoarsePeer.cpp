/*
 * Finds the pose that carries a scan onto a model through Open3D, starting from no guess. Both
 * clouds are thinned on the same grid step and given one feature per point, then fast global
 * registration or RANSAC matches those features. The search radii and match distances all scale
 * with the grid step.
 */
#include "Open3dCoarsePeer.h"

#include <open3d/geometry/KDTreeSearchParam.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/pipelines/registration/CorrespondenceChecker.h>
#include <open3d/pipelines/registration/FastGlobalRegistration.h>
#include <open3d/pipelines/registration/Feature.h>
#include <open3d/pipelines/registration/Registration.h>
#include <open3d/utility/Random.h>

#include <omp.h>

namespace peer
{

Eigen::Matrix4d open3dGlobal(GlobalMethod method, const PointList& scan, const PointList& model,
                             double voxel, int threads, int seed)
{
  // Read before the first omp_set_num_threads below, since omp_get_max_threads afterwards returns
  // the count set there: a call with 0 after one with 1 would stay at 1.
  static const int defaultThreads = omp_get_max_threads();
  omp_set_num_threads(threads > 0 ? threads : defaultThreads);
  namespace reg = open3d::pipelines::registration;
  auto prepare = [voxel](const PointList& points)
  {
    open3d::geometry::PointCloud cloud;
    cloud.points_.reserve(points.size());
    for (const auto& p : points)
    {
      cloud.points_.emplace_back(p[0], p[1], p[2]);
    }
    auto down = cloud.VoxelDownSample(voxel);
    // FPFH is built from normals, so they have to be estimated first.
    down->EstimateNormals(open3d::geometry::KDTreeSearchParamHybrid(2 * voxel, 30));
    auto feature =
        reg::ComputeFPFHFeature(*down, open3d::geometry::KDTreeSearchParamHybrid(5 * voxel, 100));
    return std::make_pair(down, feature);
  };
  const auto [source, sourceFeature] = prepare(scan);
  const auto [target, targetFeature] = prepare(model);
  if (method == GlobalMethod::Fgr)
  {
    return reg::FastGlobalRegistrationBasedOnFeatureMatching(
               *source, *target, *sourceFeature, *targetFeature,
               reg::FastGlobalRegistrationOption(1.4, false, true, 0.5 * voxel))
        .transformation_;
  }
  open3d::utility::random::Seed(seed);
  // Rejects a draw whose matched edges differ too much: length 10 pairs with about 9 to 11.1.
  const reg::CorrespondenceCheckerBasedOnEdgeLength edge(0.9);
  const reg::CorrespondenceCheckerBasedOnDistance distance(1.5 * voxel);
  return reg::RegistrationRANSACBasedOnFeatureMatching(
             *source, *target, *sourceFeature, *targetFeature, true, 1.5 * voxel,
             reg::TransformationEstimationPointToPoint(false), 3, {edge, distance},
             reg::RANSACConvergenceCriteria(100000, 0.999))
      .transformation_;
}

} // namespace peer
