// The registration's searches with each allocation failing in turn: the failure must reach the
// caller as std::bad_alloc, or the answer must be the one given with nothing failing. PCL's
// KdTreeFLANN ends the process instead (its queries allocate inside FLANN's OpenMP region), and
// PCL's initCompute swallows a failed index list and lets the search pair fewer points.

#include "FailingAllocation.h"
#include "FlannSearch.h"
#include "ParallelCorrespondenceEstimation.h"
#include "ResultDifference.h"
#include "TargetNormals.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace orvalign::test
{
namespace
{

pcl::PointCloud<pcl::PointXYZ>::Ptr cloudOf(const PointList& list)
{
  pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
  for (const auto& p : list)
  {
    cloud->push_back(pcl::PointXYZ(p[0], p[1], p[2]));
  }
  return cloud;
}

/// Sweeps `call`, which returns what it computed and sets `threw` on std::bad_alloc; every
/// injected run must have thrown or computed `reference`. Returns the allocations of a run.
/// `onWorkers` counts the injected failures that hit a thread other than the caller's.
template <typename Answer, typename Call>
std::size_t expectThrownOrSame(const std::string& label, std::size_t stride, Call call,
                               const Answer& reference, std::size_t& throws,
                               std::size_t* onWorkers = nullptr)
{
  Answer answer;
  bool threw = false;
  std::size_t wrong = 0;
  const std::size_t total = alloctest::sweep(
      label, stride, 100000,
      [&]
      {
        threw = false;
        try
        {
          answer = call();
        }
        catch (const std::bad_alloc&)
        {
          threw = true;
        }
      },
      [&](std::size_t n)
      {
        throws += threw;
        if (onWorkers)
        {
          *onWorkers += alloctest::failedOnAnotherThread();
        }
        if (!threw && !(answer == reference) && ++wrong <= 3)
        {
          ADD_FAILURE() << label << ": allocation " << n
                        << " failing gave a different answer without an error";
        }
      });
  EXPECT_EQ(wrong, 0u) << label;
  EXPECT_GT(total, 0u) << label << ": the sweep did not reach a run without a failure";
  return total;
}

struct Neighbours
{
  int count = 0;
  pcl::Indices indices;
  std::vector<float> distances;
  bool operator==(const Neighbours& o) const
  {
    return count == o.count && indices == o.indices && sameBitsOf(distances, o.distances);
  }
};

TEST(SearchAllocationFailure, FlannSearchQueriesThrowInsteadOfTerminating)
{
  const auto cloud = cloudOf(surfacePatch(2000));
  FlannSearch<pcl::PointXYZ> search;
  const pcl::PointXYZ probe(0.1f, -0.2f, 0.25f);
  struct Case
  {
    const char* name;
    std::function<Neighbours()> query;
  };
  const Case cases[] = {
      {"build",
       [&]
       {
         search.setInputCloud(cloud);
         Neighbours n;
         n.count = search.nearestKSearch(probe, 1, n.indices, n.distances);
         return n;
       }},
      {"k8",
       [&]
       {
         Neighbours n;
         n.count = search.nearestKSearch(probe, 8, n.indices, n.distances);
         return n;
       }},
      {"k300-heap",
       [&]
       {
         Neighbours n;
         n.count = search.nearestKSearch(probe, 300, n.indices, n.distances);
         return n;
       }},
      {"radius",
       [&]
       {
         Neighbours n;
         n.count = search.radiusSearch(probe, 0.2, n.indices, n.distances);
         return n;
       }},
      {"radius-limited",
       [&]
       {
         Neighbours n;
         n.count = search.radiusSearch(probe, 0.2, n.indices, n.distances, 12);
         return n;
       }},
  };
  for (const Case& c : cases)
  {
    search.setInputCloud(cloud);
    const Neighbours reference = c.query();
    ASSERT_GT(reference.count, 0) << c.name;
    std::size_t throws = 0;
    expectThrownOrSame(c.name, 1, c.query, reference, throws);
    EXPECT_GT(throws, 0u) << c.name << ": no injected failure reached the caller";
  }
}

TEST(SearchAllocationFailure, NormalsOnWorkersThrowInsteadOfTerminating)
{
  const auto cloud = cloudOf(surfacePatch(6000));
  auto normalsBits = [&]
  {
    const pcl::PointCloud<pcl::Normal> normals = estimateNormals(cloud, 10, 3);
    std::vector<float> bits;
    for (const pcl::Normal& n : normals)
    {
      bits.insert(bits.end(), {n.normal_x, n.normal_y, n.normal_z, n.curvature});
    }
    return bits;
  };
  struct Bits
  {
    std::vector<float> values;
    bool operator==(const Bits& o) const { return sameBitsOf(values, o.values); }
  };
  const Bits reference{normalsBits()};
  // Every query allocates: every 61st of the 60000-odd allocations fails in turn.
  std::size_t throws = 0, onWorkers = 0;
  const std::size_t total = expectThrownOrSame(
      "normals", 61, [&] { return Bits{normalsBits()}; }, reference, throws, &onWorkers);
  EXPECT_GT(throws, 0u);
  // Failures inside the workers' share came back through the pool as well.
  EXPECT_GT(onWorkers, 0u);
  EXPECT_GT(total, 6000u) << "the queries did not allocate per point as expected";
}

TEST(SearchAllocationFailure, CorrespondencesThrowInsteadOfPairingFewer)
{
  const auto target = cloudOf(surfacePatch(800));
  const auto source = cloudOf(moved(surfacePatch(800), motion(3, {0, 0, 1}, {0.02f, 0, 0})));
  struct Pairs
  {
    pcl::Correspondences list;
    bool operator==(const Pairs& o) const
    {
      if (list.size() != o.list.size())
      {
        return false;
      }
      for (std::size_t i = 0; i < list.size(); ++i)
      {
        if (list[i].index_query != o.list[i].index_query ||
            list[i].index_match != o.list[i].index_match ||
            !sameBitsOf(list[i].distance, o.list[i].distance))
        {
          return false;
        }
      }
      return true;
    }
  };
  // A fresh estimation each time, as the registration sets its clouds once per run.
  auto pair = [&]
  {
    ParallelCorrespondenceEstimation estimation(1);
    estimation.setInputTarget(target);
    estimation.setInputSource(source);
    Pairs pairs;
    estimation.determineCorrespondences(pairs.list);
    return pairs;
  };
  const Pairs reference = pair();
  ASSERT_EQ(reference.list.size(), source->size());
  std::size_t throws = 0;
  expectThrownOrSame("correspondences", 1, pair, reference, throws);
  EXPECT_GT(throws, 0u);
}

} // namespace
} // namespace orvalign::test
