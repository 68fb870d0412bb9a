#include "TriangleBvh.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

namespace orvalign
{
namespace
{

constexpr int binCount = 16;
constexpr std::uint32_t maxLeafSize = 4;
constexpr int sahDepthLimit = 40;

struct Box
{
  float lo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                 std::numeric_limits<float>::infinity()};
  float hi[3] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                 -std::numeric_limits<float>::infinity()};

  void grow(const float* l, const float* h)
  {
    for (int a = 0; a < 3; ++a)
    {
      lo[a] = std::min(lo[a], l[a]);
      hi[a] = std::max(hi[a], h[a]);
    }
  }
  void grow(const Box& b) { grow(b.lo, b.hi); }
  double area() const
  {
    const double x = double(hi[0]) - lo[0], y = double(hi[1]) - lo[1], z = double(hi[2]) - lo[2];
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
    box.grow(prims[i].lo, prims[i].hi);
    const float c[3] = {centroid2(prims[i], 0), centroid2(prims[i], 1), centroid2(prims[i], 2)};
    centroids.grow(c, c);
  }
  return box;
}

void setBox(BvhNode& node, const Box& box)
{
  for (int a = 0; a < 3; ++a)
  {
    node.lo[a] = box.lo[a];
    node.hi[a] = box.hi[a];
  }
}

} // namespace

std::vector<BvhNode> buildBvh(std::vector<BvhPrimitive>& prims)
{
  const auto n = static_cast<std::uint32_t>(prims.size());
  std::vector<BvhNode> nodes;
  nodes.reserve(2 * std::size_t(n));
  nodes.push_back({});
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
    int axis = 0;
    float extent = -1;
    for (int a = 0; a < 3; ++a)
    {
      const float e = task.centroids.hi[a] - task.centroids.lo[a];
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
      const float origin = task.centroids.lo[axis];
      const float scale = float(binCount) * (1 - 1e-6f) / extent;
      auto binOf = [&](const BvhPrimitive& p)
      { return std::clamp(int((centroid2(p, axis) - origin) * scale), 0, binCount - 1); };
      for (std::uint32_t i = task.begin; i < task.end; ++i)
      {
        const int b = binOf(prims[i]);
        ++binSizes[b];
        bins[b].grow(prims[i].lo, prims[i].hi);
        const float c[3] = {centroid2(prims[i], 0), centroid2(prims[i], 1), centroid2(prims[i], 2)};
        binCentroids[b].grow(c, c);
      }
      // Cost of each split plane from the prefix and suffix unions of the bins.
      std::array<double, binCount> rightCost{};
      Box sweep;
      std::uint32_t sweepCount = 0;
      for (int b = binCount - 1; b > 0; --b)
      {
        sweep.grow(bins[b]);
        sweepCount += binSizes[b];
        rightCost[b] = sweepCount ? sweepCount * sweep.area() : 0;
      }
      sweep = Box();
      sweepCount = 0;
      int best = -1;
      double bestCost = std::numeric_limits<double>::infinity();
      for (int b = 1; b < binCount; ++b)
      {
        sweep.grow(bins[b - 1]);
        sweepCount += binSizes[b - 1];
        if (sweepCount == 0 || sweepCount == count)
        {
          continue;
        }
        const double cost = sweepCount * sweep.area() + rightCost[b];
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
        mid = static_cast<std::uint32_t>(
            std::partition(prims.begin() + task.begin, prims.begin() + task.end,
                           [&](const BvhPrimitive& p) { return binOf(p) < best; }) -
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
