#pragma once

// What the point-file readers share: their limits, their error, and the line and number scanning
// of the text parts of the formats. Every function works on bytes held in memory and never reads
// outside the view it is given.

#include "ReadContext.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

/// One line of a text as LineReader::nextLine finds it.
struct TextLine
{
  /// The line's bytes, without its line feed and a carriage return before that.
  const char* begin = nullptr;
  const char* end = nullptr;
  /// False for the text's last line when no line feed ends it: the line may go on in bytes that
  /// are not there yet.
  bool terminated = false;
  /// Longer than the reader's limit (its carriage return counted, its line feed not).
  bool tooLong = false;
};

/// The lines of a text in order, without their line feed and trailing carriage return.
class LineReader
{
public:
  /// A reader from byte `offset` of `text` on (its end when `offset` is beyond it).
  explicit LineReader(std::string_view text, std::size_t offset = 0)
      : LineReader(text, offset, maxLineLength)
  {
  }
  /// A reader whose lines may be up to `maxLength` bytes (ReadOptions::maxLineLength).
  LineReader(std::string_view text, std::size_t offset, std::size_t maxLength)
      : first(text.data()), at(first + std::min(offset, text.size())), last(first + text.size()),
        limit(maxLength)
  {
  }
  /// A reader over the bytes [begin, end), for a reader of a buffer or of a chunk of one; lines
  /// longer than `maxLength` bytes are marked, not refused.
  LineReader(const char* begin, const char* end, std::size_t maxLength)
      : first(begin), at(begin), last(end), limit(maxLength)
  {
  }

  /// The next line; false at the end of the text. Throws FormatError for a line longer than
  /// the reader's limit (maxLineLength unless given).
  bool next(std::string_view& line);
  /// The next line, whatever its length, and how it ends; false at the end of the text. Never
  /// throws and never reads outside the text, so that a parser on worker threads, which must
  /// not throw, and a parser of a buffer that holds part of a file (whose last line may be cut)
  /// decide for themselves what a long or an unterminated line means. Counts the line as next
  /// does; after it, offset() is past the line and its line feed.
  bool nextLine(TextLine& line) noexcept
  {
    if (at == last)
    {
      return false;
    }
    const char* lineFeed = static_cast<const char*>(std::memchr(at, '\n', std::size_t(last - at)));
    line.begin = at;
    line.end = lineFeed ? lineFeed : last;
    line.terminated = lineFeed != nullptr;
    line.tooLong = std::size_t(line.end - at) > limit;
    at = lineFeed ? lineFeed + 1 : last;
    ++number;
    if (line.end != line.begin && line.end[-1] == '\r')
    {
      --line.end;
    }
    return true;
  }
  /// Goes on with `more`, the text that follows the previous one, for a reader fed piece by
  /// piece: line numbers count on. A line must not be split between the two texts.
  void continueWith(std::string_view more)
  {
    first = at = more.data();
    last = first + more.size();
  }
  /// 1-based number of the line last returned, counted from the reader's start.
  std::size_t lineNumber() const { return number; }
  /// Offset of the byte after the last line returned (after its line feed).
  std::size_t offset() const { return std::size_t(at - first); }

private:
  const char* first; // the text's first byte
  const char* at;    // the next line's first byte
  const char* last;  // past the text's last byte
  std::size_t number = 0;
  std::size_t limit;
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

/// What a scan at the start of a span found.
enum class Scanned
{
  number,    ///< a number of the type's range; `value` holds it
  none,      ///< no number starts there; `value` and `next` are untouched
  outOfRange ///< a number beyond the type's range; `next` is set, `value` untouched
};

/// The real number that starts at `p`, in [p, end), as std::from_chars reads it in
/// chars_format::general (decimal or exponent notation, "inf", "infinity", "nan"), after an
/// optional '+' that no second sign follows. Nothing is skipped before it. Sets `next` to the
/// byte after its characters. Reads nothing at or beyond `end`; free of the process's locale.
/// The one real-number scanner of the readers: the whole-token, stream-like and strtod-like
/// forms are built on it.
Scanned scanNumber(const char* p, const char* end, float& value, const char*& next);
Scanned scanNumber(const char* p, const char* end, double& value, const char*& next);
/// The decimal count that starts at `p`: an optional '+', then digits; above `max` it is out of
/// range. Sets `next` past the digits.
Scanned scanCount(const char* p, const char* end, std::uint64_t max, std::uint64_t& value,
                  const char*& next);
/// The signed decimal integer that starts at `p`: an optional '+', an optional '-', digits,
/// within the range of std::int64_t. Sets `next` past the digits.
Scanned scanInteger(const char* p, const char* end, std::int64_t& value, const char*& next);

/// A whole token as a float or double: scanNumber's numbers that fill the token. Out of range of
/// the type is not a number.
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
/// A whole token as scanInteger reads it.
bool parseInteger(std::string_view token, std::int64_t& value);

/// A double as the nearest float, infinite beyond float's range (a plain conversion would be
/// undefined there).
float narrow(double value);

namespace textscanning
{
// The scanners' common cases, inline for the readers' loops; the rest goes to from_chars.

inline bool isDigit(char c)
{
  return unsigned(c - '0') < 10u;
}

// Up to 19 digits at `p`, without overflow; false when more digits follow (or none come).
inline bool shortDigits(const char*& p, const char* end, std::uint64_t& value)
{
  const char* q = p;
  std::uint64_t v = 0;
  while (q != end && isDigit(*q) && q - p < 19)
  {
    v = 10 * v + unsigned(*q - '0');
    ++q;
  }
  if (q == p || (q != end && isDigit(*q)))
  {
    return false;
  }
  p = q;
  value = v;
  return true;
}

constexpr double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// "[-]digits[.digits]" without an exponent, of a mantissa below 2^53 and at most 22 decimals:
// both operands of one division are exact doubles, so the quotient is the correctly rounded
// double, the number from_chars gives. False for anything else, with nothing set.
inline bool plainDecimal(const char* p, const char* end, double& value, const char*& next)
{
  const char* q = p;
  const bool negative = q != end && *q == '-';
  q += negative ? 1 : 0;
  const char* digits = q;
  std::uint64_t mantissa = 0;
  while (q != end && isDigit(*q))
  {
    mantissa = 10 * mantissa + unsigned(*q - '0');
    ++q;
  }
  std::ptrdiff_t count = q - digits;
  std::ptrdiff_t decimals = 0;
  if (q != end && *q == '.')
  {
    const char* fraction = ++q;
    while (q != end && isDigit(*q))
    {
      mantissa = 10 * mantissa + unsigned(*q - '0');
      ++q;
    }
    decimals = q - fraction;
    count += decimals;
  }
  // Beyond 19 digits the mantissa may have wrapped; an exponent is from_chars' to read.
  if (count == 0 || count > 19 || decimals > 22 || mantissa > (std::uint64_t(1) << 53) ||
      (q != end && (*q == 'e' || *q == 'E')))
  {
    return false;
  }
  const double magnitude = double(mantissa) / powersOfTen[decimals];
  value = negative ? -magnitude : magnitude;
  next = q;
  return true;
}

Scanned scanNumberSlow(const char* p, const char* end, float& value, const char*& next);
Scanned scanNumberSlow(const char* p, const char* end, double& value, const char*& next);
Scanned scanCountSlow(const char* p, const char* end, std::uint64_t max, std::uint64_t& value,
                      const char*& next);
} // namespace textscanning

inline Scanned scanNumber(const char* p, const char* end, double& value, const char*& next)
{
  if (textscanning::plainDecimal(p, end, value, next))
  {
    return Scanned::number;
  }
  return textscanning::scanNumberSlow(p, end, value, next);
}

inline Scanned scanNumber(const char* p, const char* end, float& value, const char*& next)
{
  double wide = 0;
  const char* after = nullptr;
  if (textscanning::plainDecimal(p, end, wide, after))
  {
    // The double is within half its unit of the number; rounded again to float it is the
    // correctly rounded float unless it is exactly halfway between two floats (the number may
    // lie off the midpoint), which only the exact conversion decides.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &wide, sizeof bits);
    constexpr std::uint64_t belowFloat = (std::uint64_t(1) << 29) - 1;
    if ((bits & belowFloat) != (std::uint64_t(1) << 28))
    {
      value = static_cast<float>(wide);
      next = after;
      return Scanned::number;
    }
  }
  return textscanning::scanNumberSlow(p, end, value, next);
}

inline Scanned scanCount(const char* p, const char* end, std::uint64_t max, std::uint64_t& value,
                         const char*& next)
{
  const char* q = p != end && *p == '+' ? p + 1 : p;
  std::uint64_t parsed = 0;
  if (!textscanning::shortDigits(q, end, parsed))
  {
    return textscanning::scanCountSlow(p, end, max, value, next);
  }
  next = q;
  if (parsed > max)
  {
    return Scanned::outOfRange;
  }
  value = parsed;
  return Scanned::number;
}

} // namespace partfile
