#pragma once

// The order in which to search a batch of points so that consecutive searches descend to the
// same nodes and triangles: along a Morton curve through a box. A random order over a surface
// of millions of triangles misses the caches on nearly every node; in curve order the previous
// search leaves the next one's path in cache, and its answer bounds the next one's distance.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvalign
{

/// Points `first` .. `first + count - 1` of `xyz` (x, y, z each), as offsets 0 .. count - 1 from
/// `first`, sorted along a Morton curve of 1024 cells per side through the box [lo, hi].
/// Points outside the box take the nearest cell, non-finite ones the first; points of one cell
/// keep their given order, so the order depends on the points alone.
void spatialOrder(const float* xyz, std::size_t first, std::size_t count, const float lo[3],
                  const float hi[3], std::vector<std::uint32_t>& order);

} // namespace orvalign
