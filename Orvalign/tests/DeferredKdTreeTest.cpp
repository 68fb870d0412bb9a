// The target tree that our ICP hands to the correspondence search is built on its first query:
// its answers must be PCL's KdTree's, and a registration through the exact search, which
// answers every finite query itself, must not build it and must still give bare PCL's bits.

#include "ParallelCorrespondenceEstimation.h"
#include "ParallelIcpSteps.h"
#include "Registration.h"
#include "TestSupport.h"

#include <limits>
#include <thread>

namespace orvalign::test
{
namespace
{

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

/// k-nearest and radius searches on the whole cloud (with invalid points) and on an index
/// subset, before and after the cloud is replaced: every answer is KdTree's, and the tree is
/// built only by the first query after each cloud is set.
TEST(DeferredKdTree, AnswersAsKdTreeAndBuildsOnFirstQuery)
{
  PointList points = surfacePatch(3000);
  for (std::size_t i = 0; i < points.size(); i += 11)
  {
    points[i][1] = std::numeric_limits<float>::quiet_NaN();
  }
  const Cloud::Ptr first = cloudOf(points);
  const Cloud::Ptr second = cloudOf(moved(surfacePatch(2000), motion(10, {0, 0, 1}, {0.1f, 0, 0})));
  auto subset = std::make_shared<pcl::Indices>();
  for (pcl::index_t i = 1; i < pcl::index_t(points.size()); i += 2)
  {
    subset->push_back(i);
  }
  const PointList queries = moved(surfacePatch(400), motion(3, {1, 0, 0}, {0.02f, 0.01f, 0}));

  DeferredKdTree<Point> deferred;
  for (const auto& [cloud, indices] :
       {std::pair{first, pcl::IndicesConstPtr()}, std::pair{first, pcl::IndicesConstPtr(subset)},
        std::pair{second, pcl::IndicesConstPtr()}})
  {
    pcl::search::KdTree<Point> reference;
    reference.setInputCloud(cloud, indices);
    deferred.setInputCloud(cloud, indices);
    EXPECT_FALSE(deferred.isBuilt());
    for (const auto& q : queries)
    {
      const Point p(q[0], q[1], q[2]);
      pcl::Indices expected, actual;
      std::vector<float> expectedSqr, actualSqr;
      reference.nearestKSearch(p, 5, expected, expectedSqr);
      deferred.nearestKSearch(p, 5, actual, actualSqr);
      ASSERT_EQ(actual, expected);
      ASSERT_EQ(actualSqr, expectedSqr);
      reference.radiusSearch(p, 0.1, expected, expectedSqr);
      deferred.radiusSearch(p, 0.1, actual, actualSqr);
      ASSERT_EQ(actual, expected);
      ASSERT_EQ(actualSqr, expectedSqr);
    }
    EXPECT_TRUE(deferred.isBuilt());
  }
}

/// Four threads start querying a tree not yet built: one builds it, and every answer is
/// KdTree's.
TEST(DeferredKdTree, ThreadsQueryingFirstBuildItOnce)
{
  const Cloud::Ptr cloud = cloudOf(surfacePatch(20000));
  pcl::search::KdTree<Point> reference;
  reference.setInputCloud(cloud);
  DeferredKdTree<Point> deferred;
  deferred.setInputCloud(cloud);
  const PointList queries = moved(surfacePatch(2000), motion(2, {0, 1, 0}, {0.01f, 0, 0}));
  std::vector<int> differing(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
  {
    threads.emplace_back(
        [&, t]
        {
          pcl::Indices expected, actual;
          std::vector<float> expectedSqr, actualSqr;
          for (std::size_t q = std::size_t(t); q < queries.size(); q += 4)
          {
            const Point p(queries[q][0], queries[q][1], queries[q][2]);
            deferred.nearestKSearch(p, 1, actual, actualSqr);
            reference.nearestKSearch(p, 1, expected, expectedSqr);
            differing[std::size_t(t)] += actual != expected || actualSqr != expectedSqr;
          }
        });
  }
  for (std::thread& t : threads)
  {
    t.join();
  }
  EXPECT_EQ(differing, std::vector<int>(4, 0));
  EXPECT_TRUE(deferred.isBuilt());
}

/// Our ICP with our correspondence search never builds its target tree, and with PCL's own
/// correspondence search builds it on the first iteration; both give bare PCL's bits.
TEST(DeferredKdTree, RegistrationBuildsItOnlyWhenPclsSearchAsks)
{
  const PointList src = surfacePatch(4000);
  const PointList tgt = moved(src, motion(4, {0.2f, 1, 0.3f}, {0.03f, -0.02f, 0.01f}));
  const Rows expected = barePclIcp(src, tgt, 20);
  for (const bool ours : {true, false})
  {
    ParallelTransformIcp<Icp> icp;
    icp.setMaximumIterations(20);
    if (ours)
    {
      icp.setCorrespondenceEstimation(std::make_shared<ParallelCorrespondenceEstimation>(1));
    }
    const Eigen::Matrix4f t = alignFromIdentity(icp, cloudOf(src), cloudOf(tgt));
    Rows rows;
    for (int r = 0; r < 3; ++r)
    {
      for (int c = 0; c < 4; ++c)
      {
        rows[std::size_t(4 * r + c)] = t(r, c);
      }
    }
    EXPECT_TRUE(sameBits(rows, expected)) << (ours ? "ours" : "PCL's search");
    const auto* tree =
        dynamic_cast<const DeferredKdTree<Point>*>(icp.getSearchMethodTarget().get());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->isBuilt(), !ours) << (ours ? "ours" : "PCL's search");
  }
}

} // namespace
} // namespace orvalign::test
