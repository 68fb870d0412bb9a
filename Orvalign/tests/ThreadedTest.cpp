// The threaded search must leave everything downstream exactly as the serial one: the same
// correspondence list, hence the same transform, for any input and worker count.

#include "ParallelCorrespondenceEstimation.h"
#include "ParallelIcpSteps.h"
#include "Registration.h"
#include "TestSupport.h"

#include <Orvalign/Orvalign.h>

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

Rows viaParallelEstimation(PointList src, PointList tgt, unsigned threads, int iterations)
{
  Cloud::Ptr source(new Cloud), target(new Cloud);
  for (const auto& p : src)
  {
    source->points.emplace_back(p[0], p[1], p[2]);
  }
  for (const auto& p : tgt)
  {
    target->points.emplace_back(p[0], p[1], p[2]);
  }
  source->is_dense = false;
  Icp icp;
  configureIcp(icp, iterations);
  icp.setCorrespondenceEstimation(
      ParallelCorrespondenceEstimation::BasePtr(new ParallelCorrespondenceEstimation(threads)));
  const Eigen::Matrix4f t = alignFromIdentity(icp, source, target);
  Rows rows;
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      rows[4 * r + c] = t(r, c);
    }
  }
  return rows;
}

// Small inputs straight through the estimation, so threads are used however few points there
// are, including more workers than points.
TEST(Threaded, EstimationGivesTheSerialTransformOnSmallInputs)
{
  for (const Input& in : inputs(1))
  {
    PointList s = in.src, t = in.tgt;
    Rows serial;
    ASSERT_TRUE(pcTransformation(s, t, serial.data(), 30));
    for (unsigned threads : {1u, 2u, 3u, 8u, 700u})
    {
      EXPECT_TRUE(sameBits(viaParallelEstimation(in.src, in.tgt, threads, 30), serial))
          << in.what << ", threads " << threads;
    }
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

/// Opens PCL's transformCloud, and sets the clouds' field offsets as a run does.
template <typename IcpT> struct OpenIcp : IcpT
{
  using IcpT::transformCloud;
};

// The source moved on the estimation's threads equals PCL's loop bit for bit: points and normals,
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
    OpenIcp<ParallelTransformIcp<Pcl>> ours;
    ours.setCorrespondenceEstimation(
        std::make_shared<ParallelCorrespondenceEstimationFor<pcl::PointNormal>>(threads));
    ours.setInputSource(cloud);
    pcl::PointCloud<pcl::PointNormal> actual = *cloud;
    ours.transformCloud(*cloud, actual, transform);
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_EQ(
        std::memcmp(actual.data(), expected.data(), expected.size() * sizeof(pcl::PointNormal)), 0)
        << "threads " << threads;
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
    ParallelTransformationEstimationSVD<Point> ours(
        std::make_shared<ParallelCorrespondenceEstimation>(threads));
    Eigen::Matrix4f actual;
    ours.estimateRigidTransformation(*source, *target, pairs, actual);
    EXPECT_EQ(std::memcmp(actual.data(), expected.data(), sizeof(expected)), 0)
        << "threads " << threads;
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
  EXPECT_TRUE(parallel.usesExactSearch());
  auto copy = parallel.clone();
  auto* cloned = dynamic_cast<ParallelCorrespondenceEstimation*>(copy.get());
  ASSERT_NE(cloned, nullptr) << "clone() must keep the threaded search";
  EXPECT_EQ(cloned->threadCount(), 6u);
}

} // namespace
} // namespace orvalign::test
