#pragma once

// Nearest-neighbour correspondences computed by several threads and through a faster exact
// search, in a form that leaves the result exactly as PCL's serial loop would give it, so ICP
// downstream sees identical input.

#include "ExactNearestSearch.h"
#include "FlannSearch.h"
#include "IcpWorkers.h"

#include <pcl/point_representation.h>
#include <pcl/registration/correspondence_estimation.h>
#include <pcl/search/kdtree.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <typeinfo>
#include <vector>

namespace orvalign
{

/// PCL's k-d tree, built on its first query instead of when its cloud is set. Its answers are
/// KdTree's (FlannSearch: queried outside FLANN's OpenMP region, so that a failed allocation
/// is an exception, not a termination); it only defers the build, which costs about 45 bytes per
/// point and a pass over the cloud. The exact search of ParallelCorrespondenceEstimationFor answers
/// every finite query itself, so a registration through it usually never builds this tree; anyone
/// else who asks it gets the tree built then, once, on the asking thread (others wait). Safe to
/// query from several threads; setting the cloud must not overlap queries, as with KdTree.
template <typename PointT> class DeferredKdTree : public FlannSearch<PointT>
{
public:
  using Base = FlannSearch<PointT>;
  using typename Base::IndicesConstPtr;
  using typename Base::PointCloudConstPtr;

  DeferredKdTree() : Base(true) {}

  void setInputCloud(const PointCloudConstPtr& cloud,
                     const IndicesConstPtr& indices = IndicesConstPtr()) override
  {
    std::lock_guard<std::mutex> lock(building);
    this->input_ = cloud;
    this->indices_ = indices;
    built.store(false, std::memory_order_release);
  }

  int nearestKSearch(const PointT& point, int k, pcl::Indices& k_indices,
                     std::vector<float>& k_sqr_distances) const override
  {
    build();
    return Base::nearestKSearch(point, k, k_indices, k_sqr_distances);
  }

  int radiusSearch(const PointT& point, double radius, pcl::Indices& k_indices,
                   std::vector<float>& k_sqr_distances, unsigned int max_nn = 0) const override
  {
    build();
    return Base::radiusSearch(point, radius, k_indices, k_sqr_distances, max_nn);
  }

  /// Whether the tree has been built for the current cloud. For tests.
  bool isBuilt() const { return built.load(std::memory_order_acquire); }

private:
  void build() const
  {
    if (built.load(std::memory_order_acquire))
    {
      return;
    }
    std::lock_guard<std::mutex> lock(building);
    if (!built.load(std::memory_order_relaxed) && this->input_)
    {
      auto* self = const_cast<DeferredKdTree*>(this);
      self->Base::setInputCloud(this->input_, this->indices_);
      built.store(true, std::memory_order_release);
    }
  }

  mutable std::mutex building;
  mutable std::atomic<bool> built{false};
};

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

  /// The search on the threads of the ICP that runs it (ParallelTransformIcp::workers), which
  /// its other per-point steps share; null gets a pool of one thread.
  explicit ParallelCorrespondenceEstimationFor(std::shared_ptr<IcpWorkers> workers)
      : pool(workers ? std::move(workers) : std::make_shared<IcpWorkers>(1))
  {
    corr_name_ = "ParallelCorrespondenceEstimation";
  }

  /// The search on threads of its own, for use outside an ICP object.
  explicit ParallelCorrespondenceEstimationFor(unsigned threads)
      : ParallelCorrespondenceEstimationFor(std::make_shared<IcpWorkers>(threads))
  {
  }

  BasePtr clone() const override
  {
    // The copy builds its own search on first use and starts its own threads rather than share
    // these, which it would otherwise link, query or run while this one does.
    auto* copy = new ParallelCorrespondenceEstimationFor(*this);
    copy->pool = std::make_shared<IcpWorkers>(pool->threadCount());
    copy->exact.reset();
    copy->adopted.reset();
    copy->hints.clear();
    copy->searchStale = true;
    return BasePtr(copy);
  }

  unsigned threadCount() const { return pool->threadCount(); }

  /// The threads the search runs on, shared with the ICP's other per-point steps.
  IcpWorkers& workers() const { return *pool; }

  /// Whether the last call used the exact search (false: every query went to PCL's tree).
  bool usesExactSearch() const { return exact != nullptr; }

  /// The exact search over the current target once a call has built it, which answers
  /// neighbourhood queries as PCL's tree would (ExactNearestSearch::nearestK, within); null
  /// before the first call and where it cannot stand in for that tree.
  std::shared_ptr<const ExactNearestSearch> exactSearch() const { return exact; }

  /// Hands over an exact search already built over exactly the points of the target set next
  /// (ExactNearestSearch::over of a cloud with the same x, y, z in the same order, and the same
  /// target indices), to serve as that target's instead of building another. It is taken only
  /// where this class would build its own, and only if it holds as many points as that target.
  void adoptExactSearch(std::shared_ptr<ExactNearestSearch> search) { adopted = std::move(search); }

  /// How many queries went to PCL's tree since the search over the current target was built
  /// (those the exact search declines: non-finite or huge ones). For tests and benchmarks; read
  /// it between calls, not during one.
  std::size_t pclTreeQueries() const { return treeQueries.count.load(std::memory_order_relaxed); }

  /// How many times the exact search resolved a group of exact copies by FLANN's rules since it
  /// was built: at most eight per group (see ExactNearestSearch). For tests.
  std::size_t copyGroupSearches() const { return exact ? exact->groupSideSearches() : 0; }

  /// Mirrors CorrespondenceEstimation::determineCorrespondences: the queries run in parallel,
  /// each writing its own slot; the filtering and compaction stay serial and in index order, so
  /// the list is the serial one element for element. Each query goes to the exact search, and
  /// to PCL's tree only where that declines (non-finite or huge queries), so every match and
  /// distance is PCL's.
  ///
  /// Only this method is overridden. determineReciprocalCorrespondences stays PCL's own: with
  /// reciprocal correspondences switched on (setUseReciprocalCorrespondences), the results stay
  /// correct but every query runs serially on PCL's trees, with neither the threads nor the
  /// exact search, and nothing says so. Both entry points keep reciprocity off (PCL's default;
  /// SettingsTest pins it); whoever switches it on overrides that method too.
  void determineCorrespondences(pcl::Correspondences& correspondences,
                                double max_distance = std::numeric_limits<double>::max()) override
  {
    // initCompute rebuilds PCL's tree exactly when this holds; the exact search follows it, so
    // it is built once per target (ICP: once per align), not per iteration. It follows also
    // when initCompute then fails, so no search of an old target is kept.
    const bool targetRebuilt = target_cloud_updated_ && !force_no_recompute_;
    const bool ready = initCompute();
    if (targetRebuilt || force_no_recompute_ || searchStale)
    {
      exact = buildExactSearch();
      hints.clear();
      searchStale = false;
      treeQueries.count = 0;
    }
    if (!ready)
    {
      // With both clouds set, PCL's initCompute fails only where it swallowed a bad_alloc of its
      // index list; an empty pairing would pass that off as "no correspondences".
      if (input_ && target_)
      {
        throw std::bad_alloc();
      }
      return;
    }
    // This PCL's initCompute swallows a bad_alloc of the index list it makes for the whole source
    // and returns true with the list short: the pairing would silently leave points out.
    if (fake_indices_ && indices_->size() != input_->size())
    {
      throw std::bad_alloc();
    }

    // Compared in double, as PCL does, so the cut-off is the same value.
    const double max_dist_sqr = max_distance * max_distance;
    const std::size_t count = indices_->size();
    std::vector<pcl::index_t> matches(count);
    std::vector<float> sqrDistances(count);
    // Each query's answer of the previous call seeds its search in this one: ICP moves the
    // source a little per iteration, so it is mostly the answer again. The search links a
    // hinted point's neighbours when a query first comes near it, on the querying thread, so
    // iterations far from convergence do not pay for links they cannot use.
    if (hints.size() != count)
    {
      hints.assign(count, ExactNearestSearch::noHint);
    }

    pool->forEachBlock(count,
                       [&](std::size_t begin, std::size_t end)
                       {
                         pcl::Indices index(1);
                         std::vector<float> distance(1);
                         std::size_t asked = 0;
                         for (std::size_t i = begin; i < end; ++i)
                         {
                           const PointT& query = (*input_)[(*indices_)[i]];
                           if (exact && exact->nearest(query.x, query.y, query.z, matches[i],
                                                       sqrDistances[i], &hints[i]))
                           {
                             continue;
                           }
                           ++asked;
                           tree_->nearestKSearch(query, 1, index, distance);
                           matches[i] = index[0];
                           sqrDistances[i] = distance[0];
                         }
                         treeQueries.count.fetch_add(asked, std::memory_order_relaxed);
                       });

    correspondences.resize(count);
    std::size_t valid = 0;
    pcl::Correspondence corr;
    for (std::size_t i = 0; i < count; ++i)
    {
      if (sqrDistances[i] > max_dist_sqr)
      {
        continue;
      }
      corr.index_query = (*indices_)[i];
      corr.index_match = matches[i];
      corr.distance = sqrDistances[i];
      correspondences[valid++] = corr;
    }
    correspondences.resize(valid);
    deinitCompute();
  }

private:
  /// The exact search over what PCL's tree holds, or null where it cannot stand in for that
  /// tree: a tree the caller built (force_no_recompute), a KdTree subclass, a non-zero epsilon,
  /// or a point representation other than plain x, y, z.
  std::shared_ptr<ExactNearestSearch> buildExactSearch()
  {
    // A limit of this check: KdTree::setInputCloud resets the epsilon that getEpsilon reports
    // to 0 but keeps searching with one set before it. No caller of this class sets one.
    const KdTree* kdtree = tree_ && (typeid(*tree_) == typeid(KdTree) ||
                                     typeid(*tree_) == typeid(DeferredKdTree<PointT>))
                               ? tree_.get()
                               : nullptr;
    if (force_no_recompute_ || !kdtree || kdtree->getEpsilon() != 0.0f || !target_)
    {
      return nullptr;
    }
    const auto representation = kdtree->getPointRepresentation();
    if (!representation || !plainXyz(*representation))
    {
      return nullptr;
    }
    std::shared_ptr<ExactNearestSearch> search = std::move(adopted);
    adopted.reset();
    const std::size_t held = target_indices_ ? target_indices_->size() : target_->size();
    if (!search || !search->usable() || search->heldPoints() != held)
    {
      search = ExactNearestSearch::over(*target_, target_indices_.get());
    }
    return search->usable() ? search : nullptr;
  }

  using KdTree = pcl::search::KdTree<PointT>;

  /// A representation that vectorizes a point into exactly its x, y, z (no rescaling, no
  /// other fields), checked on a probe point.
  static bool plainXyz(const pcl::PointRepresentation<PointT>& representation)
  {
    if (representation.getNumberOfDimensions() != 3 ||
        !dynamic_cast<const pcl::DefaultPointRepresentation<PointT>*>(&representation))
    {
      return false;
    }
    PointT probe;
    probe.x = 1.5f;
    probe.y = -2.25f;
    probe.z = 3.125f;
    float out[3] = {0, 0, 0};
    representation.vectorize(probe, out);
    return out[0] == probe.x && out[1] == probe.y && out[2] == probe.z;
  }

  /// A count the blocks add to; a copy (clone) starts from zero.
  struct Counter
  {
    Counter() = default;
    Counter(const Counter&) {}
    Counter& operator=(const Counter&) { return *this; }
    std::atomic<std::size_t> count{0};
  };

  using Base::corr_name_;
  using Base::deinitCompute;
  using Base::fake_indices_;
  using Base::force_no_recompute_;
  using Base::indices_;
  using Base::initCompute;
  using Base::input_;
  using Base::target_;
  using Base::target_cloud_updated_;
  using Base::target_indices_;
  using Base::tree_;

  std::shared_ptr<IcpWorkers> pool;
  std::shared_ptr<ExactNearestSearch> exact;   // this object's own; clones build theirs
  std::shared_ptr<ExactNearestSearch> adopted; // handed over for the next target
  bool searchStale = false;                    // a clone, not yet built
  std::vector<ExactNearestSearch::Hint> hints; // per query slot, written by its block only
  Counter treeQueries;
};

using ParallelCorrespondenceEstimation = ParallelCorrespondenceEstimationFor<pcl::PointXYZ>;

} // namespace orvalign
