#pragma once

#include <Partfile/Partfile.h>

#include "TextScanning.h"

#include <string_view>

namespace partfile
{
class InputFile;
class ReadContext;

/// Reads the vertex x, y, z of a PLY file (format ascii, binary_little_endian or
/// binary_big_endian 1.0; x, y, z of type float or double; further vertex properties, list
/// properties included, skipped; elements before the vertex element skipped, elements after it
/// ignored). Every count is checked against the bytes after the header before anything is
/// allocated. A file without vertices is an error. Throws FormatError.
Coordinates parsePly(std::string_view bytes);

/// The points of a PLY file as parsePly reads them, with their normals where the vertex element
/// has nx, ny and nz (float or double, once each). `context`, where given, is stepped as the
/// body is read (progress, cancel). With `inDouble` the coordinates go into
/// PointSet::xyzDouble (binary float widened, double as it is, text as its nearest double)
/// and `xyz` stays empty. Throws FormatError, and ReadFailure on cancel.
PointSet parsePlyPoints(std::string_view bytes, ReadContext* context = nullptr,
                        bool inDouble = false);

/// The mesh of a PLY file: the vertices as parsePly reads them, and the faces of the element
/// "face" from its integer list vertex_indices (or vertex_index), any count and index type,
/// polygons split into triangles that keep their winding. Other properties, lists and elements
/// are skipped by their declared layout; a file without a face element is a mesh without
/// triangles. Refused: a header whose counts do not fit the bytes after it (before anything is
/// allocated), a face of fewer than three vertices, an index outside the vertices (with the line
/// in ascii, the face's number in binary). Throws FormatError, and ReadFailure on cancel.
Mesh parsePlyMesh(std::string_view bytes, ReadContext* context = nullptr);

/// How many leading bytes of a PLY file that begins with `prefix` parsePly can use: the exact
/// length when a complete binary header fixes it, `prefix.size()` when the prefix already
/// decides that the file is bad, else `unlimited`. Never throws.
std::uint64_t plyReadLimit(std::string_view prefix);
/// The same for parsePlyMesh.
std::uint64_t plyMeshReadLimit(std::string_view prefix);

/// The row functions of the reader table: the points, or the mesh, of the open file.
PointSet readPlyPoints(InputFile& file, ReadContext& context);
Mesh readPlyMesh(InputFile& file, ReadContext& context);
/// The content check of the reader table: `head` plainly begins a PLY file.
bool looksLikePly(std::string_view head);
} // namespace partfile
