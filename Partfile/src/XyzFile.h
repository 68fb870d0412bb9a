#pragma once

#include <Partfile/Partfile.h>

#include "TextScanning.h"

#include <string_view>

namespace partfile
{
class InputFile;
class ReadContext;

/// Reads a text of points, one a line as x y z separated by blanks or a comma; further columns
/// are ignored, and so are blank lines and lines starting with '#'. A text without points is an
/// error. Throws FormatError with the line number.
Coordinates parseXyz(std::string_view bytes);
/// parseXyz with progress and cancel through `context` (null: none), once per line.
Coordinates parseXyzPoints(std::string_view bytes, ReadContext* context);
/// parseXyzPoints into float or double: each coordinate the nearest `Real` of its text, so
/// that float and double reads round once each.
template <typename Real> std::vector<Real> parseXyzAs(std::string_view bytes, ReadContext* context);

/// How many leading bytes of a point text that begins with `prefix` parseXyz can use:
/// `prefix.size()` once a line in it is too long, else `unlimited`. Never throws.
std::uint64_t xyzReadLimit(std::string_view prefix);

/// The row function of the reader table: the points of the open file.
PointSet readXyzPoints(InputFile& file, ReadContext& context);
} // namespace partfile
