/*
 * Turns text with one point a line into a flat array of x, y, z. readXyzPoints fetches the bytes
 * through the InputFile, passing xyzReadLimit along, and parseXyzAs then walks them line by line,
 * with takeCoordinate consuming three numbers from the front of each line. A context, where there
 * is one, is told the position before each line is parsed.
 */
#include "XyzFile.h"

#include "InputFile.h"

namespace partfile
{
namespace
{

// Counts '\r' as blank, so one left at the end of a line cannot become part of its last number.
bool isBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// One coordinate at the start of `rest` after blanks, ended by a blank, a comma (taken too) or
// the line's end.
template <typename Real> bool takeCoordinate(std::string_view& rest, Real& value)
{
  std::size_t b = 0;
  while (b < rest.size() && isBlank(rest[b]))
  {
    ++b;
  }
  std::size_t e = b;
  while (e < rest.size() && !isBlank(rest[e]) && rest[e] != ',')
  {
    ++e;
  }
  if (!parseNumber(rest.substr(b, e - b), value))
  {
    return false;
  }
  // From "1,2 3" the first call leaves "2 3" and the second " 3": a blank stays for the next call
  // to skip.
  rest.remove_prefix(e < rest.size() && rest[e] == ',' ? e + 1 : e);
  return true;
}

} // namespace

Coordinates parseXyz(std::string_view bytes)
{
  return parseXyzPoints(bytes, nullptr);
}

template <typename Real> std::vector<Real> parseXyzAs(std::string_view bytes, ReadContext* context)
{
  std::vector<Real> out;
  LineReader lines(bytes);
  std::string_view line;
  while (lines.next(line))
  {
    if (context)
    {
      context->step(lines.offset(), bytes.size());
    }
    std::size_t first = 0;
    while (first < line.size() && isBlank(line[first]))
    {
      ++first;
    }
    if (first == line.size() || line[first] == '#')
    {
      continue;
    }
    std::string_view rest = line.substr(first);
    Real p[3];
    for (Real& v : p)
    {
      if (!takeCoordinate(rest, v))
      {
        throw FormatError("expected three numbers x y z, got '" + excerpt(line.substr(first)) + "'",
                          lines.lineNumber());
      }
    }
    // Reached only once all three numbers parsed, so the size stays a multiple of three; further
    // columns left in `rest` are dropped.
    out.insert(out.end(), p, p + 3);
  }
  if (out.empty())
  {
    throw FormatError("holds no points");
  }
  return out;
}

// The header only declares the template, so other sources link against these two instantiations.
template std::vector<float> parseXyzAs<float>(std::string_view, ReadContext*);
template std::vector<double> parseXyzAs<double>(std::string_view, ReadContext*);

Coordinates parseXyzPoints(std::string_view bytes, ReadContext* context)
{
  return parseXyzAs<float>(bytes, context);
}

std::uint64_t xyzReadLimit(std::string_view prefix)
{
  return hasOverlongLine(prefix) ? prefix.size() : unlimited;
}

PointSet readXyzPoints(InputFile& file, ReadContext& context)
{
  // The read of the file, then its parse, as one rising progress.
  context.phase(0, 0.3);
  // The parse works on views into this string, which must outlive it.
  const std::string bytes = file.readAll(xyzReadLimit);
  context.checkCancel();
  context.phase(0.3, 1);
  PointSet points;
  if (context.options().doubleCoordinates)
  {
    points.xyzDouble = parseXyzAs<double>(bytes, &context);
  }
  else
  {
    points.xyz = parseXyzPoints(bytes, &context);
  }
  return points;
}

} // namespace partfile
