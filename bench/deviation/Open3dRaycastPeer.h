#pragma once
// Open3D's RaycastingScene (Embree's closest-point query) as a peer to measure the surface
// against, in a file of its own so that its headers and PCL's never meet. Built only where
// Open3D is installed (scripts/deps --peers).

#include <cstdint>
#include <vector>

namespace peer
{

/// What Open3D computes for the same mesh and points, and how long it takes.
struct RaycastRun
{
  /// Scene construction, the triangles' copy in and Embree's build (which Open3D defers to the
  /// first query: one query of one point is part of it), in seconds.
  double buildSeconds = 0;
  double closestSeconds = 0; ///< ComputeClosestPoints on every point.
  /// The process's CPU time over closestSeconds: about the number of cores it kept busy, which
  /// shows whether `threads` took effect.
  double closestCores = 0;
  double signedSeconds = 0; ///< ComputeSignedDistance on every point.
  /// |point - closest point| per point, from ComputeClosestPoints, in double from its floats.
  std::vector<double> distance;
  /// ComputeSignedDistance per point: negative inside, by counting ray crossings.
  std::vector<float> signedDistance;
  std::vector<std::uint32_t> triangle; ///< The closest point's triangle (primitive id).
};

/// Runs Open3D on `threads` threads (0: its default, every core) for the build and the queries.
/// The tensors' copies of the inputs are part of the times.
RaycastRun open3dRaycast(const std::vector<float>& xyz, const std::vector<std::uint32_t>& triangles,
                         const std::vector<float>& points, int threads);

} // namespace peer
