#pragma once

#include "PlyHeader.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace partfile
{
class ReadContext;
}

/// The body of a PLY file after its header: the records of its elements, in ascii or binary.
namespace partfile::ply
{

/// What a read takes from the body.
enum class Take
{
  points,         ///< x, y, z and normals of the vertices; the elements after them are not read
  mesh,           ///< x, y, z of the vertices and the faces as triangles
  pointsInDouble, ///< as points, with x, y, z in double (Content::xyzDouble)
};

/// What a read took.
struct Content
{
  std::vector<float> xyz;        // empty for Take::pointsInDouble
  std::vector<double> xyzDouble; // Take::pointsInDouble only
  std::vector<float> normals;    // points only, where the vertices have nx, ny, nz
  std::vector<std::uint32_t> triangles;
};

/// The index of the last element that `take` needs to read.
std::size_t lastElementRead(const Header& header, Take take);
/// The index of the last element whose counts `take` checks against the bytes: the vertex
/// element for points, every element for a mesh.
std::size_t lastElementChecked(const Header& header, Take take);

/// Reads `body` (the bytes after the header) as `header` declares it, after checking its counts
/// (checkCountsFit). Calls `context->step()` as it goes, where a context is given. Throws
/// FormatError, and ReadFailure from the context on cancel.
Content readAsciiBody(const Header& header, std::string_view body, Take take, ReadContext* context);
Content readBinaryBody(const Header& header, std::string_view body, Take take,
                       ReadContext* context);

} // namespace partfile::ply
