#pragma once
// Open3D as a peer to measure against, in a file of its own so that its headers and PCL's never
// meet. Built only where Open3D is installed (scripts/deps --peers).

#include <Eigen/Core>

#include <vector>

namespace peer
{

using PointList = std::vector<std::vector<float>>;

/// Open3D's point-to-point ICP from the identity, `iterations` iterations and no early stop
/// (both relative criteria 0), no distance limit in effect, on `threads` OpenMP threads (0:
/// OpenMP's default, every usable core). The point copies into Open3D's clouds are part of it.
Eigen::Matrix4d open3dIcp(const PointList& source, const PointList& target, int iterations,
                          int threads);

/// Nanoseconds per query of Open3D's k-d tree (KDTreeFlann, k = 1) on one thread, and its build
/// time in milliseconds.
struct SearchTimes
{
  double nsPerQuery;
  double buildMs;
};
SearchTimes open3dSearch(const PointList& target, const PointList& queries);

} // namespace peer
