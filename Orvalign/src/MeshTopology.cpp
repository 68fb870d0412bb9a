#include "MeshTopology.h"

#include "SurfaceData.h"

#include <algorithm>

namespace orvalign
{
namespace
{

struct HalfEdge
{
  std::uint32_t other; // the higher vertex of the edge
  std::uint32_t id;    // 3 * triangle + k
};

} // namespace

MeshEdges matchEdges(const std::uint32_t* tris, std::size_t triangleCount, std::size_t vertexCount)
{
  MeshEdges edges;
  const std::size_t halfEdges = 3 * triangleCount;
  edges.neighbours.assign(halfEdges, borderEdge);

  // Bucket the half-edges by their lower vertex (a counting sort), then pair them within each
  // bucket: linear in the mesh, with no hashing.
  std::vector<std::uint32_t> start(vertexCount + 1, 0);
  auto ends = [&](std::size_t h)
  {
    const std::uint32_t a = tris[h], b = tris[h - h % 3 + (h % 3 + 1) % 3];
    return std::pair<std::uint32_t, std::uint32_t>(std::min(a, b), std::max(a, b));
  };
  for (std::size_t h = 0; h < halfEdges; ++h)
  {
    ++start[ends(h).first + 1];
  }
  for (std::size_t v = 0; v < vertexCount; ++v)
  {
    start[v + 1] += start[v];
  }
  std::vector<HalfEdge> bucketed(halfEdges);
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t h = 0; h < halfEdges; ++h)
    {
      const auto [lo, hi] = ends(h);
      bucketed[fill[lo]++] = {hi, static_cast<std::uint32_t>(h)};
    }
  }
  for (std::size_t v = 0; v < vertexCount; ++v)
  {
    const auto first = bucketed.begin() + start[v], last = bucketed.begin() + start[v + 1];
    // Ordered by id within equal ends, so that the outcome does not depend on the bucketing.
    std::sort(first, last,
              [](const HalfEdge& a, const HalfEdge& b)
              { return a.other != b.other ? a.other < b.other : a.id < b.id; });
    for (auto group = first; group != last;)
    {
      auto groupEnd = group + 1;
      while (groupEnd != last && groupEnd->other == group->other)
      {
        ++groupEnd;
      }
      const auto size = groupEnd - group;
      if (size == 1)
      {
        ++edges.border;
      }
      else if (size == 2)
      {
        const std::uint32_t a = group[0].id, b = group[1].id;
        edges.neighbours[a] = b / 3;
        edges.neighbours[b] = a / 3;
        // A consistent pair runs along the edge in opposite directions.
        if (tris[a] == tris[b])
        {
          ++edges.inconsistent;
          edges.inconsistentTriangles.push_back(std::min(a, b) / 3);
        }
      }
      else
      {
        ++edges.nonManifold;
        for (auto e = group; e != groupEnd; ++e)
        {
          edges.neighbours[e->id] = nonManifoldEdge;
        }
      }
      group = groupEnd;
    }
  }
  return edges;
}

} // namespace orvalign
