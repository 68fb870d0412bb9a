// The threaded search must leave everything downstream exactly as the serial one: the same
// correspondence list, hence the same transform, for any input and worker count.

#include "ParallelCorrespondenceEstimation.h"
#include "Registration.h"
#include "TestSupport.h"

#include <Orvalign/Orvalign.h>

#include <limits>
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
