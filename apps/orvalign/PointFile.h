#pragma once

#include <stdexcept>
#include <string>
#include <vector>

/// A point file that cannot be used. The message starts with the file's name (and the line, for
/// a fault on one line of text) and says what is wrong, in one short line.
struct PointFileError : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

/// Reads the points of a point file, chosen by suffix:
/// - .xyz/.txt: x y z per line, separated by blanks or a comma; further columns, blank lines
///   and # comments are ignored;
/// - .pcd: DATA ascii, binary or binary_compressed, with fields x y z of TYPE F (SIZE 4 or 8);
///   other fields are skipped;
/// - .ply: format ascii, binary_little_endian or binary_big_endian, vertex properties x y z of
///   type float or double; other properties and elements are skipped.
/// Doubles are rounded to float. Points that are not finite are returned as they are.
///
/// Every count in a header is checked against the bytes that follow it before anything is
/// allocated, so memory stays within a small multiple of the file's size (about 60 bytes per
/// point read, plus the file itself while it is parsed; binary_compressed data at most 88 times
/// its compressed size). A line longer than 1 MiB, a file without points, and more than 256 MiB
/// from a file that is not a regular file (a pipe, a device) are errors.
///
/// Throws PointFileError for every failure, exhausted memory included, and nothing else.
std::vector<std::vector<float>> readPointFile(const std::string& path);
