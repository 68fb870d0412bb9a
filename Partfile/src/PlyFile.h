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

/// How many leading bytes of a PLY file that begins with `prefix` parsePly can use: the exact
/// length when a complete binary header fixes it, `prefix.size()` when the prefix already
/// decides that the file is bad, else `unlimited`. Never throws.
std::uint64_t plyReadLimit(std::string_view prefix);

/// The row function of the reader table: the points of the open file.
PointSet readPlyPoints(InputFile& file, ReadContext& context);
/// The content check of the reader table: `head` plainly begins a PLY file.
bool looksLikePly(std::string_view head);
} // namespace partfile
