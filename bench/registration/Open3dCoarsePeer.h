#pragma once
// Open3D's global registration as a peer of coarseAlign, in a file of its own so that its headers
// and PCL's never meet. Built only where Open3D is installed (scripts/deps --peers).

#include <Eigen/Core>

#include <vector>

namespace peer
{

using PointList = std::vector<std::vector<float>>;

enum class GlobalMethod
{
  Ransac, ///< registration_ransac_based_on_feature_matching
  Fgr,    ///< registration_fgr_based_on_feature_matching
};

/// Open3D's pipeline as its tutorial sets it up, at grid step `voxel`: voxel down-sampling,
/// normals from a hybrid search (2 voxels, 30 neighbours), FPFH (5 voxels, 100), then feature
/// RANSAC (mutual filter, 1.5 voxels, three pairs, the edge-length 0.9 and distance checkers,
/// 100000 iterations at 0.999 confidence) or FGR (0.5 voxels). `threads` OpenMP threads (0:
/// every usable core); RANSAC's random engine is seeded with `seed`. model ~ result * scan.
Eigen::Matrix4d open3dGlobal(GlobalMethod method, const PointList& scan, const PointList& model,
                             double voxel, int threads, int seed);

} // namespace peer
