#pragma once

// The edges of a triangle mesh: which triangle lies across each edge, and the edges that are
// open, shared by more than two triangles, or run the same way in both of their triangles.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvalign
{

struct MeshEdges
{
  /// 3 per triangle: the triangle across edge k (vertex k to k + 1), borderEdge or
  /// nonManifoldEdge.
  std::vector<std::uint32_t> neighbours;
  std::size_t border = 0, nonManifold = 0, inconsistent = 0;
  /// The triangles on an inconsistent edge (the lower of each pair), in no particular order.
  std::vector<std::uint32_t> inconsistentTriangles;
};

/// Matches the edges of `triangleCount` triangles (3 indices each, all below vertexCount) by
/// their vertex indices.
MeshEdges matchEdges(const std::uint32_t* triangles, std::size_t triangleCount,
                     std::size_t vertexCount);

} // namespace orvalign
