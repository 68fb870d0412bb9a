#pragma once

// A dense grid over a cloud's box whose cells say whether their centre lies within a distance
// of some point: "is this point near the surface" in one lookup, for scoring many poses.

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace orvalign
{

class NearSurfaceGrid
{
public:
  /// Cells of `cell` over the box of `cloud` grown by `radius`; a cell is near when its centre
  /// is within `radius` of a point. Answers are exact to within half a cell diagonal.
  NearSurfaceGrid(const pcl::PointCloud<pcl::PointXYZ>& cloud, double cell, double radius);

  /// Whether `p` falls in a near cell; false outside the grid.
  bool near(const Eigen::Vector3f& p) const;

private:
  Eigen::Vector3f origin;
  float inverseCell = 1;
  Eigen::Vector3i size = Eigen::Vector3i::Zero();
  std::vector<std::uint8_t> cells;
};

} // namespace orvalign
