/*
 * Turns bytes held in memory into lines, tokens and numbers, and holds the out-of-line half of the
 * scanners whose quick cases are inline in the header. A line goes through nextToken to a token,
 * and the parse functions accept a token when a scan consumes it to its last byte. The scans
 * report where they stopped through a pointer, so callers can also read several numbers from one
 * span. Apart from a reader's position and the cached C locale, no state outlives a call.
 */
#include "TextScanning.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include <locale.h>

namespace partfile
{
namespace
{

// Line feed is left out because lines are cut at it beforehand; scanStrtod, which may run across
// lines, adds it itself. Carriage return counts, so a stray one does not stick to a token.
bool isBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// What from_chars' answer means to a scanner; `next` is set unless it read nothing.
Scanned scanned(const char* after, std::errc ec, const char*& next)
{
  // Out of range still means that a number was recognised: for "1e999 7" the caller gets `next` at
  // the blank and can go on from there.
  if (ec != std::errc() && ec != std::errc::result_out_of_range)
  {
    return Scanned::none;
  }
  next = after;
  return ec == std::errc() ? Scanned::number : Scanned::outOfRange;
}

template <typename Real>
Scanned fromChars(const char* p, const char* end, Real& value, const char*& next)
{
  // from_chars takes no '+'; a second sign after one is no number.
  if (p != end && *p == '+')
  {
    ++p;
    if (p != end && (*p == '+' || *p == '-'))
    {
      return Scanned::none;
    }
  }
  const auto [after, ec] = std::from_chars(p, end, value, std::chars_format::general);
  return scanned(after, ec, next);
}

// Parses into a local so that `value` keeps its old content on failure. "1.5x" scans as 1.5 but
// stops at the 'x', short of `last`, and is refused; so are an empty token and "1e999".
template <typename Real> bool wholeNumber(std::string_view token, Real& value)
{
  const char* last = token.data() + token.size();
  const char* next = nullptr;
  Real parsed = 0;
  if (scanNumber(token.data(), last, parsed, next) != Scanned::number || next != last)
  {
    return false;
  }
  value = parsed;
  return true;
}

} // namespace

// Makes file bytes printable, one character per byte: control bytes and those from 0x7f up become
// '?'. With a cap of 3, "ab", a tab and "cd" give "ab?...", so the result can be three characters
// longer than `cap`.
std::string excerpt(std::string_view text, std::size_t cap)
{
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < cap; ++i)
  {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += c >= 0x20 && c < 0x7f ? char(c) : '?';
  }
  if (text.size() > cap)
  {
    out += "...";
  }
  return out;
}

// The throwing form of nextLine, which has already counted the line, so `number` in the error is
// that of the overlong line itself.
bool LineReader::next(std::string_view& line)
{
  TextLine found;
  if (!nextLine(found))
  {
    return false;
  }
  if (found.tooLong)
  {
    // Only whole multiples of 2^20 are shown in MiB, since the shift would round others down:
    // 1572864 stays "1572864 bytes" instead of becoming "1 MiB".
    const bool mebibytes = limit >= (std::size_t(1) << 20) && limit % (std::size_t(1) << 20) == 0;
    throw FormatError("line longer than " + (mebibytes ? std::to_string(limit >> 20) + " MiB"
                                                       : std::to_string(limit) + " bytes"),
                      number);
  }
  line = std::string_view(found.begin, std::size_t(found.end - found.begin));
  return true;
}

bool hasOverlongLine(std::string_view text)
{
  LineReader lines(text.data(), text.data() + text.size(), maxLineLength);
  TextLine line;
  while (lines.nextLine(line))
  {
    if (line.tooLong)
    {
      return true;
    }
  }
  return false;
}

// `token` is a view into the same bytes as `rest`, valid as long as they are. When only blanks
// remain, `rest` is emptied and `token` keeps its previous value.
bool nextToken(std::string_view& rest, std::string_view& token)
{
  std::size_t b = 0;
  while (b < rest.size() && isBlank(rest[b]))
  {
    ++b;
  }
  if (b == rest.size())
  {
    rest = {};
    return false;
  }
  std::size_t e = b;
  while (e < rest.size() && !isBlank(rest[e]))
  {
    ++e;
  }
  token = rest.substr(b, e - b);
  rest.remove_prefix(e);
  return true;
}

std::vector<std::string_view> tokens(std::string_view line)
{
  std::vector<std::string_view> out;
  std::string_view token;
  while (nextToken(line, token))
  {
    out.push_back(token);
  }
  return out;
}

Scanned textscanning::scanNumberSlow(const char* p, const char* end, float& value,
                                     const char*& next)
{
  return fromChars(p, end, value, next);
}

Scanned textscanning::scanNumberSlow(const char* p, const char* end, double& value,
                                     const char*& next)
{
  return fromChars(p, end, value, next);
}

// Reached when scanCount finds no digits or more than 19 of them. Leading zeros make a long count
// legitimate: twenty digits ending in 5 after zeros still give 5. A '-' is refused because
// from_chars takes none for an unsigned type.
Scanned textscanning::scanCountSlow(const char* p, const char* end, std::uint64_t max,
                                    std::uint64_t& value, const char*& next)
{
  if (p != end && *p == '+')
  {
    ++p;
  }
  std::uint64_t parsed = 0;
  const auto [after, ec] = std::from_chars(p, end, parsed);
  if (ec == std::errc::result_out_of_range)
  {
    next = after;
    return Scanned::outOfRange;
  }
  if (ec != std::errc() || after == p)
  {
    return Scanned::none;
  }
  next = after;
  // `next` is already past the digits here, so a count above `max` can be stepped over, while
  // `value` stays untouched.
  if (parsed > max)
  {
    return Scanned::outOfRange;
  }
  value = parsed;
  return Scanned::number;
}

Scanned scanInteger(const char* p, const char* end, std::int64_t& value, const char*& next)
{
  if (p != end && *p == '+')
  {
    ++p;
  }
  // from_chars takes the '-' itself and nothing else before the digits.
  const auto [after, ec] = std::from_chars(p, end, value);
  return scanned(after, ec, next);
}

bool parseNumber(std::string_view token, float& value)
{
  return wholeNumber(token, value);
}

bool parseNumber(std::string_view token, double& value)
{
  return wholeNumber(token, value);
}

// Tries the fast scanner first and leaves to strtod_l what that cannot settle. `p` moves only on
// success.
bool scanStrtod(const char*& p, const char* end, double& value)
{
  auto isSpace = [](char c) { return isBlank(c) || c == '\n'; };
  const char* start = p;
  while (start != end && isSpace(*start))
  {
    ++start;
  }
  const char* q = start;
  const bool negative = q != end && *q == '-';
  if (q != end && (*q == '+' || *q == '-'))
  {
    ++q;
  }
  // Has to be found before the decimal scan, which would read "0x1p3" as 0 and stop at the 'x'.
  const bool hex = end - q >= 2 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X');
  if (!hex)
  {
    if (q != end && (*q == '+' || *q == '-'))
    {
      return false; // from_chars would take the second sign
    }
    // The common case, correctly rounded as strtod is.
    const char* next = nullptr;
    const Scanned scanned = scanNumber(q, end, value, next);
    if (scanned == Scanned::number)
    {
      // The sign was stepped over before the scan, so it is put back here; negating also turns the
      // 0 of "-0" into -0.
      value = negative ? -value : value;
      p = next;
      return true;
    }
    if (scanned == Scanned::none)
    {
      return false;
    }
  }
  // Hexadecimal, and what lies beyond double's range: strtod itself in the C locale, on a copy
  // that ends at the next blank, where strtod would stop anyway.
  static const locale_t classic = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
  if (classic == locale_t(0))
  {
    return false;
  }
  const char* stop = q;
  while (stop != end && !isSpace(*stop))
  {
    ++stop;
  }
  // strtod_l needs a terminating zero, which the scanned span need not have. The copy starts at
  // the sign, so the sign is not applied a second time.
  const std::string copy(start, stop);
  char* after = nullptr;
  const double parsed = strtod_l(copy.c_str(), &after, classic);
  if (after == copy.c_str())
  {
    return false;
  }
  value = parsed;
  // Carries the stopping place in the copy over to the original bytes. For "0xg" only the "0" is
  // converted, and `p` ends at the 'x'.
  p = start + (after - copy.c_str());
  return true;
}

bool parseCount(std::string_view token, std::uint64_t max, std::uint64_t& value)
{
  const char* last = token.data() + token.size();
  const char* next = nullptr;
  std::uint64_t parsed = 0;
  if (scanCount(token.data(), last, max, parsed, next) != Scanned::number || next != last)
  {
    return false;
  }
  value = parsed;
  return true;
}

bool parseInteger(std::string_view token, std::int64_t& value)
{
  const char* last = token.data() + token.size();
  const char* next = nullptr;
  std::int64_t parsed = 0;
  if (scanInteger(token.data(), last, parsed, next) != Scanned::number || next != last)
  {
    return false;
  }
  value = parsed;
  return true;
}

float narrow(double value)
{
  constexpr double top = std::numeric_limits<float>::max();
  // A NaN fails both comparisons and reaches the plain conversion below, which keeps it a NaN.
  if (value > top || value < -top)
  {
    // Doubles between float's largest value and the next power of two still round to it.
    const double limit = 0x1.ffffffp127; // halfway to 2^128
    // The halfway value itself is excluded: a tie rounds to the even neighbour, which is 2^128 and
    // so infinity.
    if (std::fabs(value) < limit)
    {
      return value > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    }
    return value > 0 ? std::numeric_limits<float>::infinity()
                     : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

} // namespace partfile
