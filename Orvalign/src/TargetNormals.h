#pragma once

// The target's normals for point-to-plane, computed as PCL's NormalEstimationOMP computes them
// but on the registration's own workers: libgomp ends the whole process (exit(1), "Thread
// creation failed") when it cannot start a thread, where WorkerPool runs the work on the
// calling thread instead.

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <vector>

namespace orvalign
{

class ExactNearestSearch;

/// The normal and curvature of every point of `cloud`, from its `neighbours` nearest points,
/// bit for bit those of pcl::NormalEstimation and pcl::NormalEstimationOMP with setKSearch
/// (`neighbours`) and the default viewpoint (the origin, towards which each normal is flipped):
/// the same k-d tree, the same PCA per point. A point whose neighbourhood gives no plane gets
/// NaN in all four fields. The points are split over up to `workers` threads, the caller's
/// included; the result does not depend on how many start. Every point must be finite.
pcl::PointCloud<pcl::Normal> estimateNormals(const pcl::PointCloud<pcl::PointXYZ>::ConstPtr& cloud,
                                             int neighbours, unsigned workers);

/// The same normals, bit for bit, with the neighbourhoods taken from `search`, an exact search
/// built over exactly the points of `cloud` in order (ExactNearestSearch::over(*cloud, nullptr)),
/// whose replica of FLANN's tree answers as PCL's would: no tree of its own is built. An
/// unusable search falls back to the tree.
///
/// With `nearestDistinct`, the same pass also fills it with, per point, the squared distance
/// (FLANN's float) to the nearest of its first `distinctAmong` neighbours that is not at the
/// point's own place, or -1 where all of them are copies of it: what a search for the point's
/// `distinctAmong` nearest would give, for no further search. `distinctAmong` must not exceed
/// `neighbours`.
pcl::PointCloud<pcl::Normal> estimateNormals(const pcl::PointCloud<pcl::PointXYZ>::ConstPtr& cloud,
                                             int neighbours, unsigned workers,
                                             const ExactNearestSearch& search,
                                             std::vector<float>* nearestDistinct = nullptr,
                                             int distinctAmong = 0);

} // namespace orvalign
