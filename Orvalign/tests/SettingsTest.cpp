// The settings in force during registration, as the library configures its ICP object. PCL 1.13
// constructs exactly these; a PCL with other defaults fails here rather than silently
// registering differently.

#include "Registration.h"

#include <pcl/registration/correspondence_estimation.h>
#include <pcl/registration/default_convergence_criteria.h>
#include <pcl/registration/transformation_estimation_svd.h>
#include <pcl/search/kdtree.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <typeinfo>

namespace orvalign
{
namespace
{

/// Opens the members PCL keeps protected and offers no getter for.
struct InspectableIcp : Icp
{
  using Icp::convergence_criteria_;
  using Icp::correspondence_estimation_;
  using Icp::min_number_correspondences_;
  using Icp::transformation_estimation_;
};

TEST(Settings, ConfiguredIcpHasTheRegistrationDefaults)
{
  InspectableIcp icp;
  configureIcp(icp, 37);

  EXPECT_EQ(icp.getMaximumIterations(), 37);
  EXPECT_EQ(icp.getMaxCorrespondenceDistance(), std::sqrt(std::numeric_limits<double>::max()));
  EXPECT_EQ(icp.getTransformationEpsilon(), 0.0);
  EXPECT_EQ(icp.getTransformationRotationEpsilon(), 0.0);
  EXPECT_EQ(icp.getEuclideanFitnessEpsilon(), std::numeric_limits<double>::lowest());
  EXPECT_EQ(icp.getRANSACIterations(), 0);
  EXPECT_EQ(icp.getRANSACOutlierRejectionThreshold(), 0.05);
  EXPECT_EQ(icp.min_number_correspondences_, 3u);
  EXPECT_FALSE(icp.getUseReciprocalCorrespondences());
  EXPECT_TRUE(icp.getCorrespondenceRejectors().empty());

  ASSERT_TRUE(icp.correspondence_estimation_);
  EXPECT_EQ(typeid(*icp.correspondence_estimation_),
            typeid(pcl::registration::CorrespondenceEstimation<Point, Point, float>));
  ASSERT_TRUE(icp.getSearchMethodTarget());
  EXPECT_EQ(typeid(*icp.getSearchMethodTarget()), typeid(pcl::search::KdTree<Point>));
  ASSERT_TRUE(icp.transformation_estimation_);
  EXPECT_EQ(typeid(*icp.transformation_estimation_),
            typeid(pcl::registration::TransformationEstimationSVD<Point, Point, float>));
  ASSERT_TRUE(icp.convergence_criteria_);
  EXPECT_EQ(typeid(*icp.convergence_criteria_),
            typeid(pcl::registration::DefaultConvergenceCriteria<float>));
}

} // namespace
} // namespace orvalign
