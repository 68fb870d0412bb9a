// FlannSearch stands in for pcl::search::KdTree wherever a failed allocation must be an
// exception: its answers must be KdTree's, index for index and bit for bit, in the same order,
// on every path FLANN takes (its small and large k-nearest result sets, radius searches with and
// without a neighbour limit, sorted and unsorted) and on clouds with invalid points and indices.

#include "FlannSearch.h"
#include "ResultDifference.h"
#include "TestSupport.h"

#include <limits>
#include <memory>
#include <string>

namespace orvalign::test
{
namespace
{

template <typename PointT> typename pcl::PointCloud<PointT>::Ptr cloudOf(const PointList& list)
{
  typename pcl::PointCloud<PointT>::Ptr cloud(new pcl::PointCloud<PointT>);
  for (const auto& p : list)
  {
    PointT point;
    point.x = p[0];
    point.y = p[1];
    point.z = p[2];
    cloud->push_back(point);
  }
  cloud->is_dense = false;
  return cloud;
}

struct Query
{
  const char* name;
  int k;         // k nearest when positive
  double radius; // otherwise a radius search
  unsigned int maxNeighbours;
};

const Query queries[] = {
    {"nearest", 1, 0, 0},           {"k8", 8, 0, 0},        {"k300-heap", 300, 0, 0},
    {"k-beyond-cloud", 5000, 0, 0}, {"radius", 0, 0.15, 0}, {"radius-limited", 0, 0.15, 20},
    {"radius-empty", 0, 1e-6, 0},
};

template <typename PointT> void expectKdTreeAnswers(bool sorted)
{
  PointList points = surfacePatch(2500);
  for (std::size_t i = 0; i < points.size(); i += 13)
  {
    points[i][2] = std::numeric_limits<float>::infinity();
  }
  // Exact copies: ties between equally near points must fall as FLANN lets them.
  points.insert(points.end(), points.begin() + 100, points.begin() + 160);
  const auto cloud = cloudOf<PointT>(points);
  auto subset = std::make_shared<pcl::Indices>();
  for (pcl::index_t i = 0; i < pcl::index_t(points.size()); i += 3)
  {
    subset->push_back(i);
  }
  const auto probes =
      cloudOf<PointT>(moved(surfacePatch(150), motion(5, {0, 1, 1}, {0.03f, 0, -0.02f})));

  for (const pcl::IndicesConstPtr& indices : {pcl::IndicesConstPtr(), pcl::IndicesConstPtr(subset)})
  {
    pcl::search::KdTree<PointT> reference(sorted);
    FlannSearch<PointT> search(sorted);
    reference.setInputCloud(cloud, indices);
    search.setInputCloud(cloud, indices);
    for (const Query& q : queries)
    {
      SCOPED_TRACE(std::string(q.name) + (indices ? ", on indices" : ", whole cloud"));
      for (const PointT& p : *probes)
      {
        pcl::Indices expected, actual;
        std::vector<float> expectedSqr, actualSqr;
        const int expectedCount =
            q.k > 0 ? reference.nearestKSearch(p, q.k, expected, expectedSqr)
                    : reference.radiusSearch(p, q.radius, expected, expectedSqr, q.maxNeighbours);
        const int actualCount =
            q.k > 0 ? search.nearestKSearch(p, q.k, actual, actualSqr)
                    : search.radiusSearch(p, q.radius, actual, actualSqr, q.maxNeighbours);
        ASSERT_EQ(actualCount, expectedCount);
        ASSERT_EQ(actual, expected);
        ASSERT_TRUE(sameBitsOf(actualSqr, expectedSqr));
      }
    }
  }
}

TEST(FlannSearch, AnswersAsKdTree)
{
  expectKdTreeAnswers<pcl::PointXYZ>(true);
  expectKdTreeAnswers<pcl::PointXYZ>(false);
  expectKdTreeAnswers<pcl::PointNormal>(true);
}

/// PCL's overloads by index into a cloud go through the point queries above.
TEST(FlannSearch, IndexOverloadsAnswerAsKdTree)
{
  const auto cloud = cloudOf<pcl::PointXYZ>(surfacePatch(900));
  pcl::search::KdTree<pcl::PointXYZ> reference(false);
  FlannSearch<pcl::PointXYZ> search(false);
  reference.setInputCloud(cloud);
  search.setInputCloud(cloud);
  for (pcl::index_t i = 0; i < pcl::index_t(cloud->size()); i += 7)
  {
    pcl::Indices expected, actual;
    std::vector<float> expectedSqr, actualSqr;
    reference.nearestKSearch(*cloud, i, 10, expected, expectedSqr);
    search.nearestKSearch(*cloud, i, 10, actual, actualSqr);
    ASSERT_EQ(actual, expected);
    ASSERT_TRUE(sameBitsOf(actualSqr, expectedSqr));
  }
}

} // namespace
} // namespace orvalign::test
