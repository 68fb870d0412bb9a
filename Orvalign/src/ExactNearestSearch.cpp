// Built with -ffp-contract=off (Orvalign/CMakeLists.txt): the squared distance must round as
// FLANN's does, and a fused multiply-add would round differently.

#include "ExactNearestSearch.h"

#include <flann/util/result_set.h>
#include <nanoflann.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace orvalign
{
namespace
{

// Any other point closer than (1 + margin) times the nearest's squared distance makes the query
// a near tie. Both FLANN and nanoflann prune by a box distance they update in float at every
// level they descend (two roundings each, of at most twice the nearest's distance) and compute
// the box's squared cuts and the points' distances in float: per tree at most (2 * depth + 9)
// float epsilons relative. Outside twice the sum for both trees, both are certain to find the
// same unique nearest. The margin follows the trees' actual depths: a fixed one wide enough for
// any degenerate tree would send every far query of a large scan to the replica (1/8192 made
// 42% of the first iteration's queries at 10M points near ties).
float tieMarginFor(std::size_t depth)
{
  return float(2 * 2 * (2 * double(depth) + 9)) * std::numeric_limits<float>::epsilon();
}
// Squared distances below this are too close to float's subnormal range for relative rounding
// bounds to hold: another point that near counts as a tie.
constexpr float tieFloor = 1e-30f;
// With coordinates within +-1e18 no float squared distance (at most 3 * (2e18)^2) overflows,
// so no infinity or NaN enters either tree's pruning.
constexpr float maxCoordinate = 1e18f;

bool withinBound(float v)
{
  return std::abs(v) <= maxCoordinate;
} // false for NaN

/// FLANN's L2_Simple: result = 0, then result += diff * diff per dimension, in float.
inline float flannSquaredDistance(const float* a, const float* b)
{
  float result = 0.0f;
  for (int i = 0; i < 3; ++i)
  {
    const float diff = a[i] - b[i];
    result += diff * diff;
  }
  return result;
}

struct Points
{
  const std::vector<float>& xyz;
  std::size_t kdtree_get_point_count() const { return xyz.size() / 3; }
  float kdtree_get_pt(std::size_t i, std::size_t dim) const { return xyz[3 * i + dim]; }
  template <class Box> bool kdtree_get_bbox(Box&) const { return false; }
};

/// The metric of the tree: the same float sum as FLANN's.
struct FlannL2
{
  using ElementType = float;
  using DistanceType = float;
  const Points& points;
  explicit FlannL2(const Points& p) : points(p) {}
  float evalMetric(const float* a, std::uint32_t b, std::size_t) const
  {
    return flannSquaredDistance(a, points.xyz.data() + 3 * std::size_t(b));
  }
  float accum_dist(float a, float b, int) const { return (a - b) * (a - b); }
};

// Points linked per point (its own entry included). A hinted point's list covers the ball of
// radius `reach` around it; a query within reach of the hint (minus its nearest's distance) is
// answered from the list alone. 8 cover about 1.5 sample spacings on a scanned surface: as fast
// as 16 (300k points, 30 iterations: 4.21-4.33 s against 4.21-4.44 s) in half the memory.
constexpr std::size_t linked = 8;
// Reach is found with the float tree, whose rounding can leave out a point very slightly
// nearer than the last one it reports (by at most the tie margin, relative to the squared
// distance); shrunk by that and by this factor it is a lower bound.
constexpr double reachShrink = 1.0 - 1e-5;

/// Keeps the nearest point seen and the nearest distance of any other, and prunes everything
/// beyond the tie window of the current nearest: enough to tell a unique nearest from a tie
/// without finding the true second neighbour.
class TieWindow
{
public:
  explicit TieWindow(float margin) : margin(margin) {}
  float worstDist() const { return window; }
  /// Starts from a known point: the tree then prunes with its tie window from the first node.
  void seed(float dist, std::uint32_t index)
  {
    best = dist;
    bestIndex = index;
    window = best + std::max(best * margin, tieFloor);
  }
  /// Keeps only the nearest so far, as a seed for a search of the whole tree.
  void restart() { second = std::numeric_limits<float>::infinity(); }
  bool addPoint(float dist, std::uint32_t index)
  {
    if (index == bestIndex && dist == best)
    {
      return true; // the seed, met again in its leaf
    }
    if (dist < best)
    {
      second = std::min(second, best);
      best = dist;
      bestIndex = index;
      window = best + std::max(best * margin, tieFloor);
    }
    else
    {
      second = std::min(second, dist);
    }
    return true;
  }
  bool full() const { return true; }
  bool unique() const { return second >= window; }

  float margin;
  float best = std::numeric_limits<float>::infinity();
  float second = std::numeric_limits<float>::infinity();
  float window = std::numeric_limits<float>::infinity();
  std::uint32_t bestIndex = 0;
};

/// The bits of a coordinate with -0 taken as +0: the two compare equal, so to both trees points
/// differing only there are copies of one another.
std::uint32_t coordinateBits(float v)
{
  v += 0.0f;
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

std::uint64_t positionHash(const float* p)
{
  std::uint64_t h =
      (std::uint64_t(coordinateBits(p[0])) << 32 | coordinateBits(p[1])) * 0x9E3779B97F4A7C15ull;
  h ^= std::uint64_t(coordinateBits(p[2])) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

bool samePosition(const float* a, const float* b)
{
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

/// An open-addressing set of positions, by the index of their first point in `xyz`.
class PositionTable
{
public:
  explicit PositionTable(const std::vector<float>& xyz) : xyz(xyz)
  {
    std::size_t capacity = 16;
    while (capacity < xyz.size() / 2) // 1.5 to 3 slots per point
    {
      capacity *= 2;
    }
    slots.assign(capacity, empty);
  }
  /// The first point at point i's position, inserting i when it is the first.
  std::uint32_t firstAt(std::uint32_t i)
  {
    const float* p = xyz.data() + 3 * std::size_t(i);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t h = positionHash(p) & mask;; h = (h + 1) & mask)
    {
      if (slots[h] == empty)
      {
        slots[h] = i;
        return i;
      }
      if (samePosition(p, xyz.data() + 3 * std::size_t(slots[h])))
      {
        return slots[h];
      }
    }
  }

private:
  static constexpr std::uint32_t empty = ~std::uint32_t(0);
  const std::vector<float>& xyz;
  std::vector<std::uint32_t> slots;
};

/// FLANN's single k-d tree as PCL builds it (KDTreeSingleIndex, 15 points per leaf, over the
/// points in PCL's order), built by FLANN's own rules and searched with FLANN's own float
/// operations in FLANN's order: its answer is FLANN's bit for bit, also where points tie or
/// nearly tie and FLANN keeps the first it meets or prunes by a rounded bound. It settles the
/// queries the exact search cannot decide alone, without PCL's tree and its per-query costs.
class FlannReplica
{
public:
  /// Over `xyz` in PCL's order; point i is reported as `ids[i]`.
  FlannReplica(const std::vector<float>& xyz, const std::vector<pcl::index_t>& ids)
  {
    const auto count = static_cast<int>(ids.size());
    std::vector<int> vind(std::size_t(count), 0);
    for (int i = 0; i < count; ++i)
    {
      vind[std::size_t(i)] = i;
    }
    // computeBoundingBox
    Box bbox;
    for (int d = 0; d < 3; ++d)
    {
      bbox[d] = {xyz[std::size_t(d)], xyz[std::size_t(d)]};
    }
    for (int k = 1; k < count; ++k)
    {
      for (int d = 0; d < 3; ++d)
      {
        const float v = xyz[3 * std::size_t(k) + std::size_t(d)];
        if (v < bbox[d].low)
        {
          bbox[d].low = v;
        }
        if (v > bbox[d].high)
        {
          bbox[d].high = v;
        }
      }
    }
    rootBox = bbox;
    nodes.reserve(std::size_t(count) / 4 + 1);
    Builder builder{xyz, vind, nodes};
    builder.divide(0, count, bbox, 0);
    depth = builder.depth;
    data.resize(3 * std::size_t(count));
    for (int i = 0; i < count; ++i)
    {
      std::copy_n(xyz.begin() + 3 * std::ptrdiff_t(vind[std::size_t(i)]), 3,
                  data.begin() + 3 * std::ptrdiff_t(i));
    }
    order = std::move(vind);
    idsInOrder = ids;
  }

  /// Runs FLANN's search for `query` into one of FLANN's own result sets (KNNSimpleResultSet,
  /// KNNRadiusResultSet), which receive each point as FLANN numbers it: its place in PCL's
  /// order, the tie-break of their sorting. The caller maps those places with idOfPlace.
  template <typename Results> void search(const float* query, Results& results) const
  {
    float dists[3] = {0, 0, 0};
    const float distsq = initialDistances(query, dists);
    searchLevel(results, query, 0, distsq, dists);
  }

  /// The id of the point FLANN numbers `place` (its place in PCL's order).
  pcl::index_t idOfPlace(std::size_t place) const { return idsInOrder[place]; }

  /// How many points it holds, copies included.
  std::size_t size() const { return order.size(); }

  /// FLANN's nearest to `query` (k = 1, exact): its id and its squared distance.
  void nearest(const float* query, pcl::index_t& id, float& sqrDistance) const
  {
    float dists[3] = {0, 0, 0};
    const float distsq = initialDistances(query, dists);
    Result result;
    searchLevel(result, query, 0, distsq, dists);
    id = idsInOrder[std::size_t(order[std::size_t(result.index)])];
    sqrDistance = result.worst;
  }

private:
  struct Interval
  {
    float low, high;
  };
  using Box = std::array<Interval, 3>;
  struct Node
  {
    int left, right; // the node's points
    int child1 = -1; // -1: a leaf
    int child2 = -1;
    int divfeat = 0;
    float divlow = 0, divhigh = 0;
    bool copies = false; // every point of the node at one position
  };
  /// KNNSimpleResultSet with one slot: a point is kept only when strictly nearer.
  struct Result
  {
    float worst = std::numeric_limits<float>::max();
    int index = 0;
    float worstDist() const { return worst; }
    void addPoint(float dist, int i)
    {
      if (dist < worst)
      {
        worst = dist;
        index = i;
      }
    }
  };
  /// Leaf positions are handed on as they are.
  int placeOf(int i, const Result&) const { return i; }
  /// FLANN's result sets get FLANN's own numbering.
  template <typename Results> std::size_t placeOf(int i, const Results&) const
  {
    return std::size_t(order[std::size_t(i)]);
  }

  /// computeInitialDistances of FLANN's KDTreeSingleIndex.
  float initialDistances(const float* query, float* dists) const
  {
    float distsq = 0.0f;
    for (int d = 0; d < 3; ++d)
    {
      if (query[d] < rootBox[d].low)
      {
        dists[d] = (query[d] - rootBox[d].low) * (query[d] - rootBox[d].low);
        distsq += dists[d];
      }
      if (query[d] > rootBox[d].high)
      {
        dists[d] = (query[d] - rootBox[d].high) * (query[d] - rootBox[d].high);
        distsq += dists[d];
      }
    }
    return distsq;
  }

  /// divideTree, middleSplit, planeSplit and computeMinMax of FLANN's KDTreeSingleIndex.
  struct Builder
  {
    const std::vector<float>& xyz;
    std::vector<int>& vind;
    std::vector<Node>& nodes;
    std::size_t depth = 0; // of the deepest leaf, the root's being 0

    float at(int point, int d) const { return xyz[3 * std::size_t(point) + std::size_t(d)]; }
    bool samePoint(int a, int b) const
    {
      return at(a, 0) == at(b, 0) && at(a, 1) == at(b, 1) && at(a, 2) == at(b, 2);
    }

    int divide(int left, int right, Box& bbox, std::size_t level)
    {
      const int node = static_cast<int>(nodes.size());
      nodes.emplace_back();
      if (right - left <= leafMaxSize)
      {
        depth = std::max(depth, level);
        nodes[std::size_t(node)].left = left;
        nodes[std::size_t(node)].right = right;
        for (int d = 0; d < 3; ++d)
        {
          bbox[d] = {at(vind[std::size_t(left)], d), at(vind[std::size_t(left)], d)};
        }
        bool copies = true;
        for (int k = left + 1; k < right; ++k)
        {
          copies = copies && samePoint(vind[std::size_t(left)], vind[std::size_t(k)]);
          for (int d = 0; d < 3; ++d)
          {
            const float v = at(vind[std::size_t(k)], d);
            if (bbox[d].low > v)
            {
              bbox[d].low = v;
            }
            if (bbox[d].high < v)
            {
              bbox[d].high = v;
            }
          }
        }
        nodes[std::size_t(node)].copies = copies;
        return node;
      }
      int idx, cutfeat;
      float cutval;
      middleSplit(vind.data() + left, right - left, idx, cutfeat, cutval, bbox);
      Box leftBox(bbox);
      leftBox[cutfeat].high = cutval;
      const int child1 = divide(left, left + idx, leftBox, level + 1);
      Box rightBox(bbox);
      rightBox[cutfeat].low = cutval;
      const int child2 = divide(left + idx, right, rightBox, level + 1);
      Node& n = nodes[std::size_t(node)];
      n.divfeat = cutfeat;
      n.child1 = child1;
      n.child2 = child2;
      n.divlow = leftBox[cutfeat].high;
      n.divhigh = rightBox[cutfeat].low;
      n.left = left;
      n.right = right;
      n.copies = nodes[std::size_t(child1)].copies && nodes[std::size_t(child2)].copies &&
                 samePoint(vind[std::size_t(left)], vind[std::size_t(left + idx)]);
      for (int d = 0; d < 3; ++d)
      {
        bbox[d].low = std::min(leftBox[d].low, rightBox[d].low);
        bbox[d].high = std::max(leftBox[d].high, rightBox[d].high);
      }
      return node;
    }

    void minMax(const int* ind, int count, int dim, float& low, float& high) const
    {
      low = at(ind[0], dim);
      high = at(ind[0], dim);
      for (int i = 1; i < count; ++i)
      {
        const float v = at(ind[i], dim);
        if (v < low)
        {
          low = v;
        }
        if (v > high)
        {
          high = v;
        }
      }
    }

    void middleSplit(int* ind, int count, int& index, int& cutfeat, float& cutval,
                     const Box& bbox) const
    {
      float maxSpan = bbox[0].high - bbox[0].low;
      cutfeat = 0;
      cutval = (bbox[0].high + bbox[0].low) / 2;
      for (int d = 1; d < 3; ++d)
      {
        const float span = bbox[d].high - bbox[d].low;
        if (span > maxSpan)
        {
          maxSpan = span;
          cutfeat = d;
          cutval = (bbox[d].high + bbox[d].low) / 2;
        }
      }
      float low, high;
      minMax(ind, count, cutfeat, low, high);
      cutval = (low + high) / 2;
      maxSpan = high - low;
      const int k = cutfeat;
      for (int d = 0; d < 3; ++d)
      {
        if (d == k)
        {
          continue;
        }
        float span = bbox[d].high - bbox[d].low;
        if (span > maxSpan)
        {
          minMax(ind, count, d, low, high);
          span = high - low;
          if (span > maxSpan)
          {
            maxSpan = span;
            cutfeat = d;
            cutval = (low + high) / 2;
          }
        }
      }
      int lim1, lim2;
      planeSplit(ind, count, cutfeat, cutval, lim1, lim2);
      if (lim1 > count / 2)
      {
        index = lim1;
      }
      else if (lim2 < count / 2)
      {
        index = lim2;
      }
      else
      {
        index = count / 2;
      }
    }

    void planeSplit(int* ind, int count, int cutfeat, float cutval, int& lim1, int& lim2) const
    {
      int left = 0;
      int right = count - 1;
      for (;;)
      {
        while (left <= right && at(ind[left], cutfeat) < cutval)
        {
          ++left;
        }
        while (left <= right && at(ind[right], cutfeat) >= cutval)
        {
          --right;
        }
        if (left > right)
        {
          break;
        }
        std::swap(ind[left], ind[right]);
        ++left;
        --right;
      }
      lim1 = left;
      right = count - 1;
      for (;;)
      {
        while (left <= right && at(ind[left], cutfeat) <= cutval)
        {
          ++left;
        }
        while (left <= right && at(ind[right], cutfeat) > cutval)
        {
          --right;
        }
        if (left > right)
        {
          break;
        }
        std::swap(ind[left], ind[right]);
        ++left;
        --right;
      }
      lim2 = left;
    }
  };

  /// searchLevel over a node whose points are all copies of one, without visiting them all: they
  /// are equally near, so FLANN keeps the first its descent by the better child meets, if that
  /// is nearer than what it holds, and no later copy replaces it.
  void firstOfCopies(Result& result, const float* vec, const Node& copies) const
  {
    const float dist = flannSquaredDistance(vec, data.data() + 3 * std::size_t(copies.left));
    if (!(dist < result.worst))
    {
      return;
    }
    const Node* n = &copies;
    while (n->child1 >= 0)
    {
      const float val = vec[n->divfeat];
      const float diff1 = val - n->divlow;
      const float diff2 = val - n->divhigh;
      n = &nodes[std::size_t((diff1 + diff2) < 0 ? n->child1 : n->child2)];
    }
    result.worst = dist;
    result.index = n->left;
  }

  /// searchLevel of FLANN's KDTreeSingleIndex, with eps = 0 (an error factor of 1). FLANN
  /// offers a leaf's point only when nearer than the worst distance at the leaf's start, and
  /// each result set compares again with its current worst: offering every point is the same.
  template <typename Results>
  void searchLevel(Results& result, const float* vec, int node, float mindistsq, float* dists) const
  {
    const Node& n = nodes[std::size_t(node)];
    if (n.child1 < 0)
    {
      for (int i = n.left; i < n.right; ++i)
      {
        const float dist = flannSquaredDistance(vec, data.data() + 3 * std::size_t(i));
        if (dist < result.worstDist())
        {
          result.addPoint(dist, placeOf(i, result));
        }
      }
      return;
    }
    // Only the one-slot search may stop at the first copy; k-nearest and radius result sets
    // keep every copy.
    if constexpr (std::is_same_v<Results, Result>)
    {
      if (n.copies)
      {
        firstOfCopies(result, vec, n);
        return;
      }
    }
    const int idx = n.divfeat;
    const float val = vec[idx];
    const float diff1 = val - n.divlow;
    const float diff2 = val - n.divhigh;
    int bestChild, otherChild;
    float cutDist;
    if ((diff1 + diff2) < 0)
    {
      bestChild = n.child1;
      otherChild = n.child2;
      cutDist = (val - n.divhigh) * (val - n.divhigh);
    }
    else
    {
      bestChild = n.child2;
      otherChild = n.child1;
      cutDist = (val - n.divlow) * (val - n.divlow);
    }
    searchLevel(result, vec, bestChild, mindistsq, dists);
    const float dst = dists[idx];
    mindistsq = mindistsq + cutDist - dst;
    dists[idx] = cutDist;
    if (mindistsq * 1.0f <= result.worstDist())
    {
      searchLevel(result, vec, otherChild, mindistsq, dists);
    }
    dists[idx] = dst;
  }

public:
  std::size_t depth = 0; // of the deepest leaf

private:
  static constexpr int leafMaxSize = 15; // PCL's KdTreeFLANN
  Box rootBox;
  std::vector<Node> nodes;
  std::vector<float> data;              // in leaf order
  std::vector<int> order;               // per leaf position, its place in PCL's order
  std::vector<pcl::index_t> idsInOrder; // per place in PCL's order
};

// FLANN's trees use 15 points per leaf; 16 is about as fast here as 24 and faster than 4
// (registration_bench --search: 2.95x, 2.96x and 2.19x PCL's search for far queries).
constexpr std::size_t leafSize = 16;

/// The depth of the deepest leaf of a nanoflann tree, the root's being 0.
template <typename Node> std::size_t depthOf(const Node* root)
{
  std::size_t deepest = 0;
  std::vector<std::pair<const Node*, std::size_t>> pending;
  if (root)
  {
    pending.emplace_back(root, 0);
  }
  while (!pending.empty())
  {
    const auto [node, level] = pending.back();
    pending.pop_back();
    if (!node->child1 && !node->child2)
    {
      deepest = std::max(deepest, level);
      continue;
    }
    for (const Node* child : {node->child1, node->child2})
    {
      if (child)
      {
        pending.emplace_back(child, level + 1);
      }
    }
  }
  return deepest;
}

} // namespace

struct ExactNearestSearch::Tree
{
  using Index = nanoflann::KDTreeSingleIndexAdaptor<FlannL2, Points, 3, std::uint32_t>;
  Tree(const std::vector<float>& xyz, FlannReplica replica)
      : points{xyz}, index(3, points, nanoflann::KDTreeSingleIndexAdaptorParams(leafSize)),
        flann(std::move(replica))
  {
  }
  Points points;
  Index index;
  FlannReplica flann; // settles what the tie window cannot
};

ExactNearestSearch::ExactNearestSearch(std::vector<float> coordinates,
                                       std::vector<pcl::index_t> pointIds)
    : xyz(std::move(coordinates)), ids(std::move(pointIds))
{
  if (ids.empty() || xyz.size() != 3 * ids.size() ||
      ids.size() > std::size_t(std::numeric_limits<int>::max()) ||
      !std::all_of(xyz.begin(), xyz.end(), withinBound))
  {
    return;
  }
  FlannReplica flann(xyz, ids); // over every point, in the given (PCL's) order
  collapseCopies();
  tree = std::make_unique<Tree>(xyz, std::move(flann));
  tieMargin = tieMarginFor(std::max(tree->flann.depth, depthOf(tree->index.root_node)));
  // Lay the points out in the tree's order, so a leaf reads contiguous memory and the tree's
  // index array becomes the identity.
  std::vector<std::uint32_t>& order = tree->index.vAcc;
  std::vector<float> sortedXyz(xyz.size());
  std::vector<pcl::index_t> sortedIds(ids.size());
  for (std::size_t i = 0; i < order.size(); ++i)
  {
    std::copy_n(xyz.begin() + 3 * std::ptrdiff_t(order[i]), 3,
                sortedXyz.begin() + 3 * std::ptrdiff_t(i));
    sortedIds[i] = ids[order[i]];
  }
  if (!groupOf.empty())
  {
    std::vector<std::uint32_t> sortedGroups(groupOf.size());
    for (std::size_t i = 0; i < order.size(); ++i)
    {
      sortedGroups[i] = groupOf[order[i]];
    }
    groupOf.swap(sortedGroups);
  }
  for (std::size_t i = 0; i < order.size(); ++i)
  {
    order[i] = static_cast<std::uint32_t>(i);
  }
  // Copied into the same buffer: the tree's adaptor refers to it.
  std::copy(sortedXyz.begin(), sortedXyz.end(), xyz.begin());
  ids.swap(sortedIds);

  // Left uninitialised: the pages of points never linked are never touched, so a registration
  // that stays far from convergence does not hold this memory.
  neighbours.reset(new std::uint32_t[linked * ids.size()]);
  reach.reset(new std::atomic<float>[ids.size()]);
  for (std::size_t i = 0; i < ids.size(); ++i)
  {
    reach[i].store(unlinked, std::memory_order_relaxed);
  }
  // A sample of the cloud, linked now, says how near a query must be to a hinted point for its
  // list to settle the query (within about half the reach, the typical case); only such
  // queries link their hint on demand. 1M points, 5 iterations: 0.30M links instead of 0.88M.
  constexpr std::size_t samples = 256;
  const std::size_t sampled = std::min(samples, ids.size());
  double reachSum = 0.0;
  for (std::size_t k = 0; k < sampled; ++k)
  {
    const std::size_t i = k * ids.size() / sampled;
    reach[i].store(linking, std::memory_order_relaxed);
    reachSum += double(linkPoint(i));
  }
  const double typicalReach = reachSum / double(sampled);
  plausibleSqr = std::isfinite(typicalReach) ? float(0.5 * typicalReach * typicalReach)
                                             : std::numeric_limits<float>::infinity();
}

void ExactNearestSearch::collapseCopies()
{
  const auto count = static_cast<std::uint32_t>(ids.size());
  PositionTable positions(xyz);
  bool copies = false;
  for (std::uint32_t i = 0; i < count; ++i)
  {
    copies = positions.firstAt(i) != i || copies;
  }
  if (!copies)
  {
    return;
  }
  // Per point its group, by the group's first point; then each group's ids, in groupIds.
  std::vector<std::uint32_t> group(count, noGroup);
  std::vector<bool> isCopy(count, false); // not its position's first point
  std::uint32_t groups = 0;
  for (std::uint32_t i = 0; i < count; ++i)
  {
    const std::uint32_t first = positions.firstAt(i);
    isCopy[i] = first != i;
    if (first != i && group[first] == noGroup)
    {
      group[first] = groups++;
    }
  }
  groupStart.assign(std::size_t(groups) + 1, 0);
  for (std::uint32_t i = 0; i < count; ++i)
  {
    const std::uint32_t g = group[positions.firstAt(i)];
    if (g != noGroup)
    {
      ++groupStart[g + 1];
    }
  }
  for (std::uint32_t g = 0; g < groups; ++g)
  {
    groupStart[g + 1] += groupStart[g];
  }
  groupIds.resize(groupStart[groups]);
  std::vector<std::uint32_t> fill(groupStart.begin(), groupStart.end() - 1);
  for (std::uint32_t i = 0; i < count; ++i)
  {
    const std::uint32_t g = group[positions.firstAt(i)];
    if (g != noGroup)
    {
      groupIds[fill[g]++] = ids[i];
    }
  }
  for (std::uint32_t g = 0; g < groups; ++g)
  {
    std::sort(groupIds.begin() + groupStart[g], groupIds.begin() + groupStart[g + 1]);
  }
  // Keep each position's first point, in order (the table no longer applies once moved).
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < count; ++i)
  {
    if (!isCopy[i])
    {
      std::copy_n(xyz.begin() + 3 * std::ptrdiff_t(i), 3, xyz.begin() + 3 * std::ptrdiff_t(kept));
      ids[kept] = ids[i];
      group[kept] = group[i];
      ++kept;
    }
  }
  xyz.resize(3 * std::size_t(kept));
  xyz.shrink_to_fit();
  ids.resize(kept);
  ids.shrink_to_fit();
  group.resize(kept);
  group.shrink_to_fit();
  groupOf.swap(group);
  sideAnswers = std::make_unique<std::atomic<pcl::index_t>[]>(8 * std::size_t(groups));
  for (std::size_t k = 0; k < 8 * std::size_t(groups); ++k)
  {
    sideAnswers[k].store(-1, std::memory_order_relaxed);
  }
}

void ExactNearestSearch::linkNeighbours(std::size_t begin, std::size_t end)
{
  if (!tree)
  {
    return;
  }
  end = std::min(end, ids.size());
  for (std::size_t i = begin; i < end; ++i)
  {
    float expected = unlinked;
    if (reach[i].compare_exchange_strong(expected, linking, std::memory_order_acquire))
    {
      linkPoint(i);
    }
  }
}

float ExactNearestSearch::linkPoint(std::size_t i) const
{
  std::uint32_t* list = neighbours.get() + linked * i;
  float sqr[linked];
  nanoflann::KNNResultSet<float, std::uint32_t> nearestOnes(linked);
  nearestOnes.init(list, sqr);
  tree->index.findNeighbors(nearestOnes, xyz.data() + 3 * i, nanoflann::SearchParams());
  const std::size_t found = nearestOnes.size();
  // Fewer than asked: the list holds every point, nothing lies beyond it.
  std::fill(list + found, list + linked, static_cast<std::uint32_t>(i));
  const float value =
      found < linked
          ? std::numeric_limits<float>::infinity()
          : static_cast<float>(std::sqrt(double(sqr[linked - 1]) * (1.0 - double(tieMargin))) *
                               reachShrink);
  reach[i].store(value, std::memory_order_release); // publishes the list
  return value;
}

float ExactNearestSearch::reachOf(std::uint32_t p, float sqrToQuery) const
{
  const float known = reach[p].load(std::memory_order_acquire);
  if (known != unlinked || !(sqrToQuery < plausibleSqr))
  {
    return known; // linked, being linked by another thread (negative), or not worth it
  }
  float expected = unlinked;
  if (!reach[p].compare_exchange_strong(expected, linking, std::memory_order_acquire))
  {
    return expected;
  }
  return linkPoint(p);
}

ExactNearestSearch::~ExactNearestSearch() = default;

void ExactNearestSearch::answer(std::uint32_t p, const float* query, pcl::index_t& id,
                                float& sqrDistance) const
{
  const float* at = xyz.data() + 3 * std::size_t(p);
  const std::uint32_t g = groupOf.empty() ? noGroup : groupOf[p];
  if (g == noGroup)
  {
    id = ids[p];
    // The tree's distance is already this sum; recomputed here from the stored point so the
    // value handed on is FLANN's by construction, whatever the tree did on the way.
    sqrDistance = flannSquaredDistance(query, at);
    return;
  }
  // FLANN splits copies only at a cut through them and goes first to the upper side when the
  // query is not below the cut: the copy it meets first depends on these three bits alone.
  const unsigned side = unsigned(query[0] < at[0]) | unsigned(query[1] < at[1]) << 1 |
                        unsigned(query[2] < at[2]) << 2;
  std::atomic<pcl::index_t>& known = sideAnswers[8 * std::size_t(g) + side];
  const pcl::index_t remembered = known.load(std::memory_order_relaxed);
  if (remembered >= 0)
  {
    id = remembered;
    sqrDistance = flannSquaredDistance(query, at);
    return;
  }
  sideSearches.fetch_add(1, std::memory_order_relaxed);
  tree->flann.nearest(query, id, sqrDistance);
  // A copy, as it must be with the group certainly nearest; anything else is still FLANN's
  // answer for this query but not taken for the side's.
  if (std::binary_search(groupIds.begin() + groupStart[g], groupIds.begin() + groupStart[g + 1],
                         id))
  {
    known.store(id, std::memory_order_relaxed);
  }
}

bool ExactNearestSearch::nearest(float x, float y, float z, pcl::index_t& id, float& sqrDistance,
                                 Hint* hint) const
{
  if (!tree || !withinBound(x) || !withinBound(y) || !withinBound(z))
  {
    return false;
  }
  const float query[3] = {x, y, z};
  TieWindow result(tieMargin);
  if (hint && *hint < ids.size())
  {
    // The nearest among the hint's list is FLANN's answer when it is unique with margin within
    // the list and every point outside the list, at least reach - d from the query, lies beyond
    // its tie window.
    const std::uint32_t p = *hint;
    const float* hinted = xyz.data() + 3 * std::size_t(p);
    const float seedSqr = flannSquaredDistance(query, hinted);
    result.seed(seedSqr, p);
    // Beyond its reach from the hinted point the query cannot be settled by the list: far
    // queries (ICP's first iterations) go straight to the tree.
    const float r = reachOf(p, seedSqr);
    if (r >= 0 && double(r) * double(r) > double(seedSqr))
    {
      const std::uint32_t* list = neighbours.get() + linked * std::size_t(p);
      for (std::size_t k = 0; k < linked; ++k)
      {
        if (list[k] != result.bestIndex)
        {
          result.addPoint(flannSquaredDistance(query, xyz.data() + 3 * std::size_t(list[k])),
                          list[k]);
        }
      }
      const double dx = double(x) - hinted[0], dy = double(y) - hinted[1],
                   dz = double(z) - hinted[2];
      const double outside = double(r) - std::sqrt(dx * dx + dy * dy + dz * dz);
      if (result.unique() && outside > 0 &&
          outside * outside >= double(result.worstDist()) * (1.0 + double(tieMargin)))
      {
        *hint = result.bestIndex;
        answer(result.bestIndex, query, id, sqrDistance);
        return true;
      }
    }
    result.restart(); // keep the nearest so far as the seed, forget the rest
  }
  tree->index.findNeighbors(result, query, nanoflann::SearchParams());
  if (hint)
  {
    *hint = result.bestIndex;
  }
  if (result.unique())
  {
    answer(result.bestIndex, query, id, sqrDistance);
  }
  else
  {
    // A tie or near tie: FLANN's own search decides, on the replica of its tree.
    replicaSearches.fetch_add(1, std::memory_order_relaxed);
    tree->flann.nearest(query, id, sqrDistance);
  }
  return true;
}

namespace
{

/// A FLANN result set's answers, nearest first, with FLANN's numbering mapped to ids.
template <typename Results>
std::size_t copyOut(Results& results, std::size_t limit, const FlannReplica& replica,
                    pcl::Indices& found, std::vector<float>& sqrDistances)
{
  const std::size_t n = std::min(results.size(), limit);
  std::vector<std::size_t> places(n);
  sqrDistances.resize(n);
  if (n > 0)
  {
    results.copy(places.data(), sqrDistances.data(), n, true);
  }
  found.resize(n);
  for (std::size_t i = 0; i < n; ++i)
  {
    found[i] = replica.idOfPlace(places[i]);
  }
  return n;
}

bool declines(const float* query)
{
  return !withinBound(query[0]) || !withinBound(query[1]) || !withinBound(query[2]);
}

} // namespace

std::size_t ExactNearestSearch::nearestK(const float* query, std::size_t k, pcl::Indices& found,
                                         std::vector<float>& sqrDistances) const
{
  found.clear();
  sqrDistances.clear();
  const std::size_t wanted = std::min(k, tree ? tree->flann.size() : 0);
  if (wanted == 0 || declines(query))
  {
    return 0;
  }
  // FLANN's own choice of result set for a k-nearest search.
  if (wanted > 250)
  {
    flann::KNNResultSet2<float> results(wanted);
    tree->flann.search(query, results);
    return copyOut(results, wanted, tree->flann, found, sqrDistances);
  }
  flann::KNNSimpleResultSet<float> results(wanted);
  tree->flann.search(query, results);
  return copyOut(results, wanted, tree->flann, found, sqrDistances);
}

std::size_t ExactNearestSearch::within(const float* query, double radius, std::size_t maxCount,
                                       pcl::Indices& found, std::vector<float>& sqrDistances) const
{
  found.clear();
  sqrDistances.clear();
  const std::size_t total = tree ? tree->flann.size() : 0;
  if (total == 0 || declines(query))
  {
    return 0;
  }
  const auto sqrRadius = static_cast<float>(radius * radius);
  if (maxCount == 0 || maxCount >= total)
  {
    flann::RadiusResultSet<float> results(sqrRadius);
    tree->flann.search(query, results);
    return copyOut(results, total, tree->flann, found, sqrDistances);
  }
  flann::KNNRadiusResultSet<float> results(sqrRadius, maxCount);
  tree->flann.search(query, results);
  return copyOut(results, maxCount, tree->flann, found, sqrDistances);
}

std::size_t ExactNearestSearch::heldPoints() const
{
  return tree ? tree->flann.size() : 0;
}

std::size_t ExactNearestSearch::tieSearches() const
{
  return replicaSearches.load(std::memory_order_relaxed);
}

std::size_t ExactNearestSearch::groupSideSearches() const
{
  return sideSearches.load(std::memory_order_relaxed);
}

} // namespace orvalign
