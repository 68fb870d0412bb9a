#pragma once

// What the point-file readers share: their limits, their error, and the line and number scanning
// of the text parts of the formats. Every function works on bytes held in memory and never reads
// outside the view it is given.

#include "ReadContext.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace partfile
{

/// A longer line rejects the file: no line of a point file needs more than a few hundred bytes,
/// and a file without line feeds (/dev/zero) must not be taken in as one line.
constexpr std::size_t maxLineLength = std::size_t(1) << 20;
/// A file that is not a regular file (a pipe, a device) has no size to check a header against;
/// more than this many bytes from one rejects it.
constexpr std::uint64_t maxStreamBytes = std::uint64_t(256) << 20;
/// "Read as much as the file holds."
constexpr std::uint64_t unlimited = ~std::uint64_t(0);

/// Points read from a file: x, y, z of each point in file order, as float.
using Coordinates = std::vector<float>;

/// The index of the one entry of `entries` (each with a `name`) called `name`. Throws
/// FormatError "<kind> <name> appears twice" for a second one and `missing` for none.
template <typename Entries>
std::size_t uniqueIndex(const Entries& entries, const char* name, const std::string& kind,
                        const std::string& missing)
{
  std::size_t found = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i)
  {
    if (entries[i].name == name)
    {
      if (found != entries.size())
      {
        throw FormatError(kind + " " + name + " appears twice");
      }
      found = i;
    }
  }
  if (found == entries.size())
  {
    throw FormatError(missing);
  }
  return found;
}

/// The lines of a text in order, without their line feed and trailing carriage return.
class LineReader
{
public:
  explicit LineReader(std::string_view text, std::size_t offset = 0) : text(text), pos(offset) {}
  /// A reader whose lines may be up to `maxLength` bytes (ReadOptions::maxLineLength).
  LineReader(std::string_view text, std::size_t offset, std::size_t maxLength)
      : text(text), pos(offset), limit(maxLength)
  {
  }

  /// The next line; false at the end of the text. Throws FormatError for a line longer than
  /// the reader's limit (maxLineLength unless given).
  bool next(std::string_view& line);
  /// Goes on with `more`, the text that follows the previous one, for a reader fed piece by
  /// piece: line numbers count on. A line must not be split between the two texts.
  void continueWith(std::string_view more)
  {
    text = more;
    pos = 0;
  }
  /// 1-based number of the line last returned, counted from the reader's start.
  std::size_t lineNumber() const { return number; }
  /// Offset of the byte after the last line returned (after its line feed).
  std::size_t offset() const { return pos; }

private:
  std::string_view text;
  std::size_t pos;
  std::size_t number = 0;
  std::size_t limit = maxLineLength;
};

/// True when a line that the text ends with, unterminated, is already longer than
/// maxLineLength, or any terminated line is: the check a loader makes on a prefix.
bool hasOverlongLine(std::string_view text);

/// The first step of a format's read limit for the loader: reads the header at the start of
/// `prefix` with `readHeader(prefix, false, header)`. True when the header is complete. False
/// with `limit` set otherwise: the prefix's size when the header is already wrong or a line is
/// too long (more bytes cannot help), `unlimited` while the header may still end.
template <typename Header, typename ReadHeader>
bool headerOrLimit(std::string_view prefix, Header& header, ReadHeader readHeader,
                   std::uint64_t& limit)
{
  try
  {
    if (readHeader(prefix, false, header))
    {
      return true;
    }
    limit = hasOverlongLine(prefix) ? prefix.size() : unlimited;
  }
  catch (const FormatError&)
  {
    limit = prefix.size();
  }
  catch (const std::bad_alloc&)
  {
    limit = prefix.size();
  }
  return false;
}

/// Takes the next blank-separated token (blanks: space, tab, CR, VT, FF) off `rest`; false when
/// only blanks remain.
bool nextToken(std::string_view& rest, std::string_view& token);
/// All tokens of a line.
std::vector<std::string_view> tokens(std::string_view line);

/// A whole token as a float or double: decimal or exponent notation with an optional sign,
/// "nan" and "inf". Out of range of the type is not a number.
bool parseNumber(std::string_view token, float& value);
bool parseNumber(std::string_view token, double& value);
/// The number at the start of [p, end) exactly as C's strtod reads it in the C locale: blanks
/// and line ends before it skipped, an optional sign, decimal or exponent notation, hexadecimal
/// after "0x" ("0x1p3" is 8), "inf", "infinity" and "nan"; beyond double's range +-inf, below it
/// 0 or a subnormal. Moves `p` past the number; false (nothing moved) where strtod converts
/// nothing. Reads nothing at or beyond `end`, and is free of the process's locale.
bool scanStrtod(const char*& p, const char* end, double& value);
/// A whole token as a decimal count with an optional '+', no larger than `max`.
bool parseCount(std::string_view token, std::uint64_t max, std::uint64_t& value);

/// A double as the nearest float, infinite beyond float's range (a plain conversion would be
/// undefined there).
float narrow(double value);

} // namespace partfile
