#include "TargetNormals.h"

#include "ExactNearestSearch.h"
#include "FlannSearch.h"
#include "WorkerPool.h"

#include <pcl/features/normal_3d.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace orvalign
{
namespace
{

/// NormalEstimationOMP's loop body for points [begin, end); `search(i, nearest, distances)`
/// finds point i's neighbours as PCL's tree does and returns how many.
template <typename Search>
void normalsOf(const pcl::PointCloud<pcl::PointXYZ>& cloud, const Search& search, int neighbours,
               std::size_t begin, std::size_t end, pcl::PointCloud<pcl::Normal>& out)
{
  pcl::Indices nearest(static_cast<std::size_t>(neighbours));
  std::vector<float> distances(static_cast<std::size_t>(neighbours));
  for (std::size_t i = begin; i < end; ++i)
  {
    pcl::Normal& normal = out[i];
    Eigen::Vector4f plane;
    if (search(i, nearest, distances) == 0 ||
        !pcl::computePointNormal(cloud, nearest, plane, normal.curvature))
    {
      normal.normal_x = normal.normal_y = normal.normal_z = normal.curvature =
          std::numeric_limits<float>::quiet_NaN();
      continue;
    }
    normal.normal_x = plane[0];
    normal.normal_y = plane[1];
    normal.normal_z = plane[2];
    pcl::flipNormalTowardsViewpoint(cloud[i], 0.0f, 0.0f, 0.0f, normal.normal_x, normal.normal_y,
                                    normal.normal_z);
  }
}

/// The points split into chunks over up to `workers` threads, the caller's included.
template <typename Search>
pcl::PointCloud<pcl::Normal> normalsOnWorkers(const pcl::PointCloud<pcl::PointXYZ>& cloud,
                                              const Search& search, int neighbours,
                                              unsigned workers)
{
  pcl::PointCloud<pcl::Normal> out;
  out.resize(cloud.size());

  const std::size_t count = cloud.size();
  const std::size_t threads = std::max<std::size_t>(std::min<std::size_t>(workers, count), 1);
  const std::size_t chunk = std::max<std::size_t>(count / (8 * threads), 256);
  const std::size_t chunks = (count + chunk - 1) / chunk;
  auto job = [&](std::size_t c)
  { normalsOf(cloud, search, neighbours, c * chunk, std::min(count, (c + 1) * chunk), out); };
  if (threads > 1 && chunks > 1)
  {
    WorkerPool pool(static_cast<unsigned>(threads - 1));
    pool.run(chunks, job);
  }
  else
  {
    for (std::size_t c = 0; c < chunks; ++c)
    {
      job(c);
    }
  }
  return out;
}

} // namespace

pcl::PointCloud<pcl::Normal> estimateNormals(const pcl::PointCloud<pcl::PointXYZ>::ConstPtr& cloud,
                                             int neighbours, unsigned workers)
{
  // The tree PCL's Feature builds when given none: unsorted results, which fixes the order in
  // which each neighbourhood's covariance is summed. Its queries run on the workers, where a
  // failed allocation must come back as an exception (FlannSearch).
  FlannSearch<pcl::PointXYZ> tree(false);
  tree.setInputCloud(cloud);
  auto search = [&](std::size_t i, pcl::Indices& nearest, std::vector<float>& distances)
  {
    return tree.nearestKSearch(*cloud, static_cast<pcl::index_t>(i), neighbours, nearest,
                               distances);
  };
  return normalsOnWorkers(*cloud, search, neighbours, workers);
}

pcl::PointCloud<pcl::Normal> estimateNormals(const pcl::PointCloud<pcl::PointXYZ>::ConstPtr& cloud,
                                             int neighbours, unsigned workers,
                                             const ExactNearestSearch& exact,
                                             std::vector<float>* nearestDistinct, int distinctAmong)
{
  if (!exact.usable())
  {
    if (nearestDistinct)
    {
      nearestDistinct->clear();
    }
    return estimateNormals(cloud, neighbours, workers);
  }
  if (nearestDistinct)
  {
    nearestDistinct->assign(cloud->size(), -1.0f);
  }
  const auto among = static_cast<std::size_t>(std::max(0, std::min(distinctAmong, neighbours)));
  auto search = [&](std::size_t i, pcl::Indices& nearest, std::vector<float>& distances)
  {
    const std::size_t found = exact.nearestK(
        (*cloud)[i].data, static_cast<std::size_t>(std::max(neighbours, 0)), nearest, distances);
    if (nearestDistinct)
    {
      // Sorted nearest first, so the first `among` are those of a search for `among`.
      for (std::size_t k = 0; k < std::min(found, among); ++k)
      {
        if (distances[k] > 0)
        {
          (*nearestDistinct)[i] = distances[k];
          break;
        }
      }
    }
    return found;
  };
  return normalsOnWorkers(*cloud, search, neighbours, workers);
}

} // namespace orvalign
