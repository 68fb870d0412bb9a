/*
 * Collects the triangles of a mesh in one index array as its faces arrive. A polygon of n corners
 * reserves room for its n - 2 triangles at once and is split there, either immediately or, if the
 * vertices are still to come, in finish(). Triangles thus stay in the order of the faces. finish()
 * moves the array out, so it has to be the last call.
 */
#include "PlyTriangles.h"

#include "ReadContext.h"

#include <algorithm>
#include <string>

namespace partfile::ply
{
namespace
{

// As the OFF reader: ear clipping up to this many corners, a fan beyond.
constexpr std::uint32_t maxEarClippedVertices = 256;

std::string faceName(std::uint64_t face)
{
  return "face " + std::to_string(face);
}

} // namespace

Triangles::Triangles(const std::vector<float>& xyz, std::uint64_t vertexCount, std::size_t expected)
    : xyz(xyz), vertexCount(vertexCount)
{
  // Only makes room: `used` marks how much is filled, and finish() cuts the rest.
  out.resize(3 * expected);
}

void Triangles::outOfRange(std::int64_t value, std::uint64_t face, std::uint64_t line) const
{
  throw FormatError(faceName(face) + " names vertex " + std::to_string(value) + ", but there are " +
                        std::to_string(vertexCount) + " vertices",
                    line);
}

void Triangles::tooFew(std::uint64_t n, std::uint64_t face, std::uint64_t line)
{
  throw FormatError(faceName(face) + " has " + std::to_string(n) +
                        (n == 1 ? " vertex" : " vertices") + "; a face needs at least 3",
                    line);
}

void Triangles::grow(std::size_t k)
{
  // At least doubles, so that repeated growth stays cheap; an empty array starts with 3072 indices
  // for a single triangle.
  out.resize(std::max(used + k, 2 * out.size() + 3 * 1024));
}

void Triangles::addFace(const std::uint32_t* ids, std::size_t n, std::uint64_t face,
                        std::uint64_t line)
{
  if (n < 3)
  {
    tooFew(n, face, line);
  }
  if (n == 3)
  {
    add(ids[0], ids[1], ids[2]);
    return;
  }
  // Kept as an offset, since a later grow() may move the array and leave `place` dangling.
  const std::size_t at = used;
  std::uint32_t* place = room(3 * (n - 2));
  if (xyz.size() / 3 < vertexCount)
  {
    // The vertices come later: the polygon is split in finish(), where it takes this place.
    deferred.push_back({at, deferredIds.size(), std::uint32_t(n)});
    deferredIds.insert(deferredIds.end(), ids, ids + n);
    return;
  }
  polygontriangulation::triangulate(ids, std::uint32_t(n), xyz.data(), maxEarClippedVertices, place,
                                    scratch);
}

std::vector<std::uint32_t> Triangles::finish()
{
  for (const Deferred& d : deferred)
  {
    polygontriangulation::triangulate(deferredIds.data() + d.first, d.n, xyz.data(),
                                      maxEarClippedVertices, out.data() + d.at, scratch);
  }
  out.resize(used);
  out.shrink_to_fit();
  return std::move(out);
}

} // namespace partfile::ply
