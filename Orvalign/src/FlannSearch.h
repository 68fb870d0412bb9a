#pragma once

// PCL's k-d tree search with FLANN's index queried one point at a time on the calling thread.
// PCL's KdTreeFLANN hands every query to FLANN's batch search, which runs it inside an OpenMP
// parallel region even for one query; an exception there (a result set or a distance vector
// that cannot be allocated) cannot leave the region and ends the process in std::terminate.
// Here the same index is built with the same parameters and searched through the same result
// sets, outside any such region, so the answers are KdTreeFLANN's, bit for bit and in the same
// order, and std::bad_alloc reaches the caller.

#include <pcl/point_cloud.h>
#include <pcl/search/kdtree.h>

#include <flann/algorithms/dist.h>
#include <flann/algorithms/kdtree_single_index.h>
#include <flann/util/result_set.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace orvalign
{

/// A drop-in for pcl::search::KdTree (and so usable wherever PCL takes one, its features
/// included). Single-point nearestKSearch and radiusSearch are answered here; PCL's batch
/// overloads loop over them. Setting the cloud must not overlap queries; queries may run on
/// several threads at once.
template <typename PointT> class FlannSearch : public pcl::search::KdTree<PointT>
{
public:
  using Base = pcl::search::KdTree<PointT>;
  using typename Base::IndicesConstPtr;
  using typename Base::PointCloudConstPtr;
  // PCL's other overloads (by index into a cloud, batches) call the two below.
  using Base::nearestKSearch;
  using Base::radiusSearch;

  /// `sorted`: radius results by increasing distance, as for pcl::search::KdTree (k nearest
  /// neighbours are always sorted there, and here).
  explicit FlannSearch(bool sorted = true) : Base(sorted) {}

  void setInputCloud(const PointCloudConstPtr& cloud,
                     const IndicesConstPtr& indices = IndicesConstPtr()) override
  {
    index.reset();
    this->input_ = cloud;
    this->indices_ = indices;
    if (cloud)
    {
      index = buildIndex(*cloud, indices.get());
    }
  }

  int nearestKSearch(const PointT& point, int k, pcl::Indices& k_indices,
                     std::vector<float>& k_sqr_distances) const override
  {
    // KdTreeFLANN takes k unsigned and caps it at the points it holds.
    std::size_t wanted = static_cast<unsigned int>(k);
    wanted = std::min(wanted, index ? index->ids.size() : 0);
    k_indices.resize(wanted);
    k_sqr_distances.resize(wanted);
    if (wanted == 0)
    {
      return 0;
    }
    const std::vector<float> query = vectorized(point);
    const flann::SearchParams params(-1, this->getEpsilon());
    std::vector<std::size_t> found(wanted);
    // FLANN's own choice of result set for a k-nearest search.
    if (wanted > 250)
    {
      flann::KNNResultSet2<float> results(wanted);
      collect(results, query, params, wanted, found, k_sqr_distances);
    }
    else
    {
      flann::KNNSimpleResultSet<float> results(wanted);
      collect(results, query, params, wanted, found, k_sqr_distances);
    }
    // An unlimited search always finds `wanted` points; the list is cut to what it found.
    k_indices.resize(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
    {
      k_indices[i] = index->ids[found[i]];
    }
    return static_cast<int>(found.size());
  }

  int radiusSearch(const PointT& point, double radius, pcl::Indices& k_indices,
                   std::vector<float>& k_sqr_distances, unsigned int max_nn = 0) const override
  {
    const std::size_t total = index ? index->ids.size() : 0;
    if (total == 0)
    {
      k_indices.clear();
      k_sqr_distances.clear();
      return 0;
    }
    const std::vector<float> query = vectorized(point);
    if (max_nn == 0 || max_nn > total)
    {
      max_nn = static_cast<unsigned int>(total);
    }
    flann::SearchParams params(-1, this->getEpsilon(), this->sorted_results_);
    params.max_neighbors = max_nn == total ? -1 : static_cast<int>(max_nn);
    const float sqrRadius = static_cast<float>(radius * radius);
    std::vector<std::size_t> found;
    if (params.max_neighbors < 0)
    {
      flann::RadiusResultSet<float> results(sqrRadius);
      collect(results, query, params, total, found, k_sqr_distances);
    }
    else
    {
      flann::KNNRadiusResultSet<float> results(sqrRadius, max_nn);
      collect(results, query, params, max_nn, found, k_sqr_distances);
    }
    k_indices.resize(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
    {
      k_indices[i] = index->ids[found[i]];
    }
    return static_cast<int>(found.size());
  }

private:
  using Tree = flann::KDTreeSingleIndex<flann::L2_Simple<float>>;

  /// KdTreeFLANN's index: the points the representation calls valid, vectorized in order, and
  /// each one's index in the cloud.
  struct Index
  {
    std::vector<float> data;
    std::vector<pcl::index_t> ids;
    std::unique_ptr<Tree> tree;
  };

  std::shared_ptr<const Index> buildIndex(const pcl::PointCloud<PointT>& cloud,
                                          const pcl::Indices* indices) const
  {
    const auto representation = this->getPointRepresentation();
    const int dim = representation->getNumberOfDimensions();
    auto built = std::make_shared<Index>();
    const std::size_t count = indices ? indices->size() : cloud.size();
    built->data.resize(count * static_cast<std::size_t>(dim));
    built->ids.reserve(count);
    float* out = built->data.data();
    for (std::size_t k = 0; k < count; ++k)
    {
      const pcl::index_t i = indices ? (*indices)[k] : static_cast<pcl::index_t>(k);
      const PointT& p = cloud[static_cast<std::size_t>(i)];
      if (!representation->isValid(p))
      {
        continue;
      }
      built->ids.push_back(i);
      representation->vectorize(p, out);
      out += dim;
    }
    if (built->ids.empty())
    {
      return built;
    }
    // 15 points a leaf, as KdTreeFLANN builds it.
    built->tree = std::make_unique<Tree>(
        flann::Matrix<float>(built->data.data(), built->ids.size(), std::size_t(dim)),
        flann::KDTreeSingleIndexParams(15));
    built->tree->buildIndex();
    return built;
  }

  std::vector<float> vectorized(const PointT& point) const
  {
    const auto representation = this->getPointRepresentation();
    std::vector<float> query(static_cast<std::size_t>(representation->getNumberOfDimensions()));
    representation->vectorize(point, query);
    return query;
  }

  /// One query through `results`, as FLANN's batch search runs each of its queries: at most
  /// `limit` answers, sorted as the parameters say.
  template <typename Results>
  void collect(Results& results, const std::vector<float>& query, const flann::SearchParams& params,
               std::size_t limit, std::vector<std::size_t>& found,
               std::vector<float>& distances) const
  {
    results.clear();
    index->tree->findNeighbors(results, query.data(), params);
    const std::size_t n = std::min(results.size(), limit);
    found.resize(n);
    distances.resize(n);
    if (n > 0)
    {
      results.copy(found.data(), distances.data(), n, params.sorted);
    }
  }

  std::shared_ptr<const Index> index;
};

} // namespace orvalign
