#pragma once

// The one place where a registration's ICP object is set up: its correspondence search, its
// rejectors, its estimate, its convergence criteria and the threads its steps share. Both entry
// points run the object this builds, and SettingsTest inspects the same object, so the settings
// it checks are the ones in force.

#include "CorrespondenceRejectorOverlapEstimation.h"
#include "ObservedIcp.h"
#include "ParallelCorrespondenceEstimation.h"
#include "PointToPlaneEstimation.h"

#include <Orvalign/Registration.h>

#include <limits>
#include <memory>

namespace orvalign
{

/// What an entry point asks of PCL's ICP.
struct IcpSettings
{
  int maxIterations = 10;
  /// A rejector of pairs farther apart than this, when finite (model units).
  double maxCorrespondenceDistance = std::numeric_limits<double>::infinity();
  /// 1: every pair; in (0, 1): PCL's trimmed rejector keeps that share; 0: the share estimated.
  double overlap = 1;
  /// PCL's relative MSE epsilon (its Euclidean fitness epsilon) when positive; PCL's otherwise.
  double convergenceTolerance = 0;
  /// The motions the estimate may use; PCL's SVD (pclEstimate) uses all six.
  Freedom freedom;
  /// PCL's SVD estimate and PCL's convergence criteria, so that the run is bare PCL's bit for
  /// bit. false: align's estimate (exact where the pairs leave the rotation open, restricted to
  /// `freedom`) and an exact fit converges.
  bool pclEstimate = true;
  /// The weights of the point-to-plane estimate (Options::robustKernel, robustScale).
  RobustKernel robustKernel = RobustKernel::None;
  double robustScale = 1;
};

/// pcTransformation's settings: PCL's ICP with only the iteration limit changed.
IcpSettings pcTransformationSettings(int maxIterations);

/// align's settings for options it accepted; the metric follows the point type of the run.
IcpSettings alignSettings(const Options& options);

/// The steps setUpIcp installed that a caller reads after the run.
template <typename PointT> struct IcpSteps
{
  std::shared_ptr<ParallelCorrespondenceEstimationFor<PointT>> search;
  /// Set for a run with normals (pcl::PointNormal).
  std::shared_ptr<PointToPlaneEstimation> pointToPlane;
};

/// Sets `icp` up as `settings` ask, on a fresh object (rejectors are added, not replaced). The
/// search is ParallelCorrespondenceEstimationFor and the estimate is ours, both on icp.workers();
/// reciprocity stays off, since the threaded search covers only the one-way pairing. PointXYZ
/// runs point-to-point (PCL's SVD or PointToPointEstimation), PointNormal point-to-plane
/// (PointToPlaneEstimation). Throws only what allocation throws.
template <typename PointT>
IcpSteps<PointT> setUpIcp(ObservedIcp<PointT>& icp, const IcpSettings& settings);

extern template IcpSteps<pcl::PointXYZ> setUpIcp(ObservedIcp<pcl::PointXYZ>&, const IcpSettings&);
extern template IcpSteps<pcl::PointNormal> setUpIcp(ObservedIcp<pcl::PointNormal>&,
                                                    const IcpSettings&);

} // namespace orvalign
