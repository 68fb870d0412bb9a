#pragma once

// An exact nearest-neighbour search over a fixed set of 3D points that gives PCL's FLANN k-d
// tree answer, index and squared distance bit for bit. A nanoflann tree with a tie window finds
// the nearest point whenever no other lies within a small relative margin of it; there two
// exact trees may legitimately pick different points (FLANN keeps the first its traversal
// meets, and prunes by rounded bounds), and a replica of FLANN's own tree, built and searched
// by FLANN's rules and float operations, decides instead, as PCL's tree would.
//
// Exact duplicates (points with equal x, y, z) are held once in the nanoflann tree. Which copy
// FLANN reports depends only on which side of the copies' coordinate the query lies on each axis
// (FLANN can split copies only at a cut through them, and keeps the first of equally near
// points), so the search asks the replica once per side of a group and remembers the answer: a
// query among thousands of copies costs one query among unique points.
//
// It reads x, y, z only, so it serves any PCL point type that has them.

#include <pcl/point_cloud.h>
#include <pcl/types.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvalign
{

class ExactNearestSearch
{
public:
  /// Builds over `xyz` (three floats per point); point i is reported as `ids[i]`. The sizes
  /// must agree (3 * ids.size() == xyz.size()); every coordinate must be finite.
  ExactNearestSearch(std::vector<float> xyz, std::vector<pcl::index_t> ids);
  ~ExactNearestSearch();
  ExactNearestSearch(const ExactNearestSearch&) = delete;
  ExactNearestSearch& operator=(const ExactNearestSearch&) = delete;

  /// Builds over the points PCL's k-d tree would hold for `cloud` with `indices` (null: every
  /// point): those with finite x, y, z, in that order, reported by their index in the cloud.
  template <typename PointT>
  static std::shared_ptr<ExactNearestSearch> over(const pcl::PointCloud<PointT>& cloud,
                                                  const pcl::Indices* indices)
  {
    std::vector<float> xyz;
    std::vector<pcl::index_t> ids;
    const std::size_t count = indices ? indices->size() : cloud.size();
    xyz.reserve(3 * count);
    ids.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
    {
      const pcl::index_t i = indices ? (*indices)[k] : static_cast<pcl::index_t>(k);
      const PointT& p = cloud[static_cast<std::size_t>(i)];
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      {
        continue;
      }
      xyz.insert(xyz.end(), {p.x, p.y, p.z});
      ids.push_back(i);
    }
    return std::make_shared<ExactNearestSearch>(std::move(xyz), std::move(ids));
  }

  /// False when the search answers nothing (no points, or coordinates so large that float
  /// squared distances could overflow); every query then goes to PCL's tree.
  bool usable() const { return tree != nullptr; }

  /// A guess at a query's nearest point, in the search's own numbering: the answer for the
  /// same query point in the previous ICP iteration. Any value is safe; a good one is fast.
  using Hint = std::uint32_t;
  static constexpr Hint noHint = ~Hint(0);

  /// The nearest point to (x, y, z): writes its id and the squared distance as FLANN computes
  /// it in float, ((0 + dx^2) + dy^2) + dz^2, and returns true; among equally near points the
  /// one PCL's tree reports (over the points in the order given to the constructor). Returns
  /// false, writing nothing, for a non-finite or huge query or an unusable search.
  ///
  /// With `hint`, the hinted point and its linked neighbours are tried first: when one of them
  /// is certain to be the nearest (the query is well inside their reach), no tree is searched
  /// at all. The hint is then updated to this query's answer. Thread-safe.
  bool nearest(float x, float y, float z, pcl::index_t& id, float& sqrDistance,
               Hint* hint = nullptr) const;

  /// The `k` nearest of the constructor's points to `query` (three floats), copies each
  /// counted, exactly as PCL's k-d tree reports them for the same points (KdTreeFLANN and
  /// FlannSearch, nearestKSearch): their ids and FLANN's float squared distances, nearest first
  /// and equally near ones in FLANN's order, bit for bit. Searched on the replica of FLANN's
  /// tree that settles near ties, so no second tree is built for such neighbourhoods. Returns
  /// how many it wrote (at most k, fewer where the search holds fewer); 0, with both lists
  /// emptied, for an unusable search or a query the search declines. Thread-safe.
  std::size_t nearestK(const float* query, std::size_t k, pcl::Indices& found,
                       std::vector<float>& sqrDistances) const;

  /// The points of the constructor's points within `radius` of `query` (float squared distance
  /// below the float of radius^2), as PCL's k-d tree with sorted results reports them
  /// (radiusSearch with max_nn = `maxCount`, 0: no limit): ids and squared distances, nearest
  /// first, bit for bit. Returns how many; 0 as nearestK does. Thread-safe.
  std::size_t within(const float* query, double radius, std::size_t maxCount, pcl::Indices& found,
                     std::vector<float>& sqrDistances) const;

  /// How many times a group of copies was resolved on the replica of FLANN's tree (at most
  /// eight per group, and a few more where threads race to the same side). For tests.
  std::size_t groupSideSearches() const;

  /// How many queries were near ties that the replica of FLANN's tree settled (another point
  /// within the tie margin of the nearest). For tests and benchmarks.
  std::size_t tieSearches() const;

  /// Finds the neighbours of points [begin, end) of the search's numbering (0 to size()), which
  /// hints use. Optional: a hinted point is otherwise linked on demand, the first time a query
  /// comes near enough to it for its neighbours to settle the query, by the querying thread.
  /// Safe to call from several threads, also while others query.
  void linkNeighbours(std::size_t begin, std::size_t end);

  /// How many points the search holds, copies each counted: those given to the constructor,
  /// or 0 for an unusable search.
  std::size_t heldPoints() const;

  /// How many distinct positions the search holds (copies counted once).
  std::size_t size() const { return ids.size(); }

private:
  struct Tree;
  /// Collapses exact copies in xyz and ids to their first, recording the groups.
  void collapseCopies();
  /// The answer for position `p`, the certain nearest: its id, or for a group of copies the one
  /// PCL's tree reports on the query's side.
  void answer(std::uint32_t p, const float* query, pcl::index_t& id, float& sqrDistance) const;

  std::vector<float> xyz;        // in tree order, so a leaf's points are contiguous
  std::vector<pcl::index_t> ids; // in the same order; a group's first copy
  // Groups of copies, only where the cloud has any: per position its group (noGroup when
  // single), each group's ids sorted (groupStart[g] to groupStart[g + 1] in groupIds), and per
  // group and side (bit k set: below the copies on axis k) the id PCL's tree reported, or -1.
  static constexpr std::uint32_t noGroup = ~std::uint32_t(0);
  std::vector<std::uint32_t> groupOf;
  std::vector<std::uint32_t> groupStart;
  std::vector<pcl::index_t> groupIds;
  std::unique_ptr<std::atomic<pcl::index_t>[]> sideAnswers;
  mutable std::atomic<std::size_t> sideSearches{0};
  mutable std::atomic<std::size_t> replicaSearches{0};
  /// Links point i, whose reach the caller has set to `linking`: writes its list, then its
  /// reach (published with release), which it returns.
  float linkPoint(std::size_t i) const;
  /// The reach of point p, linking it first when it is unlinked and a query at squared
  /// distance `sqrToQuery` from it is near enough to gain; negative when not linked.
  float reachOf(std::uint32_t p, float sqrToQuery) const;

  // Per point, its linked neighbours (the points nearest to it, itself usually among them) and
  // a lower bound on the distance (not squared) from it to every point not in that list; the
  // list is valid once reach is at least 0. Both are written by queries that link on demand.
  static constexpr float unlinked = -1.0f, linking = -2.0f;
  std::unique_ptr<std::uint32_t[]> neighbours;
  std::unique_ptr<std::atomic<float>[]> reach;
  float plausibleSqr = 0.0f; // hinted points this near a query are worth linking
  // Relative to the nearest's squared distance, how near another point makes a near tie: the
  // bound on both trees' rounding, from their depths (ExactNearestSearch.cpp).
  float tieMargin = 0.0f;
  std::unique_ptr<Tree> tree;
};

} // namespace orvalign
