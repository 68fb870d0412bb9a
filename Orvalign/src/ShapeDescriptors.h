#pragma once

// The points and descriptors the coarse alignment matches: a cloud thinned on a voxel grid,
// each kept point with its oriented normal and its FPFH descriptor.

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <functional>
#include <vector>

namespace orvalign
{

class WorkerPool;
class CoarseProgressGate;

struct ShapeDescriptors
{
  pcl::PointCloud<pcl::PointXYZ>::Ptr points{new pcl::PointCloud<pcl::PointXYZ>};
  pcl::PointCloud<pcl::FPFHSignature33>::Ptr features{new pcl::PointCloud<pcl::FPFHSignature33>};
};

/// The centroids of the occupied cells of a grid of step `voxel`, in the order of their cells
/// (x, then y, then z): independent of the input's order within a cell, and of threads.
pcl::PointCloud<pcl::PointXYZ>::Ptr thinOnGrid(const pcl::PointCloud<pcl::PointXYZ>& cloud,
                                               double voxel);

/// Normals from the neighbours within `normalRadius`, turned away from the cloud's centroid,
/// then FPFH over `featureRadius`, with pcl::FPFHEstimation's own per-point routines. Points
/// whose neighbourhood gives no plane, or whose descriptor has fewer than five neighbours, are
/// left out of both. The work is split in fixed chunks over `pool` (null: the calling thread);
/// the result does not depend on how many workers it has. `gate` (may be null) hears the
/// progress of its current span; once it is stopped the rest is skipped and the result is
/// incomplete: the caller checks the gate.
ShapeDescriptors describeShape(const pcl::PointCloud<pcl::PointXYZ>::Ptr& thinned,
                               double normalRadius, double featureRadius, WorkerPool* pool,
                               CoarseProgressGate* gate = nullptr);

/// Runs job(c) for c in [0, chunks) on `pool`, or in order on the calling thread without one.
void runChunks(WorkerPool* pool, std::size_t chunks, const std::function<void(std::size_t)>& job);

} // namespace orvalign
