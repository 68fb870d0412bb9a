#pragma once

#include "PolygonTriangulation.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace partfile::ply
{

/// The triangles of a mesh read as its faces come: every index checked below the vertex count,
/// faces of fewer than three vertices refused, polygons split as OFF's are (their winding kept).
/// Faces may come before the vertices: their polygons are split once the vertices are there
/// (finish()).
class Triangles
{
public:
  /// `xyz` is the vertex array that the read fills (its size is read in finish()); `expected`
  /// the triangles to make room for at first, a bound the caller has checked against the bytes.
  Triangles(const std::vector<float>& xyz, std::uint64_t vertexCount, std::size_t expected);

  /// The index `value` of face `face` (0-based), checked below the vertex count; `line` is the
  /// file's line for an ascii body, 0 for binary. Throws FormatError.
  std::uint32_t index(std::int64_t value, std::uint64_t face, std::uint64_t line) const
  {
    if (value < 0 || std::uint64_t(value) >= vertexCount)
    {
      outOfRange(value, face, line);
    }
    return std::uint32_t(value);
  }

  /// A triangle of checked indices.
  void add(std::uint32_t a, std::uint32_t b, std::uint32_t c)
  {
    std::uint32_t* out = room(3);
    out[0] = a;
    out[1] = b;
    out[2] = c;
  }

  /// A face of `n` checked indices. Throws FormatError for fewer than three.
  void addFace(const std::uint32_t* ids, std::size_t n, std::uint64_t face, std::uint64_t line);

  /// Throws FormatError: face `face` has `n` vertices, fewer than three.
  [[noreturn]] static void tooFew(std::uint64_t n, std::uint64_t face, std::uint64_t line);

  /// Splits the polygons that came before the vertices and hands over the triangles.
  std::vector<std::uint32_t> finish();

private:
  [[noreturn]] void outOfRange(std::int64_t value, std::uint64_t face, std::uint64_t line) const;

  std::uint32_t* room(std::size_t k)
  {
    if (used + k > out.size())
    {
      grow(k);
    }
    std::uint32_t* at = out.data() + used;
    used += k;
    return at;
  }
  void grow(std::size_t k);

  struct Deferred
  {
    std::size_t at;    // its first triangle in `out`
    std::size_t first; // its indices in `deferredIds`
    std::uint32_t n;
  };

  const std::vector<float>& xyz;
  std::uint64_t vertexCount;
  std::vector<std::uint32_t> out;
  std::size_t used = 0;
  std::vector<Deferred> deferred;
  std::vector<std::uint32_t> deferredIds;
  polygontriangulation::Scratch scratch;
};

} // namespace partfile::ply
