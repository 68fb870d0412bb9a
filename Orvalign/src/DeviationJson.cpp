// The statistics and the histogram as JSON, written by hand: the library has no JSON
// dependency, and the two objects are flat.

#include <Orvalign/Deviation.h>

#include <charconv>
#include <cmath>
#include <new>
#include <string>

namespace orvalign
{
namespace
{

// std::to_chars, not printf: a host's locale (Qt sets the user's) must not turn the decimal point
// into a comma.

/// 17 significant digits read back to the same double; JSON has no NaN or infinity.
std::string number(double value)
{
  if (!std::isfinite(value))
  {
    return "null";
  }
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17);
  return std::string(text, end.ptr);
}

/// The shortest decimal that reads back to `value`, for a key a person reads ("99.9", not
/// "99.900000000000006").
std::string shortest(double value)
{
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

/// The library's sentences hold no control bytes, but quotes and backslashes are escaped all the
/// same.
std::string quoted(const std::string& text)
{
  std::string out = "\"";
  for (const char c : text)
  {
    if (c == '"' || c == '\\')
    {
      out += '\\';
    }
    if (static_cast<unsigned char>(c) >= 0x20)
    {
      out += c;
    }
  }
  return out + "\"";
}

std::string field(const char* name, const std::string& value, bool first = false)
{
  return std::string(first ? "" : ", ") + "\"" + name + "\": " + value;
}

std::string field(const char* name, std::size_t value)
{
  return field(name, std::to_string(value));
}

} // namespace

std::string toJson(const DeviationStats& s)
{
  try
  {
    std::string out = "{" + field("count", std::to_string(s.count), true);
    out += field("below", s.below) + field("inside", s.inside) + field("above", s.above);
    out += field("fractionBelow", number(s.fractionBelow)) +
           field("fractionInside", number(s.fractionInside)) +
           field("fractionAbove", number(s.fractionAbove));
    out += field("min", number(s.min)) + field("max", number(s.max)) +
           field("mean", number(s.mean)) + field("rms", number(s.rms)) +
           field("stddev", number(s.stddev));
    out += ", \"percentiles\": {";
    for (std::size_t i = 0; i < s.percentiles.size(); ++i)
    {
      const double value = i < s.percentileValues.size() ? s.percentileValues[i] : std::nan("");
      out += (i ? ", \"" : "\"") + shortest(s.percentiles[i]) + "\": " + number(value);
    }
    out += "}";
    if (!s.error.empty())
    {
      out += field("error", quoted(s.error));
    }
    return out + "}";
  }
  catch (const std::bad_alloc&)
  {
    return {};
  }
}

std::string toJson(const DeviationHistogram& h)
{
  try
  {
    std::string out = "{\"edges\": [";
    for (std::size_t i = 0; i < h.edges.size(); ++i)
    {
      out += (i ? ", " : "") + number(h.edges[i]);
    }
    out += "], \"counts\": [";
    for (std::size_t i = 0; i < h.counts.size(); ++i)
    {
      out += (i ? ", " : "") + std::to_string(h.counts[i]);
    }
    out += "]" + field("below", h.below) + field("above", h.above) + field("count", h.count);
    if (!h.error.empty())
    {
      out += field("error", quoted(h.error));
    }
    return out + "}";
  }
  catch (const std::bad_alloc&)
  {
    return {};
  }
}

} // namespace orvalign
