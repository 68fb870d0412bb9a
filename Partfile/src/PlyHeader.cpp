/*
 * Turns the text header of a PLY file into elements with their properties, and tests whether the
 * declared counts can fit the bytes that follow. readHeader goes line by line and fills a Header;
 * at end_header, finishHeader locates the vertex element and its coordinates. For a mesh,
 * findFaceIndices then adds the face element, so it needs a header already parsed. What these
 * steps store are positions in the element and property vectors, which must therefore keep their
 * order afterwards.
 */
#include "PlyHeader.h"

#include "TextScanning.h"

#include <limits>

namespace partfile::ply
{
namespace
{

// Caps an element's count, so that a checked vertex index is at most 4294967294 and survives the
// cast to 32 bits in Triangles::index.
constexpr std::uint64_t maxCount32 = std::numeric_limits<std::uint32_t>::max();

// Accepts the plain and the sized spelling of each type, matched exactly and with case. `type` is
// left untouched when the name is unknown.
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

bool isCoordinate(const Property& p)
{
  return !p.list && !isInteger(p.type);
}

// Stricter than optionalIndex: a coordinate that is missing, a list or an integer ends the parse
// with an error.
std::size_t propertyIndex(const Element& vertex, const char* name)
{
  const std::size_t found =
      uniqueIndex(vertex.properties, name, "vertex property",
                  std::string("the vertex element has no ") + name + " property");
  if (!isCoordinate(vertex.properties[found]))
  {
    throw FormatError(std::string("vertex property ") + name + " must be float or double");
  }
  return found;
}

// The one float or double property called `name`, or `none`: normals are taken where they are
// plain, and otherwise left alone like any other property.
std::size_t optionalIndex(const Element& vertex, const char* name)
{
  std::size_t found = none;
  for (std::size_t i = 0; i < vertex.properties.size(); ++i)
  {
    if (vertex.properties[i].name == name)
    {
      // A second property of the same name, or an integer or list one, makes the name count as
      // absent instead of failing the file.
      if (found != none || !isCoordinate(vertex.properties[i]))
      {
        return none;
      }
      found = i;
    }
  }
  return found;
}

void finishHeader(Header& header, bool seenFormat)
{
  if (!seenFormat)
  {
    throw FormatError("no format line before end_header", header.endLine);
  }
  // Stops at the first match; a later element that is also named "vertex" is treated like any
  // other.
  for (std::size_t e = 0; e < header.elements.size() && header.vertex == none; ++e)
  {
    if (header.elements[e].name == "vertex")
    {
      header.vertex = e;
    }
  }
  if (header.vertex == none)
  {
    throw FormatError("no vertex element");
  }
  const Element& vertex = header.elements[header.vertex];
  header.xyz = {propertyIndex(vertex, "x"), propertyIndex(vertex, "y"), propertyIndex(vertex, "z")};
  header.normal = {optionalIndex(vertex, "nx"), optionalIndex(vertex, "ny"),
                   optionalIndex(vertex, "nz")};
  // Normals are all or nothing: with nx and ny but no nz, all three are reset, so a test of one
  // entry tells whether there are normals.
  if (header.normal[0] == none || header.normal[1] == none || header.normal[2] == none)
  {
    header.normal = {none, none, none};
  }
}

} // namespace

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
  // Reached only by a value outside the enumerators.
  return 8;
}

bool isInteger(Type type)
{
  return type != Type::float32 && type != Type::float64;
}

std::string quote(std::string_view text)
{
  return "'" + excerpt(text) + "'";
}

// Expects a default Header: elements are appended to those it holds, and the search for the vertex
// element runs only while header.vertex is `none`.
bool readHeader(std::string_view bytes, bool whole, Header& header)
{
  LineReader lines(bytes);
  std::string_view line;
  bool seenFormat = false;
  while (lines.next(line))
  {
    // In a prefix, "element vertex 10" may be the start of "element vertex 1000", so an unfinished
    // line must not be parsed. With `whole` set, a last line without a line feed is taken as it
    // stands.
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
    // Skipped anywhere after the first line, also before the format line.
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
      // The word count is tested first, because words[2] exists only if it holds.
      if (words.size() != 3 || !parseCount(words[2], maxCount32, element.count))
      {
        throw FormatError(
            "element needs a name and a count from 0 to 4294967295, got " + quote(line), number);
      }
      element.name = std::string(words[1]);
      // The property lines that follow attach to the element added last, so the order of the lines
      // decides which element owns a property.
      header.elements.push_back(std::move(element));
    }
    else if (keyword == "property")
    {
      if (header.elements.empty())
      {
        throw FormatError("property before any element", number);
      }
      Property property;
      // "property list uchar int vertex_indices" gives the count type uint8, the item type int32
      // and the name. A list line with too few words takes the other branch and is refused there,
      // since "list" names no type.
      const bool list = words.size() == 5 && words[1] == "list";
      if (list)
      {
        property.list = true;
        // Items may be of a floating type, but the count may not.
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
      // Set before finishHeader, which reports this line when the format is missing.
      header.endLine = number;
      finishHeader(header, seenFormat);
      return true;
    }
    else
    {
      throw FormatError("unknown header line " + quote(line), number);
    }
  }
  // A prefix that runs out before end_header is no error yet; for a whole file it is.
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

void findFaceIndices(Header& header)
{
  for (std::size_t e = 0; e < header.elements.size() && header.face == none; ++e)
  {
    if (header.elements[e].name == "face")
    {
      header.face = e;
    }
  }
  if (header.face == none)
  {
    return;
  }
  const Element& face = header.elements[header.face];
  for (std::size_t i = 0; i < face.properties.size(); ++i)
  {
    const Property& p = face.properties[i];
    if (p.name != "vertex_indices" && p.name != "vertex_index")
    {
      continue;
    }
    // Both names count as the same list, so one vertex_indices beside one vertex_index is refused
    // too.
    if (header.indices != none)
    {
      throw FormatError("the face element has two vertex index lists");
    }
    if (!p.list || !isInteger(p.type))
    {
      throw FormatError("face property " + p.name + " must be a list of integers");
    }
    header.indices = i;
  }
  if (header.indices == none)
  {
    throw FormatError("the face element has no vertex_indices list");
  }
}

std::uint64_t minRecordBytes(const Element& element)
{
  std::uint64_t bytes = 0;
  for (const Property& p : element.properties)
  {
    // A list counts with its length field alone: a "uchar int" list adds 1 byte here, though with
    // three indices it takes 1 + 3 * 4 = 13.
    bytes += p.list ? sizeOf(p.countType) : sizeOf(p.type);
  }
  return bytes;
}

void checkCountsFit(const Header& header, std::size_t last, std::uint64_t bodyBytes)
{
  const bool ascii = header.format == Encoding::ascii;
  // An ascii body may end without its last line feed: one separator fewer.
  std::uint64_t left = ascii ? bodyBytes + 1 : bodyBytes;
  for (std::size_t e = 0; e <= last && e < header.elements.size(); ++e)
  {
    const Element& element = header.elements[e];
    if (element.properties.empty())
    {
      continue; // records without properties hold no bytes
    }
    // Three ascii values need at least 6 bytes, as in "0 0 0" and a line feed. A body of 11 bytes
    // makes `left` 12, which just fits two such records.
    const std::uint64_t record =
        ascii ? 2 * std::uint64_t(element.properties.size()) : minRecordBytes(element);
    // Dividing avoids the overflow that count * record could have, and `record` is not zero
    // because there is at least one property. Once this test has passed, the product is at most
    // `left`, so the subtraction below cannot wrap.
    if (element.count > left / record)
    {
      // Takes off the separator added at the start, so that the message does not count a byte the
      // file lacks.
      const std::uint64_t shown = ascii && left > 0 ? left - 1 : left;
      if (ascii)
      {
        throw FormatError("element " + quote(element.name) + " announces " +
                          std::to_string(element.count) + " records of " +
                          std::to_string(element.properties.size()) + " values but only " +
                          std::to_string(shown) + " bytes are left");
      }
      throw FormatError("element " + quote(element.name) + " announces " +
                        std::to_string(element.count) + " records of at least " +
                        std::to_string(record) + " bytes but only " + std::to_string(shown) +
                        " bytes are left");
    }
    left -= element.count * record;
  }
}

} // namespace partfile::ply
