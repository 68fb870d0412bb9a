#pragma once

#include <Partfile/Partfile.h>

#include "TextScanning.h"

#include <string_view>

namespace partfile
{
class InputFile;
class ReadContext;

/// binary_compressed data may expand to at most this many times its compressed size. LZF itself
/// can reach 88; real point data, NaN-padded organised clouds included, stays far below.
constexpr std::uint64_t maxPcdExpansion = 32;

/// Reads the x, y, z fields of a PCD file (DATA ascii, binary or binary_compressed; x, y, z of
/// TYPE F, SIZE 4 or 8, COUNT 1; other fields skipped). The header is checked in full, and its
/// counts against the bytes that follow it, before anything is allocated for the points. A file
/// without points is an error. Throws FormatError.
Coordinates parsePcd(std::string_view bytes);
/// parsePcd with progress and cancel through `context` (null: none), once per ASCII line.
Coordinates parsePcdPoints(std::string_view bytes, ReadContext* context);
/// parsePcdPoints into float or double. Into double, ascii values are the nearest double of
/// their text and binary float fields are widened; into float, as parsePcdPoints.
template <typename Real> std::vector<Real> parsePcdAs(std::string_view bytes, ReadContext* context);

/// How many leading bytes of a PCD file that begins with `prefix` parsePcd can use: the exact
/// length once a binary header is complete, `prefix.size()` when the prefix already decides
/// that the file is bad (a header fault, a line too long), else `unlimited`. Never throws.
std::uint64_t pcdReadLimit(std::string_view prefix);

/// The row function of the reader table: the points of the open file.
PointSet readPcdPoints(InputFile& file, ReadContext& context);
/// The content check of the reader table: `head` plainly begins a PCD file.
bool looksLikePcd(std::string_view head);
} // namespace partfile
