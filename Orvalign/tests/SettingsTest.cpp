// The settings in force during registration: the ICP object that pcTransformation and align run,
// set up by the function they call. PCL 1.13 constructs the defaults checked here; a PCL with
// other defaults fails here rather than silently registering differently.

#include "IcpSetup.h"
#include "ParallelIcpSteps.h"
#include "PointToPointEstimation.h"
#include "Registration.h"
#include "TestSupport.h"

#include <Orvalign/Orvalign.h>

#include <pcl/registration/correspondence_rejection_distance.h>
#include <pcl/registration/correspondence_rejection_trimmed.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

namespace orvalign::test
{
namespace
{

/// Opens the members PCL keeps protected and offers no getter for.
template <typename PointT> struct InspectableIcp : ObservedIcp<PointT>
{
  using ObservedIcp<PointT>::ObservedIcp;
  using ObservedIcp<PointT>::convergence_criteria_;
  using ObservedIcp<PointT>::correspondence_estimation_;
  using ObservedIcp<PointT>::min_number_correspondences_;
  using ObservedIcp<PointT>::transformation_estimation_;
};

/// What every set-up keeps as PCL constructs it.
template <typename PointT> void expectPclsDefaults(InspectableIcp<PointT>& icp)
{
  // The square root of the largest double, so its square is still finite: in effect no limit on
  // how far apart a pair may be. The comparisons here are exact because these values are stored,
  // not computed along the way.
  EXPECT_EQ(icp.getMaxCorrespondenceDistance(), std::sqrt(std::numeric_limits<double>::max()));
  EXPECT_EQ(icp.getTransformationEpsilon(), 0.0);
  EXPECT_EQ(icp.getTransformationRotationEpsilon(), 0.0);
  EXPECT_EQ(icp.getRANSACIterations(), 0);
  EXPECT_EQ(icp.getRANSACOutlierRejectionThreshold(), 0.05);
  EXPECT_EQ(icp.min_number_correspondences_, 3u);
  // The threaded search covers the one-way pairing only.
  EXPECT_FALSE(icp.getUseReciprocalCorrespondences());
}

/// The search, its tree and the criteria every set-up installs, on the ICP's own threads.
template <typename PointT> void expectOurSearchOnTheIcpsThreads(InspectableIcp<PointT>& icp)
{
  // A failed ASSERT returns from this helper alone, not from the test that called it, so callers
  // go on and must check for themselves any pointer they dereference later.
  ASSERT_TRUE(icp.correspondence_estimation_);
  // typeid of the dereferenced pointer gives the object's dynamic type, so PCL's own base class in
  // this place fails, and so does a class derived further.
  EXPECT_EQ(typeid(*icp.correspondence_estimation_),
            typeid(ParallelCorrespondenceEstimationFor<PointT>));
  const auto& search =
      static_cast<ParallelCorrespondenceEstimationFor<PointT>&>(*icp.correspondence_estimation_);
  // Addresses are compared, not thread counts: the search must share the very pool the ICP holds,
  // and a second pool of equal size would fail.
  EXPECT_EQ(&search.workers(), icp.workers().get());
  ASSERT_TRUE(icp.getSearchMethodTarget());
  EXPECT_EQ(typeid(*icp.getSearchMethodTarget()), typeid(DeferredKdTree<PointT>));
  ASSERT_TRUE(icp.convergence_criteria_);
  // The criteria reached through convergence() must be the object PCL's base pointer holds;
  // otherwise the flags checked on it would say nothing about the loop that runs.
  EXPECT_EQ(icp.convergence_criteria_.get(), &icp.convergence());
  EXPECT_FALSE(icp.convergence().afterIteration);
}

TEST(Settings, PcTransformationRunsPclsIcpWithOnlyTheIterationLimitChanged)
{
  InspectableIcp<Point> icp(3);
  // PCL constructs a limit of 10, so 37 can only be read back if the setting was passed on.
  setUpIcp(icp, pcTransformationSettings(37));

  EXPECT_EQ(icp.getMaximumIterations(), 37);
  // lowest() is the most negative double, not the smallest positive one. A change in error taken
  // as a magnitude is never below it, so this test cannot end the loop.
  EXPECT_EQ(icp.getEuclideanFitnessEpsilon(), std::numeric_limits<double>::lowest());
  expectPclsDefaults(icp);
  EXPECT_TRUE(icp.getCorrespondenceRejectors().empty());
  expectOurSearchOnTheIcpsThreads(icp);
  // One of the points where the two set-ups differ: the options test below expects true for align.
  EXPECT_FALSE(icp.convergence().exactFitConverges);
  ASSERT_TRUE(icp.transformation_estimation_);
  EXPECT_EQ(typeid(*icp.transformation_estimation_),
            typeid(ParallelTransformationEstimationSVD<Point>));
  EXPECT_EQ(
      &static_cast<ParallelTransformationEstimationSVD<Point>&>(*icp.transformation_estimation_)
           .copyWorkers(),
      icp.workers().get());
}

// The object inspected above is the one pcTransformation runs: set up the same way it gives
// pcTransformation's transform, which is bare PCL's, bit for bit.
TEST(Settings, TheInspectedObjectIsTheOnePcTransformationRuns)
{
  const PointList src = surfacePatch(1200);
  const PointList tgt = moved(src, motion(6, {0.2f, 1, 0.4f}, {0.04f, -0.03f, 0.02f}));
  auto cloudOf = [](const PointList& list)
  {
    Cloud::Ptr cloud(new Cloud);
    for (const auto& p : list)
    {
      cloud->push_back(Point(p[0], p[1], p[2]));
    }
    cloud->is_dense = false;
    return cloud;
  };
  // pcTransformation gets copies, so whatever it does to its arguments, the bare PCL run and the
  // inspected run below start from the untouched lists.
  PointList s = src, t = tgt;
  Rows reference;
  ASSERT_TRUE(pcTransformation(s, t, reference.data(), 25));
  EXPECT_TRUE(sameBits(reference, barePclIcp(src, tgt, 25)));

  InspectableIcp<Point> icp(1);
  // The limit must equal the 25 given to both runs above, since a run stopped by another limit
  // could end at a different transform.
  setUpIcp(icp, pcTransformationSettings(25));
  const Eigen::Matrix4f m = alignFromIdentity(icp, cloudOf(src), cloudOf(tgt));
  Rows rows;
  for (int r = 0; r < 3; ++r)
  {
    // Copied element by element because Eigen stores a Matrix4f by columns while Rows is filled by
    // rows: m(1, 3), the shift in y, goes to rows[7]. The fourth row is left out.
    for (int c = 0; c < 4; ++c)
    {
      rows[std::size_t(4 * r + c)] = m(r, c);
    }
  }
  EXPECT_TRUE(sameBits(rows, reference));
}

/// The rejectors in order, each as its kind and the value it was given.
template <typename PointT> std::vector<std::string> rejectorsOf(InspectableIcp<PointT>& icp)
{
  std::vector<std::string> out;
  for (const auto& rejector : icp.getCorrespondenceRejectors())
  {
    if (auto* d =
            dynamic_cast<const pcl::registration::CorrespondenceRejectorDistance*>(rejector.get()))
    {
      // to_string writes six decimals, so 0.25 becomes "distance 0.250000"; the expected strings
      // must be spelled the same way.
      out.push_back("distance " + std::to_string(d->getMaximumDistance()));
    }
    else if (auto* t = dynamic_cast<const pcl::registration::CorrespondenceRejectorTrimmed*>(
                 rejector.get()))
    {
      out.push_back("trimmed " + std::to_string(t->getOverlapRatio()));
    }
    else if (dynamic_cast<const CorrespondenceRejectorOverlapEstimation*>(rejector.get()))
    {
      out.push_back("estimated overlap");
    }
    else
    {
      // An unforeseen rejector is recorded by its type name rather than skipped, so it makes the
      // list differ from the expected one.
      out.push_back(typeid(*rejector).name());
    }
  }
  return out;
}

TEST(Settings, AlignsOptionsBecomeTheRejectorsTheEstimateAndTheCriteria)
{
  const struct
  {
    const char* what;
    double distance, overlap, tolerance;
    // Order counts: PCL hands each rejector the pairs the one before it left, so in the last case
    // 0.6 is a share of the pairs within 0.5, not of all pairs.
    std::vector<std::string> rejectors;
  } cases[] = {
      {"defaults", std::numeric_limits<double>::infinity(), 1, 0, {}},
      {"distance", 0.25, 1, 0, {"distance 0.250000"}},
      {"trimmed", std::numeric_limits<double>::infinity(), 0.7, 0, {"trimmed 0.700000"}},
      {"estimated overlap", std::numeric_limits<double>::infinity(), 0, 0, {"estimated overlap"}},
      {"distance, then trimmed", 0.5, 0.6, 1e-6, {"distance 0.500000", "trimmed 0.600000"}},
  };
  for (const auto& c : cases)
  {
    Options options;
    options.maxIterations = 44;
    options.maxCorrespondenceDistance = c.distance;
    options.overlap = c.overlap;
    options.convergenceTolerance = c.tolerance;

    InspectableIcp<Point> points(4);
    setUpIcp(points, alignSettings(options));
    InspectableIcp<pcl::PointNormal> planes(4);
    // The returned steps are kept so that their pointToPlane can be compared with the estimation
    // installed in the ICP.
    const IcpSteps<pcl::PointNormal> steps = setUpIcp(planes, alignSettings(options));

    EXPECT_EQ(rejectorsOf(points), c.rejectors) << c.what;
    EXPECT_EQ(rejectorsOf(planes), c.rejectors) << c.what;
    for (const double epsilon :
         {points.getEuclideanFitnessEpsilon(), planes.getEuclideanFitnessEpsilon()})
    {
      // A tolerance of 1e-6 is passed on unchanged, while 0 leaves the lowest double, the same
      // value pcTransformation's set-up has.
      EXPECT_EQ(epsilon, c.tolerance > 0 ? c.tolerance : std::numeric_limits<double>::lowest())
          << c.what;
    }
    EXPECT_EQ(points.getMaximumIterations(), 44);
    EXPECT_EQ(planes.getMaximumIterations(), 44);
    // This holds for the cases with a distance too: 0.25 shows up in the rejector list alone, and
    // the ICP's own maximum distance stays at PCL's default.
    expectPclsDefaults(points);
    expectPclsDefaults(planes);
    expectOurSearchOnTheIcpsThreads(points);
    expectOurSearchOnTheIcpsThreads(planes);
    EXPECT_TRUE(points.convergence().exactFitConverges);
    EXPECT_TRUE(planes.convergence().exactFitConverges);

    ASSERT_TRUE(points.transformation_estimation_);
    EXPECT_EQ(typeid(*points.transformation_estimation_), typeid(PointToPointEstimation));
    EXPECT_EQ(
        &static_cast<PointToPointEstimation&>(*points.transformation_estimation_).copyWorkers(),
        points.workers().get());
    ASSERT_TRUE(planes.transformation_estimation_);
    EXPECT_EQ(typeid(*planes.transformation_estimation_), typeid(PointToPlaneEstimation));
    // Same object, not just same type: what is read or set through steps.pointToPlane concerns the
    // estimation this ICP runs.
    EXPECT_EQ(planes.transformation_estimation_.get(), steps.pointToPlane.get());
  }
}

} // namespace
} // namespace orvalign::test
