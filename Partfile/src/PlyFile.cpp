#include "PlyFile.h"

#include "InputFile.h"

#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace partfile
{
namespace
{

enum class Encoding
{
  ascii,
  littleEndian,
  bigEndian
};

enum class Type
{
  int8,
  uint8,
  int16,
  uint16,
  int32,
  uint32,
  float32,
  float64
};

struct Property
{
  std::string name;
  Type type = Type::float32;
  bool list = false;
  Type countType = Type::uint8;
};

struct Element
{
  std::string name;
  std::uint64_t count = 0;
  std::vector<Property> properties;
};

struct Header
{
  Encoding format = Encoding::ascii;
  std::vector<Element> elements;
  std::size_t vertex = 0;           // index of the vertex element
  std::array<std::size_t, 3> xyz{}; // property indices of x, y, z in it
  std::size_t dataOffset = 0;       // first byte after end_header
  std::size_t endLine = 0;          // number of the end_header line
};

constexpr std::uint64_t maxCount32 = std::numeric_limits<std::uint32_t>::max();

std::string quote(std::string_view text)
{
  return "'" + excerpt(text) + "'";
}

bool typeNamed(std::string_view name, Type& type)
{
  static const struct
  {
    const char* name;
    Type type;
  } names[] = {{"char", Type::int8},      {"int8", Type::int8},       {"uchar", Type::uint8},
               {"uint8", Type::uint8},    {"short", Type::int16},     {"int16", Type::int16},
               {"ushort", Type::uint16},  {"uint16", Type::uint16},   {"int", Type::int32},
               {"int32", Type::int32},    {"uint", Type::uint32},     {"uint32", Type::uint32},
               {"float", Type::float32},  {"float32", Type::float32}, {"double", Type::float64},
               {"float64", Type::float64}};
  for (const auto& n : names)
  {
    if (name == n.name)
    {
      type = n.type;
      return true;
    }
  }
  return false;
}

std::size_t sizeOf(Type type)
{
  switch (type)
  {
  case Type::int8:
  case Type::uint8:
    return 1;
  case Type::int16:
  case Type::uint16:
    return 2;
  case Type::int32:
  case Type::uint32:
  case Type::float32:
    return 4;
  case Type::float64:
    return 8;
  }
  return 8;
}

bool isInteger(Type type)
{
  return type != Type::float32 && type != Type::float64;
}

std::size_t propertyIndex(const Element& vertex, const char* name)
{
  const std::size_t found =
      uniqueIndex(vertex.properties, name, "vertex property",
                  std::string("the vertex element has no ") + name + " property");
  const Property& p = vertex.properties[found];
  if (p.list || isInteger(p.type))
  {
    throw FormatError(std::string("vertex property ") + name + " must be float or double");
  }
  return found;
}

void finishHeader(Header& header, bool seenFormat)
{
  const std::size_t line = header.endLine;
  if (!seenFormat)
  {
    throw FormatError("no format line before end_header", line);
  }
  header.vertex = header.elements.size();
  for (std::size_t e = 0; e < header.elements.size(); ++e)
  {
    const Element& element = header.elements[e];
    if (element.name == "vertex" && header.vertex == header.elements.size())
    {
      header.vertex = e;
    }
  }
  if (header.vertex == header.elements.size())
  {
    throw FormatError("no vertex element");
  }
  const Element& vertex = header.elements[header.vertex];
  header.xyz = {propertyIndex(vertex, "x"), propertyIndex(vertex, "y"), propertyIndex(vertex, "z")};
  if (vertex.count == 0)
  {
    throw FormatError("holds no points (element vertex 0)");
  }
}

/// Parses the header up to and including end_header. With `whole` false the bytes may be a
/// prefix of the file: false then means the header does not end within them.
bool readHeader(std::string_view bytes, bool whole, Header& header)
{
  LineReader lines(bytes);
  std::string_view line;
  bool seenFormat = false;
  while (lines.next(line))
  {
    if (!whole && lines.offset() == bytes.size() && bytes.back() != '\n')
    {
      return false; // the last line may go on beyond the prefix
    }
    const std::size_t number = lines.lineNumber();
    const std::vector<std::string_view> words = tokens(line);
    if (number == 1)
    {
      if (words.size() != 1 || words[0] != "ply")
      {
        throw FormatError("not a PLY file: the first line is not 'ply'", number);
      }
      continue;
    }
    if (words.empty())
    {
      throw FormatError("empty header line", number);
    }
    const std::string_view keyword = words[0];
    if (keyword == "comment" || keyword == "obj_info")
    {
      continue;
    }
    if (keyword == "format")
    {
      if (seenFormat)
      {
        throw FormatError("format appears twice", number);
      }
      if (!header.elements.empty())
      {
        throw FormatError("format after an element", number);
      }
      seenFormat = true;
      if (words.size() != 3 || words[2] != "1.0")
      {
        throw FormatError("format needs a kind and version 1.0, got " + quote(line), number);
      }
      if (words[1] == "ascii")
      {
        header.format = Encoding::ascii;
      }
      else if (words[1] == "binary_little_endian")
      {
        header.format = Encoding::littleEndian;
      }
      else if (words[1] == "binary_big_endian")
      {
        header.format = Encoding::bigEndian;
      }
      else
      {
        throw FormatError("unknown format " + quote(words[1]), number);
      }
    }
    else if (keyword == "element")
    {
      Element element;
      if (words.size() != 3 || !parseCount(words[2], maxCount32, element.count))
      {
        throw FormatError(
            "element needs a name and a count from 0 to 4294967295, got " + quote(line), number);
      }
      element.name = std::string(words[1]);
      header.elements.push_back(std::move(element));
    }
    else if (keyword == "property")
    {
      if (header.elements.empty())
      {
        throw FormatError("property before any element", number);
      }
      Property property;
      const bool list = words.size() == 5 && words[1] == "list";
      if (list)
      {
        property.list = true;
        if (!typeNamed(words[2], property.countType) || !isInteger(property.countType) ||
            !typeNamed(words[3], property.type))
        {
          throw FormatError("property list needs an integer count type and an item type, got " +
                                quote(line),
                            number);
        }
        property.name = std::string(words[4]);
      }
      else
      {
        if (words.size() != 3 || !typeNamed(words[1], property.type))
        {
          throw FormatError("property needs a type and a name, got " + quote(line), number);
        }
        property.name = std::string(words[2]);
      }
      header.elements.back().properties.push_back(std::move(property));
    }
    else if (keyword == "end_header")
    {
      if (words.size() != 1)
      {
        throw FormatError("text after end_header", number);
      }
      header.dataOffset = lines.offset();
      header.endLine = number;
      finishHeader(header, seenFormat);
      return true;
    }
    else
    {
      throw FormatError("unknown header line " + quote(line), number);
    }
  }
  if (!whole)
  {
    return false;
  }
  if (lines.lineNumber() == 0)
  {
    throw FormatError("empty file");
  }
  throw FormatError("no end_header line: the header does not end");
}

/// The fewest bytes one record of `element` takes in binary: every list empty.
std::uint64_t minRecordBytes(const Element& element)
{
  std::uint64_t bytes = 0;
  for (const Property& p : element.properties)
  {
    bytes += p.list ? sizeOf(p.countType) : sizeOf(p.type);
  }
  return bytes;
}

class BinaryBody
{
public:
  BinaryBody(std::string_view body, bool bigEndian) : body(body), bigEndian(bigEndian) {}

  void read(const Header& header, Coordinates& out)
  {
    for (std::size_t e = 0; e <= header.vertex; ++e)
    {
      const Element& element = header.elements[e];
      if (element.properties.empty())
      {
        continue; // records without properties hold no bytes
      }
      const std::uint64_t minBytes = minRecordBytes(element);
      if (element.count > (body.size() - pos) / minBytes)
      {
        throw FormatError("element " + quote(element.name) + " announces " +
                          std::to_string(element.count) + " records of at least " +
                          std::to_string(minBytes) + " bytes but only " +
                          std::to_string(body.size() - pos) + " bytes are left");
      }
      if (e == header.vertex)
      {
        out.reserve(3 * element.count);
      }
      for (std::uint64_t r = 0; r < element.count; ++r)
      {
        readRecord(element, e == header.vertex ? &header.xyz : nullptr, out);
      }
    }
  }

private:
  const unsigned char* take(std::size_t n)
  {
    if (n > body.size() - pos)
    {
      throw FormatError("the data ends inside a record");
    }
    const auto* p = reinterpret_cast<const unsigned char*>(body.data()) + pos;
    pos += n;
    return p;
  }

  template <typename T> T value(const unsigned char* p)
  {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, p, sizeof(T));
    if (bigEndian)
    {
      for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
      {
        std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
      }
    }
    T v;
    std::memcpy(&v, bytes, sizeof(T));
    return v;
  }

  std::uint64_t listLength(Type type)
  {
    const unsigned char* p = take(sizeOf(type));
    std::int64_t n = 0;
    switch (type)
    {
    case Type::int8:
      n = value<std::int8_t>(p);
      break;
    case Type::uint8:
      n = value<std::uint8_t>(p);
      break;
    case Type::int16:
      n = value<std::int16_t>(p);
      break;
    case Type::uint16:
      n = value<std::uint16_t>(p);
      break;
    case Type::int32:
      n = value<std::int32_t>(p);
      break;
    case Type::uint32:
      n = value<std::uint32_t>(p);
      break;
    default:
      break;
    }
    if (n < 0)
    {
      throw FormatError("a list with a negative length");
    }
    return std::uint64_t(n);
  }

  void readRecord(const Element& element, const std::array<std::size_t, 3>* xyz, Coordinates& out)
  {
    float point[3] = {};
    for (std::size_t i = 0; i < element.properties.size(); ++i)
    {
      const Property& p = element.properties[i];
      const std::size_t size = sizeOf(p.type);
      if (p.list)
      {
        const std::uint64_t n = listLength(p.countType);
        if (n > (body.size() - pos) / size)
        {
          throw FormatError("the data ends inside a list of " + std::to_string(n) + " items");
        }
        pos += n * size;
        continue;
      }
      const unsigned char* bytes = take(size);
      if (!xyz)
      {
        continue;
      }
      for (int k = 0; k < 3; ++k)
      {
        if ((*xyz)[k] == i)
        {
          point[k] = p.type == Type::float32 ? value<float>(bytes) : narrow(value<double>(bytes));
        }
      }
    }
    if (xyz)
    {
      out.insert(out.end(), point, point + 3);
    }
  }

  std::string_view body;
  bool bigEndian;
  std::size_t pos = 0;
};

void readAscii(const Header& header, std::string_view bytes, Coordinates& out)
{
  LineReader lines(bytes, header.dataOffset);
  std::string_view line, token;
  for (std::size_t e = 0; e <= header.vertex; ++e)
  {
    const Element& element = header.elements[e];
    if (element.properties.empty())
    {
      continue; // records without properties hold no values
    }
    // Each value takes at least one character and one separator.
    const std::uint64_t left = bytes.size() - lines.offset();
    if (element.count > (left + 1) / (2 * element.properties.size()))
    {
      throw FormatError("element " + quote(element.name) + " announces " +
                        std::to_string(element.count) + " records of " +
                        std::to_string(element.properties.size()) + " values but only " +
                        std::to_string(left) + " bytes are left");
    }
    const bool isVertex = e == header.vertex;
    if (isVertex)
    {
      out.reserve(3 * element.count);
    }
    for (std::uint64_t r = 0; r < element.count;)
    {
      if (!lines.next(line))
      {
        throw FormatError("element " + quote(element.name) + " announces " +
                          std::to_string(element.count) + " records but holds " +
                          std::to_string(r));
      }
      const std::size_t number = header.endLine + lines.lineNumber();
      std::string_view rest = line;
      if (!nextToken(rest, token))
      {
        continue;
      }
      rest = line;
      float point[3] = {};
      for (std::size_t i = 0; i < element.properties.size(); ++i)
      {
        const Property& p = element.properties[i];
        if (!nextToken(rest, token))
        {
          throw FormatError("too few values in " + quote(line), number);
        }
        if (p.list)
        {
          std::uint64_t n = 0;
          if (!parseCount(token, maxCount32, n))
          {
            throw FormatError("not a list length: " + quote(token), number);
          }
          for (std::uint64_t k = 0; k < n; ++k)
          {
            if (!nextToken(rest, token))
            {
              throw FormatError("too few values in " + quote(line), number);
            }
          }
          continue;
        }
        for (int k = 0; isVertex && k < 3; ++k)
        {
          if (header.xyz[k] == i)
          {
            double wide = 0;
            const bool ok =
                p.type == Type::float32 ? parseNumber(token, point[k]) : parseNumber(token, wide);
            if (!ok)
            {
              throw FormatError("not a number: " + quote(token), number);
            }
            if (p.type == Type::float64)
            {
              point[k] = narrow(wide);
            }
          }
        }
      }
      if (nextToken(rest, token))
      {
        throw FormatError("too many values in " + quote(line), number);
      }
      if (isVertex)
      {
        out.insert(out.end(), point, point + 3);
      }
      ++r;
    }
  }
}

} // namespace

Coordinates parsePly(std::string_view bytes)
{
  Header header;
  readHeader(bytes, true, header);
  Coordinates out;
  if (header.format == Encoding::ascii)
  {
    readAscii(header, bytes, out);
  }
  else
  {
    BinaryBody(bytes.substr(header.dataOffset), header.format == Encoding::bigEndian)
        .read(header, out);
  }
  return out;
}

std::uint64_t plyReadLimit(std::string_view prefix)
{
  Header header;
  std::uint64_t limit = unlimited;
  if (!headerOrLimit(prefix, header, readHeader, limit))
  {
    return limit;
  }
  if (header.format == Encoding::ascii)
  {
    return hasOverlongLine(prefix.substr(header.dataOffset)) ? prefix.size() : unlimited;
  }
  // Without lists up to the vertex element its end is known; with them, only the stream bound
  // applies.
  std::uint64_t end = header.dataOffset;
  for (std::size_t e = 0; e <= header.vertex; ++e)
  {
    const Element& element = header.elements[e];
    for (const Property& p : element.properties)
    {
      if (p.list)
      {
        return unlimited;
      }
    }
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(element.count, minRecordBytes(element), &bytes) ||
        __builtin_add_overflow(end, bytes, &end))
    {
      return unlimited;
    }
  }
  return end;
}

PointSet readPlyPoints(InputFile& file, ReadContext& context)
{
  const std::string bytes = file.readAll(plyReadLimit);
  context.checkCancel();
  PointSet points;
  points.xyz = parsePly(bytes);
  return points;
}

bool looksLikePly(std::string_view head)
{
  return head.rfind("ply\n", 0) == 0 || head.rfind("ply\r\n", 0) == 0;
}

} // namespace partfile
