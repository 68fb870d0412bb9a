// The ascii body: one record per line (blank lines between them are skipped), the values of
// its properties in order, a list as its length and its items.
#include "PlyBody.h"

#include "PlyTriangles.h"
#include "ReadContext.h"
#include "TextScanning.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace partfile::ply
{
namespace
{

constexpr std::uint64_t maxCount32 = std::numeric_limits<std::uint32_t>::max();

class AsciiBody
{
public:
  AsciiBody(const Header& header, std::string_view body, ReadContext* context)
      : header(header), body(body), lines(body), context(context)
  {
  }

  Content read(Take take)
  {
    checkCountsFit(header, lastElementChecked(header, take), body.size());
    Content out;
    std::optional<Triangles> triangles;
    const bool normals = take != Take::mesh && header.normal[0] != none;
    wide = take == Take::pointsInDouble;
    const std::size_t last = lastElementRead(header, take);
    for (std::size_t e = 0; e <= last; ++e)
    {
      const Element& element = header.elements[e];
      if (element.properties.empty())
      {
        continue; // records without properties hold no values
      }
      Role role = Role::other;
      if (e == header.vertex)
      {
        role = Role::vertex;
        // Each record takes at least two bytes per value, checked: no larger than the body.
        if (wide)
        {
          out.xyzDouble.resize(3 * element.count);
        }
        else
        {
          out.xyz.resize(3 * element.count);
        }
        if (normals)
        {
          out.normals.resize(3 * element.count);
        }
      }
      else if (take == Take::mesh && e == header.face)
      {
        role = Role::face;
        // A face that makes a triangle has at least three indices more than its other values.
        const std::uint64_t smallest = 2 * (element.properties.size() + 3);
        const std::uint64_t left = body.size() - lines.offset() + 1;
        triangles.emplace(out.xyz, header.elements[header.vertex].count,
                          std::size_t(std::min(element.count, left / smallest)));
      }
      for (std::uint64_t r = 0; r < element.count;)
      {
        std::string_view line;
        if (!nextLine(line))
        {
          throw FormatError("element " + quote(element.name) + " announces " +
                            std::to_string(element.count) + " records but holds " +
                            std::to_string(r));
        }
        if (context)
        {
          context->step(lines.offset(), body.size());
        }
        std::string_view rest = line, token;
        if (!nextToken(rest, token))
        {
          continue;
        }
        record(element, role, line, r, out, normals, triangles ? &*triangles : nullptr);
        ++r;
      }
    }
    if (triangles)
    {
      out.triangles = triangles->finish();
    }
    return out;
  }

private:
  // The line reader counts from the body's start; messages count from the file's.
  bool nextLine(std::string_view& line)
  {
    try
    {
      return lines.next(line);
    }
    catch (const FormatError& e)
    {
      throw FormatError(e.what(), header.endLine + e.line);
    }
  }

  enum class Role
  {
    vertex,
    face,
    other
  };

  void record(const Element& element, Role role, std::string_view line, std::uint64_t r,
              Content& out, bool normals, Triangles* triangles)
  {
    const std::uint64_t number = header.endLine + lines.lineNumber();
    std::string_view rest = line, token;
    auto next = [&]
    {
      if (!nextToken(rest, token))
      {
        throw FormatError("too few values in " + quote(line), number);
      }
    };
    for (std::size_t i = 0; i < element.properties.size(); ++i)
    {
      const Property& p = element.properties[i];
      next();
      if (p.list)
      {
        std::uint64_t n = 0;
        if (!parseCount(token, maxCount32, n))
        {
          throw FormatError("not a list length: " + quote(token), number);
        }
        if (role == Role::face && i == header.indices)
        {
          face(n, rest, line, r, number, *triangles);
          continue;
        }
        for (std::uint64_t k = 0; k < n; ++k)
        {
          next(); // each takes a byte of the line at least: the loop ends with it
        }
        continue;
      }
      if (role != Role::vertex)
      {
        continue;
      }
      for (int k = 0; k < 6; ++k)
      {
        const std::size_t slot = k < 3 ? header.xyz[k] : normals ? header.normal[k - 3] : none;
        if (slot != i)
        {
          continue;
        }
        // A float property is read as float (through double it could round twice), unless
        // its coordinate goes into double, as precise as its text.
        const bool asDouble = p.type == Type::float64 || (wide && k < 3);
        float value = 0;
        double precise = 0;
        if (!(asDouble ? parseNumber(token, precise) : parseNumber(token, value)))
        {
          throw FormatError("not a number: " + quote(token), number);
        }
        if (wide && k < 3)
        {
          out.xyzDouble[3 * r + k] = precise;
          continue;
        }
        (k < 3 ? out.xyz : out.normals)[3 * r + k % 3] = asDouble ? narrow(precise) : value;
      }
    }
    if (nextToken(rest, token))
    {
      throw FormatError("too many values in " + quote(line), number);
    }
  }

  void face(std::uint64_t n, std::string_view& rest, std::string_view line, std::uint64_t r,
            std::uint64_t number, Triangles& triangles)
  {
    if (n < 3)
    {
      Triangles::tooFew(n, r, number);
    }
    // Each index takes two bytes of the line at least, the last one one.
    if (n > (rest.size() + 1) / 2)
    {
      throw FormatError("too few values in " + quote(line), number);
    }
    ids.resize(n);
    std::string_view token;
    for (std::uint64_t k = 0; k < n; ++k)
    {
      if (!nextToken(rest, token))
      {
        throw FormatError("too few values in " + quote(line), number);
      }
      std::int64_t value = 0;
      if (!parseInteger(token, value))
      {
        throw FormatError("not a vertex index: " + quote(token), number);
      }
      ids[k] = triangles.index(value, r, number);
    }
    triangles.addFace(ids.data(), n, r, number);
  }

  const Header& header;
  std::string_view body;
  LineReader lines;
  ReadContext* context;
  std::vector<std::uint32_t> ids;
  bool wide = false; // x, y, z into Content::xyzDouble
};

} // namespace

Content readAsciiBody(const Header& header, std::string_view body, Take take, ReadContext* context)
{
  return AsciiBody(header, body, context).read(take);
}

} // namespace partfile::ply
