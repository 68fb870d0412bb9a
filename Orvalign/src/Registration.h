#pragma once

// The point and cloud types of pcTransformation's registration, and its run from the identity.
// Its ICP object is set up in IcpSetup, with align's.

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/registration/icp.h>

namespace orvalign
{

using Point = pcl::PointXYZ;
using Cloud = pcl::PointCloud<Point>;
using Icp = pcl::IterativeClosestPoint<Point, Point, float>;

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
