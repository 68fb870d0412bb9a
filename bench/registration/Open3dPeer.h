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

/// Open3D's robust point-to-plane ICP: a Tukey loss with parameter `k`, pairs up to
/// `maxDistance` apart, from the identity, at most `iterations` iterations with both relative
/// criteria `tolerance`, on `threads` OpenMP threads. The target's normals come from its
/// `normalNeighbours` nearest points, estimated inside the call as align estimates its own: the
/// point copies and the normals are part of the time.
Eigen::Matrix4d open3dTukeyPointToPlane(const PointList& source, const PointList& target, double k,
                                        double maxDistance, int iterations, double tolerance,
                                        int normalNeighbours, int threads);

/// Nanoseconds per query of Open3D's k-d tree (KDTreeFlann, k = 1) on one thread, and its build
/// time in milliseconds.
struct SearchTimes
{
  double nsPerQuery;
  double buildMs;
};
SearchTimes open3dSearch(const PointList& target, const PointList& queries);

} // namespace peer
