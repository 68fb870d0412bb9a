#include "TriangleBvh.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvalign
{
namespace
{

constexpr int binCount = 16;
constexpr std::uint32_t maxLeafSize = 4;
constexpr int sahDepthLimit = 40;

// Four floats of which the first three are x, y, z. The build spends its time growing boxes, one
// vector instruction per corner here. min(a, acc) and max(a, acc) keep the scalar rule of
// std::min(acc, a) and std::max(acc, a) (acc unless a is strictly beyond it), so the boxes are
// the same bits either way.
#if defined(__SSE2__)
struct V4
{
  __m128 v;
};
inline V4 load(const float* p)
{
  return {_mm_loadu_ps(p)};
}
inline V4 splat(float x)
{
  return {_mm_set1_ps(x)};
}
inline V4 vmin(V4 a, V4 acc)
{
  return {_mm_min_ps(a.v, acc.v)};
}
inline V4 vmax(V4 a, V4 acc)
{
  return {_mm_max_ps(a.v, acc.v)};
}
// lo + hi with the fourth lane cleared first: hi's fourth lane is the triangle's index, whose
// bits as a float may be subnormal, which slows an addition down many times over.
inline V4 sumXyz(V4 lo, V4 hi)
{
  const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  return {_mm_add_ps(lo.v, _mm_and_ps(hi.v, xyz))};
}
inline void store(V4 a, float* out)
{
  _mm_storeu_ps(out, a.v);
}
#else
struct V4
{
  float v[4];
};
inline V4 load(const float* p)
{
  return {{p[0], p[1], p[2], p[3]}};
}
inline V4 splat(float x)
{
  return {{x, x, x, x}};
}
inline V4 vmin(V4 a, V4 acc)
{
  for (int k = 0; k < 4; ++k)
  {
    acc.v[k] = std::min(acc.v[k], a.v[k]);
  }
  return acc;
}
inline V4 vmax(V4 a, V4 acc)
{
  for (int k = 0; k < 4; ++k)
  {
    acc.v[k] = std::max(acc.v[k], a.v[k]);
  }
  return acc;
}
inline V4 sumXyz(V4 lo, V4 hi)
{
  return {{lo.v[0] + hi.v[0], lo.v[1] + hi.v[1], lo.v[2] + hi.v[2], 0}};
}
inline void store(V4 a, float* out)
{
  std::copy(a.v, a.v + 4, out);
}
#endif

struct Box
{
  V4 lo = splat(std::numeric_limits<float>::infinity());
  V4 hi = splat(-std::numeric_limits<float>::infinity());

  void grow(V4 l, V4 h)
  {
    lo = vmin(l, lo);
    hi = vmax(h, hi);
  }
  void grow(const Box& b) { grow(b.lo, b.hi); }
  void corners(float (&l)[4], float (&h)[4]) const
  {
    store(lo, l);
    store(hi, h);
  }
  double area() const
  {
    float l[4], h[4];
    corners(l, h);
    const double x = double(h[0]) - l[0], y = double(h[1]) - l[1], z = double(h[2]) - l[2];
    return x * y + y * z + z * x;
  }
};

// Centroids doubled (lo + hi): the same order as the centroids, one multiplication less.
inline float centroid2(const BvhPrimitive& p, int axis)
{
  return p.lo[axis] + p.hi[axis];
}

struct Task
{
  std::uint32_t node, begin, end;
  int depth;
  Box centroids; // of the doubled centroids
};

Box boundsOf(const std::vector<BvhPrimitive>& prims, std::uint32_t begin, std::uint32_t end,
             Box& centroids)
{
  Box box;
  centroids = Box();
  for (std::uint32_t i = begin; i < end; ++i)
  {
    const V4 l = load(prims[i].lo), h = load(prims[i].hi);
    box.grow(l, h);
    const V4 c = sumXyz(l, h);
    centroids.grow(c, c);
  }
  return box;
}

void setBox(BvhNode& node, const Box& box)
{
  float l[4], h[4];
  box.corners(l, h);
  for (int a = 0; a < 3; ++a)
  {
    node.lo[a] = l[a];
    node.hi[a] = h[a];
  }
}

} // namespace

BvhNodes buildBvh(std::vector<BvhPrimitive>& prims)
{
  const auto n = static_cast<std::uint32_t>(prims.size());
  BvhNodes nodes;
  nodes.reserve(2 * std::size_t(n) + 1);
  nodes.push_back({});
  nodes.push_back({}); // padding: the children pairs start at even indices
  std::vector<Task> tasks;
  tasks.reserve(2 * maxBvhDepth);
  {
    Task root{0, 0, n, 0, {}};
    setBox(nodes[0], boundsOf(prims, 0, n, root.centroids));
    tasks.push_back(root);
  }
  while (!tasks.empty())
  {
    const Task task = tasks.back();
    tasks.pop_back();
    const std::uint32_t count = task.end - task.begin;
    auto makeLeaf = [&]
    {
      nodes[task.node].first = task.begin;
      nodes[task.node].count = count;
    };
    if (count <= maxLeafSize)
    {
      makeLeaf();
      continue;
    }
    float centroidLo[4], centroidHi[4];
    task.centroids.corners(centroidLo, centroidHi);
    int axis = 0;
    float extent = -1;
    for (int a = 0; a < 3; ++a)
    {
      const float e = centroidHi[a] - centroidLo[a];
      if (e > extent)
      {
        extent = e;
        axis = a;
      }
    }

    std::uint32_t mid = task.begin;
    Box left, right, leftCentroids, rightCentroids;
    bool boxesKnown = false;
    if (extent > 0 && task.depth < sahDepthLimit)
    {
      std::array<Box, binCount> bins, binCentroids;
      std::array<std::uint32_t, binCount> binSizes{};
      const float origin = centroidLo[axis];
      const float scale = float(binCount) * (1 - 1e-6f) / extent;
      for (std::uint32_t i = task.begin; i < task.end; ++i)
      {
        const BvhPrimitive& p = prims[i];
        const int b = std::clamp(int((centroid2(p, axis) - origin) * scale), 0, binCount - 1);
        const V4 l = load(p.lo), h = load(p.hi);
        ++binSizes[b];
        bins[b].grow(l, h);
        const V4 c = sumXyz(l, h);
        binCentroids[b].grow(c, c);
      }
      // Cost of each split plane from the prefix and suffix unions of the bins. An empty bin
      // changes neither union, so its side's cost is the previous one's: most bins of the many
      // small nodes are empty.
      std::array<double, binCount> rightCost{};
      Box sweep;
      std::uint32_t sweepCount = 0;
      double sweepCost = 0;
      for (int b = binCount - 1; b > 0; --b)
      {
        if (binSizes[b])
        {
          sweep.grow(bins[b]);
          sweepCount += binSizes[b];
          sweepCost = sweepCount * sweep.area();
        }
        rightCost[b] = sweepCost;
      }
      sweep = Box();
      sweepCount = 0;
      sweepCost = 0;
      int best = -1;
      double bestCost = std::numeric_limits<double>::infinity();
      for (int b = 1; b < binCount; ++b)
      {
        if (binSizes[b - 1])
        {
          sweep.grow(bins[b - 1]);
          sweepCount += binSizes[b - 1];
          sweepCost = sweepCount * sweep.area();
        }
        if (sweepCount == 0 || sweepCount == count)
        {
          continue;
        }
        const double cost = sweepCost + rightCost[b];
        if (cost < bestCost)
        {
          bestCost = cost;
          best = b;
        }
      }
      if (best > 0)
      {
        for (int b = 0; b < binCount; ++b)
        {
          (b < best ? left : right).grow(bins[b]);
          (b < best ? leftCentroids : rightCentroids).grow(binCentroids[b]);
        }
        // The bin of a centroid never decreases with it, so the primitives of the bins below
        // `best` are exactly those whose centroid lies below the right side's lowest one: one
        // comparison per primitive instead of its bin.
        float rightLo[4], rightHi[4];
        rightCentroids.corners(rightLo, rightHi);
        const float threshold = rightLo[axis];
        mid = static_cast<std::uint32_t>(
            std::partition(prims.begin() + task.begin, prims.begin() + task.end,
                           [&](const BvhPrimitive& p) { return centroid2(p, axis) < threshold; }) -
            prims.begin());
        boxesKnown = true;
      }
    }
    if (!boxesKnown)
    {
      // Coincident centroids, or deep in a skewed tree: halve the count, along the widest axis.
      mid = task.begin + count / 2;
      std::nth_element(prims.begin() + task.begin, prims.begin() + mid, prims.begin() + task.end,
                       [&](const BvhPrimitive& a, const BvhPrimitive& b)
                       { return centroid2(a, axis) < centroid2(b, axis); });
      left = boundsOf(prims, task.begin, mid, leftCentroids);
      right = boundsOf(prims, mid, task.end, rightCentroids);
    }
    const auto child = static_cast<std::uint32_t>(nodes.size());
    nodes[task.node].first = child;
    nodes[task.node].count = 0;
    nodes.push_back({});
    nodes.push_back({});
    setBox(nodes[child], left);
    setBox(nodes[child + 1], right);
    tasks.push_back({child + 1, mid, task.end, task.depth + 1, rightCentroids});
    tasks.push_back({child, task.begin, mid, task.depth + 1, leftCentroids});
  }
  nodes.shrink_to_fit();
  return nodes;
}

} // namespace orvalign
