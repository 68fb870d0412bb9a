#pragma once

// Nearest-neighbour correspondences computed by several threads, in a form that leaves the
// result exactly as PCL's serial loop would give it, so ICP downstream sees identical input.

#include <pcl/registration/correspondence_estimation.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace orvalign
{

// On one point type for both clouds: PointXYZ for point-to-point, PointNormal when the target
// carries normals for point-to-plane (the search reads x, y, z only).
template <typename PointT>
class ParallelCorrespondenceEstimationFor
    : public pcl::registration::CorrespondenceEstimation<PointT, PointT, float>
{
public:
  using Base = pcl::registration::CorrespondenceEstimation<PointT, PointT, float>;
  using BasePtr =
      typename pcl::registration::CorrespondenceEstimationBase<PointT, PointT, float>::Ptr;

  explicit ParallelCorrespondenceEstimationFor(unsigned threads) : threads(std::max(threads, 1u))
  {
    corr_name_ = "ParallelCorrespondenceEstimation";
  }

  BasePtr clone() const override
  {
    return BasePtr(new ParallelCorrespondenceEstimationFor(*this));
  }

  unsigned threadCount() const { return threads; }

  /// Mirrors CorrespondenceEstimation::determineCorrespondences: the k-d tree queries run in
  /// parallel, each writing its own slot; the filtering and compaction stay serial and in index
  /// order, so the list is the serial one element for element.
  void determineCorrespondences(pcl::Correspondences& correspondences,
                                double max_distance = std::numeric_limits<double>::max()) override
  {
    if (!initCompute())
      return;

    // Compared in double, as PCL does, so the cut-off is the same value.
    const double max_dist_sqr = max_distance * max_distance;
    const std::size_t count = indices_->size();
    std::vector<pcl::index_t> matches(count);
    std::vector<float> sqrDistances(count);

    forEachBlock(count, [&](std::size_t begin, std::size_t end) {
      pcl::Indices index(1);
      std::vector<float> distance(1);
      for (std::size_t i = begin; i < end; ++i)
      {
        tree_->nearestKSearch((*input_)[(*indices_)[i]], 1, index, distance);
        matches[i] = index[0];
        sqrDistances[i] = distance[0];
      }
    });

    correspondences.resize(count);
    std::size_t valid = 0;
    pcl::Correspondence corr;
    for (std::size_t i = 0; i < count; ++i)
    {
      if (sqrDistances[i] > max_dist_sqr)
        continue;
      corr.index_query = (*indices_)[i];
      corr.index_match = matches[i];
      corr.distance = sqrDistances[i];
      correspondences[valid++] = corr;
    }
    correspondences.resize(valid);
    deinitCompute();
  }

private:
  /// Splits [0, count) into contiguous blocks, one per thread, the last on the calling thread.
  /// All workers are joined before it returns; the first exception of any block is rethrown.
  template <typename Work> void forEachBlock(std::size_t count, Work work) const
  {
    const std::size_t blocks = std::min<std::size_t>(threads, std::max<std::size_t>(count, 1));
    std::vector<std::exception_ptr> failures(blocks);
    auto runBlock = [&](std::size_t b) {
      try
      {
        work(count * b / blocks, count * (b + 1) / blocks);
      }
      catch (...)
      {
        failures[b] = std::current_exception();
      }
    };
    {
      // Joins on every way out, also when starting a later worker fails.
      struct Workers : std::vector<std::thread>
      {
        ~Workers()
        {
          for (std::thread& worker : *this)
            worker.join();
        }
      } workers;
      workers.reserve(blocks - 1);
      for (std::size_t b = 0; b + 1 < blocks; ++b)
        workers.emplace_back(runBlock, b);
      runBlock(blocks - 1);
    }
    for (const std::exception_ptr& failure : failures)
      if (failure)
        std::rethrow_exception(failure);
  }

  using Base::corr_name_;
  using Base::deinitCompute;
  using Base::indices_;
  using Base::initCompute;
  using Base::input_;
  using Base::tree_;

  unsigned threads;
};

using ParallelCorrespondenceEstimation = ParallelCorrespondenceEstimationFor<pcl::PointXYZ>;

} // namespace orvalign
