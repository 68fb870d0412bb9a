#pragma once

#include <cstdint>
#include <vector>

/// Splits polygon faces into triangles that keep the face's winding.
namespace partfile::polygontriangulation
{

/// Reusable working memory of `triangulate`, one per thread.
struct Scratch
{
  std::vector<double> u, v;
  std::vector<std::uint32_t> previous, next;
};

/// Writes the n - 2 triangles of the face `ids` (n >= 3 vertex indices into the float xyz
/// triples `xyz`) to `out` as 3 (n - 2) indices taken from `ids`. A convex face (every turn the
/// same way around its Newell normal, collinear corners allowed) is split as a fan from its first
/// vertex; a non-convex one by ear clipping in the plane of its normal, up to `earClipLimit`
/// vertices, and as a fan beyond. Self-intersecting or degenerate faces still give n - 2
/// triangles: where no ear is found the next corner is cut anyway. The result depends only on
/// the arguments.
template <typename Id>
void triangulate(const std::uint32_t* ids, std::uint32_t n, const float* xyz,
                 std::uint32_t earClipLimit, Id* out, Scratch& scratch);

extern template void triangulate<std::int32_t>(const std::uint32_t*, std::uint32_t, const float*,
                                               std::uint32_t, std::int32_t*, Scratch&);
extern template void triangulate<std::uint32_t>(const std::uint32_t*, std::uint32_t, const float*,
                                                std::uint32_t, std::uint32_t*, Scratch&);
// long long: the 64-bit id of VTK cell arrays, another type than std::int64_t on LP64.
extern template void triangulate<long long>(const std::uint32_t*, std::uint32_t, const float*,
                                            std::uint32_t, long long*, Scratch&);
extern template void triangulate<std::int64_t>(const std::uint32_t*, std::uint32_t, const float*,
                                               std::uint32_t, std::int64_t*, Scratch&);

} // namespace partfile::polygontriangulation
