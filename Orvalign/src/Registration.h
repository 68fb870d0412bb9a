#pragma once

// The one place where the registration is set up, shared by both entry points and by the tests
// that check the settings in force.

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/registration/icp.h>

namespace orvalign
{

using Point = pcl::PointXYZ;
using Cloud = pcl::PointCloud<Point>;
using Icp = pcl::IterativeClosestPoint<Point, Point, float>;

/// Sets the iteration limit, the only setting changed from PCL's defaults. Every other setting
/// (correspondence distance, epsilons, RANSAC, minimum correspondences, reciprocity, rejectors,
/// estimators) stays as PCL constructs it; the tests pin those values down. Reciprocity must stay
/// off: ParallelCorrespondenceEstimation speeds up only the one-way pairing.
inline void configureIcp(Icp& icp, int maxIterations)
{
  icp.setMaximumIterations(maxIterations);
}

/// Runs `icp` on the two clouds from the identity and returns its final transformation. The
/// aligned copy of the source that PCL produces is not needed and goes with this call.
inline Eigen::Matrix4f alignFromIdentity(Icp& icp, const Cloud::Ptr& source,
                                         const Cloud::Ptr& target)
{
  icp.setInputSource(source);
  icp.setInputTarget(target);
  Cloud aligned;
  icp.align(aligned, Eigen::Matrix4f::Identity());
  return icp.getFinalTransformation();
}

} // namespace orvalign
