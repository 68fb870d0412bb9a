// The threaded search must leave everything downstream exactly as the serial one: the same
// correspondence list, hence the same transform, for any input and worker count.

#include "IcpSetup.h"
#include "ParallelCorrespondenceEstimation.h"
#include "ParallelIcpSteps.h"
#include "Registration.h"
#include "TestSupport.h"
#include "Workers.h"

#include <Orvalign/Orvalign.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace orvalign::test
{
namespace
{

struct Input
{
  std::string what;
  PointList src, tgt;
};

std::vector<Input> inputs(int scale)
{
  const PointList patch = surfacePatch(500 * scale);
  // Shifted by half a spacing, most lattice points are equally far from two or more targets.
  const PointList grid = lattice(10 * scale, 10, 5);
  return {
      {"surface patch", patch, moved(patch, motion(5, {0.3f, 1, 0.2f}, {0.04f, 0, -0.02f}))},
      {"lattice with exact ties", grid, moved(grid, motion(0, {0, 0, 1}, {0.5f, 0.5f, 0}))},
      {"rotated lattice", grid, moved(grid, motion(7, {0, 0, 1}, {0.25f, 0, 0}))},
      {"unrelated clouds", patch, lattice(10 * scale, 10, 5)},
  };
}

Cloud::Ptr cloudOf(const PointList& list)
{
  Cloud::Ptr cloud(new Cloud);
  for (const auto& p : list)
  {
    cloud->points.emplace_back(p[0], p[1], p[2]);
  }
  cloud->is_dense = false;
  return cloud;
}

Rows rowsOf(const Eigen::Matrix4f& t)
{
  Rows rows;
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      rows[std::size_t(4 * r + c)] = t(r, c);
    }
  }
  return rows;
}

/// A run with PCL's own ICP and our search alone on `threads` threads; how many threads ran
/// part of one step goes to `threadsRan`.
Rows viaParallelEstimation(const PointList& src, const PointList& tgt, unsigned threads,
                           int iterations, std::size_t& threadsRan)
{
  Icp icp;
  icp.setMaximumIterations(iterations);
  auto search = std::make_shared<ParallelCorrespondenceEstimation>(threads);
  icp.setCorrespondenceEstimation(search);
  const Rows rows = rowsOf(alignFromIdentity(icp, cloudOf(src), cloudOf(tgt)));
  threadsRan = search->workers().threadsThatRan();
  return rows;
}

/// Whether a test can expect work to be shared: with one usable core a worker may never be
/// scheduled while the caller still has blocks to take.
bool threadsCanRun()
{
  return usableCores() >= 2;
}

/// Repeats `step` (which asserts its own result) until more than one thread has run part of
/// one call on `workers`, at most `tries` times: a worker the system wakes late takes no block,
/// and a single short step may end before any wakes.
template <typename Step> void repeatUntilShared(const IcpWorkers& workers, Step step, int tries)
{
  for (int i = 0; i < tries && workers.threadsThatRan() < 2; ++i)
  {
    step();
  }
}

// Small inputs straight through the estimation, so threads are used however few points there
// are, including more workers than points.
TEST(Threaded, EstimationGivesTheSerialTransformOnSmallInputs)
{
  std::size_t mostThreads = 0;
  for (const Input& in : inputs(1))
  {
    PointList s = in.src, t = in.tgt;
    Rows serial;
    ASSERT_TRUE(pcTransformation(s, t, serial.data(), 30));
    for (unsigned threads : {1u, 2u, 3u, 8u, 700u})
    {
      std::size_t ran = 0;
      EXPECT_TRUE(sameBits(viaParallelEstimation(in.src, in.tgt, threads, 30, ran), serial))
          << in.what << ", threads " << threads;
      EXPECT_LE(ran, threads);
      mostThreads = std::max(mostThreads, ran);
    }
  }
  if (threadsCanRun())
  {
    EXPECT_GT(mostThreads, 1u) << "no run shared its work";
  }
}

// Inputs large enough for the public overload to go parallel. Requests beyond the usable cores
// (up to INT_MAX, which would exhaust the system's threads) are capped, with the same result.
TEST(Threaded, OverloadGivesTheSerialTransform)
{
  for (const Input& in : inputs(10))
  {
    PointList s = in.src, t = in.tgt;
    Rows serial;
    ASSERT_TRUE(pcTransformation(s, t, serial.data(), 20));
    for (int threads : {0, 2, 5, 16, -1, std::numeric_limits<int>::max()})
    {
      Rows threaded;
      ASSERT_TRUE(pcTransformation(s, t, threaded.data(), 20, threads));
      EXPECT_TRUE(sameBits(threaded, serial)) << in.what << ", threads " << threads;
    }
    EXPECT_TRUE(sameBits(serial, barePclIcp(in.src, in.tgt, 20))) << in.what;
  }
}

// The ICP object the overload runs, on the workers it picks for these inputs (at the size where
// threads start), shares its steps and still gives the serial transform.
TEST(Threaded, OverloadsIcpRunsThreaded)
{
  if (!threadsCanRun())
  {
    GTEST_SKIP() << "one usable core: nothing runs threaded";
  }
  for (const Input& in : inputs(10))
  {
    ASSERT_GE(in.src.size(), minPointsForThreads) << in.what;
    const unsigned workers = searchWorkers(0, in.src.size());
    ASSERT_GT(workers, 1u) << in.what;
    PointList s = in.src, t = in.tgt;
    Rows serial;
    ASSERT_TRUE(pcTransformation(s, t, serial.data(), 20));
    ObservedIcp<Point> icp(workers);
    setUpIcp(icp, pcTransformationSettings(20));
    EXPECT_TRUE(sameBits(rowsOf(alignFromIdentity(icp, cloudOf(in.src), cloudOf(in.tgt))), serial))
        << in.what;
    EXPECT_GT(icp.workers()->threadsThatRan(), 1u) << in.what << " ran serially";
    EXPECT_LE(icp.workers()->threadsThatRan(), workers) << in.what;
  }
}

/// Opens PCL's transformCloud, and sets the clouds' field offsets as a run does.
template <typename IcpT> struct OpenIcp : IcpT
{
  using IcpT::IcpT;
  using IcpT::transformCloud;
};

// The source moved on the ICP's own threads equals PCL's loop bit for bit: points and normals,
// and every point or normal with a non-finite value left as it was.
TEST(Threaded, SourceMovesAsInPclsLoop)
{
  const PointList patch = surfacePatch(3000);
  pcl::PointCloud<pcl::PointNormal>::Ptr cloud(new pcl::PointCloud<pcl::PointNormal>);
  for (std::size_t i = 0; i < patch.size(); ++i)
  {
    pcl::PointNormal p;
    p.x = patch[i][0];
    p.y = patch[i][1];
    p.z = patch[i][2];
    p.normal_x = 0.6f * std::sin(float(i));
    p.normal_y = 0.8f;
    p.normal_z = 0.3f * std::cos(float(i));
    p.curvature = float(i);
    cloud->push_back(p);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  (*cloud)[7].y = nan;
  (*cloud)[900].z = std::numeric_limits<float>::infinity();
  (*cloud)[1500].normal_x = nan;
  const Eigen::Matrix4f transform = motion(9, {0.3f, 1, 0.5f}, {0.5f, -0.2f, 0.1f}).matrix();

  using Pcl = pcl::IterativeClosestPoint<pcl::PointNormal, pcl::PointNormal, float>;
  OpenIcp<Pcl> pcl;
  pcl.setInputSource(cloud);
  pcl::PointCloud<pcl::PointNormal> expected = *cloud;
  pcl.transformCloud(*cloud, expected, transform);

  for (unsigned threads : {1u, 7u})
  {
    OpenIcp<ParallelTransformIcp<Pcl>> ours(threads);
    ours.setInputSource(cloud);
    auto moveAndCompare = [&]
    {
      pcl::PointCloud<pcl::PointNormal> actual = *cloud;
      ours.transformCloud(*cloud, actual, transform);
      ASSERT_EQ(actual.size(), expected.size());
      EXPECT_EQ(
          std::memcmp(actual.data(), expected.data(), expected.size() * sizeof(pcl::PointNormal)),
          0)
          << "threads " << threads;
    };
    moveAndCompare();
    if (threads > 1 && threadsCanRun())
    {
      repeatUntilShared(*ours.workers(), moveAndCompare, 500);
      EXPECT_GT(ours.workers()->threadsThatRan(), 1u) << "the move never ran threaded";
    }
  }
}

// The SVD estimate from pairs whose points are copied on the threads equals PCL's, for pairs in
// any order and with repeated points.
TEST(Threaded, TransformFromPairsAsPclsSvd)
{
  const PointList patch = surfacePatch(4000);
  Cloud::Ptr source(new Cloud), target(new Cloud);
  for (const auto& p : patch)
  {
    source->points.emplace_back(p[0], p[1], p[2]);
  }
  for (const auto& p : moved(patch, motion(6, {1, 0.2f, 0.3f}, {0.1f, 0, 0.2f})))
  {
    target->points.emplace_back(p[0], p[1], p[2]);
  }
  pcl::Correspondences pairs;
  for (int i = 0; i < 3500; ++i)
  {
    pairs.emplace_back((i * 37) % 4000, (i * 53 + 11) % 4000, 0.0f);
  }
  pcl::registration::TransformationEstimationSVD<Point, Point, float> pcl;
  Eigen::Matrix4f expected;
  pcl.estimateRigidTransformation(*source, *target, pairs, expected);
  for (unsigned threads : {1u, 6u})
  {
    ParallelTransformationEstimationSVD<Point> ours(std::make_shared<IcpWorkers>(threads));
    auto estimateAndCompare = [&]
    {
      Eigen::Matrix4f actual;
      ours.estimateRigidTransformation(*source, *target, pairs, actual);
      EXPECT_EQ(std::memcmp(actual.data(), expected.data(), sizeof(expected)), 0)
          << "threads " << threads;
    };
    estimateAndCompare();
    if (threads > 1 && threadsCanRun())
    {
      repeatUntilShared(ours.copyWorkers(), estimateAndCompare, 500);
      EXPECT_GT(ours.copyWorkers().threadsThatRan(), 1u) << "the copy never ran threaded";
    }
  }
}

// The correspondence lists themselves, also with distance limits that drop pairs, one of them
// exactly at the tied lattice distance (a pair at exactly 0.5 is kept, as PCL keeps it).
TEST(Threaded, CorrespondencesEqualPclsSerialList)
{
  const PointList grid = lattice(12, 9, 4);
  Cloud::Ptr source(new Cloud), target(new Cloud);
  for (const auto& p : grid)
  {
    // Half a spacing off in x ties two targets at exactly 0.5; the far half also moves in z.
    source->points.emplace_back(p[0] + 0.5f, p[1], p[2] + 0.1f * (p[0] > 5));
    target->points.emplace_back(p[0], p[1], p[2]);
  }
  pcl::registration::CorrespondenceEstimation<Point, Point, float> serial;
  ParallelCorrespondenceEstimation parallel(6);
  for (auto* estimation : {&serial, static_cast<decltype(&serial)>(&parallel)})
  {
    estimation->setInputSource(source);
    estimation->setInputTarget(target);
  }
  auto pairAndCompare = [&]
  {
    for (double maxDistance : {std::numeric_limits<double>::max(), 0.5, 0.6, 0.1})
    {
      pcl::Correspondences expected, actual;
      serial.determineCorrespondences(expected, maxDistance);
      parallel.determineCorrespondences(actual, maxDistance);
      ASSERT_EQ(actual.size(), expected.size()) << "max distance " << maxDistance;
      for (std::size_t i = 0; i < expected.size(); ++i)
      {
        EXPECT_EQ(actual[i].index_query, expected[i].index_query);
        EXPECT_EQ(actual[i].index_match, expected[i].index_match);
        EXPECT_EQ(actual[i].distance, expected[i].distance);
      }
    }
  };
  pairAndCompare();
  if (threadsCanRun())
  {
    repeatUntilShared(parallel.workers(), pairAndCompare, 200);
    EXPECT_GT(parallel.workers().threadsThatRan(), 1u) << "the search never ran threaded";
  }
  EXPECT_TRUE(parallel.usesExactSearch());
  auto copy = parallel.clone();
  auto* cloned = dynamic_cast<ParallelCorrespondenceEstimation*>(copy.get());
  ASSERT_NE(cloned, nullptr) << "clone() must keep the threaded search";
  EXPECT_EQ(cloned->threadCount(), 6u);
  // A clone may run beside the original; sharing its pool would overlap two runs on it.
  EXPECT_NE(&cloned->workers(), &parallel.workers());
}

} // namespace
} // namespace orvalign::test
