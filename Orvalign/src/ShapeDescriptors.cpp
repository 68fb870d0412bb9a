#include "ShapeDescriptors.h"

#include "CoarseProgressGate.h"
#include "FlannSearch.h"
#include "WorkerPool.h"

#include <pcl/features/fpfh.h>
#include <pcl/features/normal_3d.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace orvalign
{
namespace
{

// Work split in chunks of a fixed size, so the points of a chunk never depend on the workers.
constexpr std::size_t chunkSize = 128;
// Fewer neighbours than this make a descriptor of noise.
constexpr std::size_t minFeatureNeighbours = 5;

std::size_t chunksFor(std::size_t count)
{
  return (count + chunkSize - 1) / chunkSize;
}

using Fpfh = pcl::FPFHEstimation<pcl::PointXYZ, pcl::Normal, pcl::FPFHSignature33>;

} // namespace

void runChunks(WorkerPool* pool, std::size_t chunks, const std::function<void(std::size_t)>& job)
{
  if (pool && pool->size() > 0 && chunks > 1)
  {
    pool->run(chunks, job);
    return;
  }
  for (std::size_t c = 0; c < chunks; ++c)
  {
    job(c);
  }
}

pcl::PointCloud<pcl::PointXYZ>::Ptr thinOnGrid(const pcl::PointCloud<pcl::PointXYZ>& cloud,
                                               double voxel)
{
  struct Keyed
  {
    std::array<std::int64_t, 3> cell;
    std::size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(cloud.size());
  for (std::size_t i = 0; i < cloud.size(); ++i)
  {
    const pcl::PointXYZ& p = cloud[i];
    keyed.push_back({{static_cast<std::int64_t>(std::floor(p.x / voxel)),
                      static_cast<std::int64_t>(std::floor(p.y / voxel)),
                      static_cast<std::int64_t>(std::floor(p.z / voxel))},
                     i});
  }
  // Ties within a cell keep the input order, so the centroid's sum runs in a fixed order.
  std::sort(keyed.begin(), keyed.end(),
            [](const Keyed& a, const Keyed& b)
            { return a.cell != b.cell ? a.cell < b.cell : a.index < b.index; });
  pcl::PointCloud<pcl::PointXYZ>::Ptr out(new pcl::PointCloud<pcl::PointXYZ>);
  for (std::size_t begin = 0; begin < keyed.size();)
  {
    std::size_t end = begin;
    double x = 0, y = 0, z = 0;
    for (; end < keyed.size() && keyed[end].cell == keyed[begin].cell; ++end)
    {
      const pcl::PointXYZ& p = cloud[keyed[end].index];
      x += p.x;
      y += p.y;
      z += p.z;
    }
    const double n = static_cast<double>(end - begin);
    out->push_back(pcl::PointXYZ(float(x / n), float(y / n), float(z / n)));
    begin = end;
  }
  return out;
}

ShapeDescriptors describeShape(const pcl::PointCloud<pcl::PointXYZ>::Ptr& thinned,
                               double normalRadius, double featureRadius, WorkerPool* pool,
                               CoarseProgressGate* gate)
{
  // Three passes over the points, a third of the span each.
  auto go = [gate](int pass, std::size_t c, std::size_t chunks)
  { return !gate || gate->piece(static_cast<std::size_t>(pass) * chunks + c, 3 * chunks); };
  const std::size_t count = thinned->size();
  ShapeDescriptors out;
  if (count == 0)
  {
    return out;
  }
  Eigen::Vector4f centroid;
  pcl::compute3DCentroid(*thinned, centroid);

  // Queried on the workers: a failed allocation must come back as an exception (FlannSearch).
  FlannSearch<pcl::PointXYZ> tree(false);
  tree.setInputCloud(thinned);
  pcl::PointCloud<pcl::Normal> normals;
  normals.resize(count);
  std::vector<char> hasNormal(count, 0);
  runChunks(pool, chunksFor(count),
            [&](std::size_t c)
            {
              if (!go(0, c, chunksFor(count)))
              {
                return;
              }
              pcl::Indices near;
              std::vector<float> distances;
              for (std::size_t i = c * chunkSize; i < std::min(count, (c + 1) * chunkSize); ++i)
              {
                Eigen::Vector4f plane;
                float curvature = 0;
                if (tree.radiusSearch(static_cast<pcl::index_t>(i), normalRadius, near, distances) <
                        3 ||
                    !pcl::computePointNormal(*thinned, near, plane, curvature) ||
                    !plane.head<3>().allFinite())
                {
                  continue;
                }
                Eigen::Vector3f n = plane.head<3>();
                const Eigen::Vector3f outward = (*thinned)[i].getVector3fMap() - centroid.head<3>();
                if (n.dot(outward) < 0)
                {
                  n = -n;
                }
                normals[i].normal_x = n.x();
                normals[i].normal_y = n.y();
                normals[i].normal_z = n.z();
                normals[i].curvature = curvature;
                hasNormal[i] = 1;
              }
            });

  // Only points with a normal take part from here on.
  pcl::PointCloud<pcl::PointXYZ>::Ptr points(new pcl::PointCloud<pcl::PointXYZ>);
  pcl::PointCloud<pcl::Normal> kept;
  for (std::size_t i = 0; i < count; ++i)
  {
    if (hasNormal[i])
    {
      points->push_back((*thinned)[i]);
      kept.push_back(normals[i]);
    }
  }
  const std::size_t n = points->size();
  if (n == 0)
  {
    return out;
  }
  FlannSearch<pcl::PointXYZ> pointTree(false);
  pointTree.setInputCloud(points);

  // The two passes of pcl::FPFHEstimation::computeFeature: every point's simplified histogram,
  // then each descriptor as its neighbours' histograms weighted by their inverse squared
  // distance. Each chunk has its own estimator: the routines use its scratch members.
  constexpr int bins = 11;
  Eigen::MatrixXf f1 = Eigen::MatrixXf::Zero(static_cast<Eigen::Index>(n), bins);
  Eigen::MatrixXf f2 = f1, f3 = f1;
  std::vector<pcl::Indices> neighbours(n);
  std::vector<std::vector<float>> distances(n);
  runChunks(pool, chunksFor(n),
            [&](std::size_t c)
            {
              if (!go(1, c, chunksFor(n)))
              {
                return;
              }
              Fpfh fpfh;
              for (std::size_t i = c * chunkSize; i < std::min(n, (c + 1) * chunkSize); ++i)
              {
                pointTree.radiusSearch(static_cast<pcl::index_t>(i), featureRadius, neighbours[i],
                                       distances[i]);
                if (neighbours[i].size() < 2)
                {
                  continue;
                }
                fpfh.computePointSPFHSignature(*points, kept, static_cast<pcl::index_t>(i),
                                               static_cast<int>(i), neighbours[i], f1, f2, f3);
              }
            });
  std::vector<pcl::FPFHSignature33> features(n);
  std::vector<char> described(n, 0);
  runChunks(pool, chunksFor(n),
            [&](std::size_t c)
            {
              if (!go(2, c, chunksFor(n)))
              {
                return;
              }
              Fpfh fpfh;
              // Sized here, so that PCL's setZero keeps this allocation: memory allocated in
              // PCL's build and freed in ours need not agree on Eigen's aligned allocator.
              Eigen::VectorXf histogram = Eigen::VectorXf::Zero(3 * bins);
              for (std::size_t i = c * chunkSize; i < std::min(n, (c + 1) * chunkSize); ++i)
              {
                if (neighbours[i].size() < minFeatureNeighbours)
                {
                  continue;
                }
                fpfh.weightPointSPFHSignature(f1, f2, f3, neighbours[i], distances[i], histogram);
                if (!histogram.allFinite())
                {
                  continue;
                }
                std::copy(histogram.data(), histogram.data() + 33, features[i].histogram);
                described[i] = 1;
              }
            });
  for (std::size_t i = 0; i < n; ++i)
  {
    if (described[i])
    {
      out.points->push_back((*points)[i]);
      out.features->push_back(features[i]);
    }
  }
  return out;
}

} // namespace orvalign
