#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The header grammar of PLY, shared by the point and the mesh read: the elements and their
/// properties as the file declares them, and where a read finds what it takes from them.
namespace partfile::ply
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

std::size_t sizeOf(Type type);
bool isInteger(Type type);

struct Property
{
  std::string name;
  Type type = Type::float32; // a value's, or a list's items'
  bool list = false;
  Type countType = Type::uint8;
};

struct Element
{
  std::string name;
  std::uint64_t count = 0;
  std::vector<Property> properties;
};

/// "No such element or property."
constexpr std::size_t none = ~std::size_t(0);

struct Header
{
  Encoding format = Encoding::ascii;
  std::vector<Element> elements;
  std::size_t dataOffset = 0; // first byte after end_header
  std::size_t endLine = 0;    // number of the end_header line

  std::size_t vertex = none;           // the first element named "vertex"
  std::array<std::size_t, 3> xyz{};    // property indices of x, y, z in it
  std::array<std::size_t, 3> normal{}; // of nx, ny, nz, or `none` where it has not all three
  std::size_t face = none;             // the first element named "face", if any
  std::size_t indices = none;          // its vertex_indices (or vertex_index) list
};

/// Parses the header up to and including end_header, and finds the vertex element with its x,
/// y, z (float or double) and, where all three are there once each as float or double, nx, ny,
/// nz. With `whole` false the bytes may be a prefix of the file: false then means the header
/// does not end within them. Throws FormatError.
bool readHeader(std::string_view bytes, bool whole, Header& header);

/// Finds the face element and its index list, for a mesh read: an integer list named
/// vertex_indices or vertex_index (other names, "vertex_index_flag" among them, are other
/// properties). A file without a face element has none (header.face stays `none`). Throws
/// FormatError for a face element without one such list.
void findFaceIndices(Header& header);

/// The fewest bytes one record of `element` takes in binary: every list empty.
std::uint64_t minRecordBytes(const Element& element);

/// Refuses, before anything is allocated, a header whose elements up to `last` (an index into
/// header.elements) cannot fit into the bytes after it: each element's count times its smallest
/// record (binary: every list empty; ascii: one digit and one separator per value) against the
/// bytes that the smallest records of the elements before it leave. Throws FormatError.
void checkCountsFit(const Header& header, std::size_t last, std::uint64_t bodyBytes);

/// "'name'" with the name cut to a printable excerpt.
std::string quote(std::string_view text);

} // namespace partfile::ply
