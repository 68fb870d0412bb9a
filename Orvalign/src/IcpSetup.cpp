/*
 * Translates an entry point's options into IcpSettings, then installs them on one ICP object:
 * limits, correspondence search, rejectors and estimate. The steps handed back are shared with
 * that object, so a caller can read them once the run is over.
 */
#include "IcpSetup.h"

#include "PointToPointEstimation.h"

#include <pcl/registration/correspondence_rejection_distance.h>
#include <pcl/registration/correspondence_rejection_trimmed.h>

#include <cmath>
#include <type_traits>

namespace orvalign
{

IcpSettings pcTransformationSettings(int maxIterations)
{
  IcpSettings settings;
  settings.maxIterations = maxIterations;
  return settings;
}

IcpSettings alignSettings(const Options& options)
{
  IcpSettings settings;
  settings.maxIterations = options.maxIterations;
  settings.maxCorrespondenceDistance = options.maxCorrespondenceDistance;
  settings.overlap = options.overlap;
  settings.convergenceTolerance = options.convergenceTolerance;
  settings.freedom = options.freedom;
  settings.pclEstimate = false;
  settings.robustKernel = options.robustKernel;
  settings.robustScale = options.robustScale;
  return settings;
}

template <typename PointT>
IcpSteps<PointT> setUpIcp(ObservedIcp<PointT>& icp, const IcpSettings& settings)
{
  IcpSteps<PointT> steps;
  icp.setMaximumIterations(settings.maxIterations);
  if (settings.convergenceTolerance > 0)
  {
    icp.setEuclideanFitnessEpsilon(settings.convergenceTolerance);
  }
  icp.convergence().exactFitConverges = !settings.pclEstimate;

  steps.search = std::make_shared<ParallelCorrespondenceEstimationFor<PointT>>(icp.workers());
  icp.setCorrespondenceEstimation(steps.search);

  // Rejectors run in the order they are added, so the overlap share is taken from the pairs this
  // one leaves: of 1000 pairs with 800 near enough, an overlap of 0.5 keeps 400.
  if (std::isfinite(settings.maxCorrespondenceDistance))
  {
    auto distance = std::make_shared<pcl::registration::CorrespondenceRejectorDistance>();
    distance->setMaximumDistance(static_cast<float>(settings.maxCorrespondenceDistance));
    icp.addCorrespondenceRejector(distance);
  }
  // Zero is tested first because it would also pass the test below and ask the trimmed rejector
  // for a ratio of 0. An overlap of 1 adds neither rejector.
  if (settings.overlap == 0)
  {
    icp.addCorrespondenceRejector(std::make_shared<CorrespondenceRejectorOverlapEstimation>());
  }
  else if (settings.overlap < 1)
  {
    auto trimmed = std::make_shared<pcl::registration::CorrespondenceRejectorTrimmed>();
    trimmed->setOverlapRatio(static_cast<float>(settings.overlap));
    icp.addCorrespondenceRejector(trimmed);
  }

  // With normals, pclEstimate has no say in the estimate, though it still sets exactFitConverges
  // above. The robust kernel and scale are used in this branch alone.
  if constexpr (std::is_same_v<PointT, pcl::PointNormal>)
  {
    steps.pointToPlane = std::make_shared<PointToPlaneEstimation>(
        settings.freedom, settings.robustKernel, settings.robustScale);
    icp.setTransformationEstimation(steps.pointToPlane);
  }
  else if (settings.pclEstimate)
  {
    icp.setTransformationEstimation(
        std::make_shared<ParallelTransformationEstimationSVD<PointT>>(icp.workers()));
  }
  else
  {
    icp.setTransformationEstimation(
        std::make_shared<PointToPointEstimation>(icp.workers(), settings.freedom));
  }
  return steps;
}

// These match the extern templates in the header; another point type needs a line in both places.
template IcpSteps<pcl::PointXYZ> setUpIcp(ObservedIcp<pcl::PointXYZ>&, const IcpSettings&);
template IcpSteps<pcl::PointNormal> setUpIcp(ObservedIcp<pcl::PointNormal>&, const IcpSettings&);

} // namespace orvalign
