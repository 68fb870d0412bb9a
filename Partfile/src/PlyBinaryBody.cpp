// The binary body: a tight loop over memory for the layouts nearly every writer uses (vertices
// of fixed-size records, faces of a one-byte count and four-byte indices), and a record walk
// over the declared properties for everything else.
#include "PlyBody.h"

#include "PlyTriangles.h"
#include "ReadContext.h"
#include "TextScanning.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace partfile::ply
{
namespace
{

// Records between two calls of the context's step(): a few hundred microseconds of work.
constexpr std::uint64_t recordsPerStep = 16384;

// Reads an unsigned value from any address; memcpy is used since nothing in the data is aligned.
// With Swap the bytes are reversed: 00 00 00 03 on a little-endian host loads as 0x03000000 and
// becomes 3.
template <bool Swap, typename Bits> Bits loadBits(const unsigned char* p)
{
  Bits v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (Swap)
  {
    if constexpr (sizeof(Bits) == 2)
    {
      v = __builtin_bswap16(v);
    }
    else if constexpr (sizeof(Bits) == 4)
    {
      v = __builtin_bswap32(v);
    }
    else if constexpr (sizeof(Bits) == 8)
    {
      v = __builtin_bswap64(v);
    }
  }
  return v;
}

// The swap is done on the integer, before the bits become a float. Held in a float, unswapped
// bytes could form a signalling NaN and be altered by a mere copy.
template <bool Swap> float loadFloat(const unsigned char* p)
{
  const std::uint32_t bits = loadBits<Swap, std::uint32_t>(p);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

template <bool Swap> double loadDouble(const unsigned char* p)
{
  const std::uint64_t bits = loadBits<Swap, std::uint64_t>(p);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

/// A float or double value as float.
template <bool Swap> float coordinateAt(const unsigned char* p, Type type)
{
  // Any type but float32 is read as eight bytes, so the caller must pass a float32 or float64
  // property.
  return type == Type::float32 ? loadFloat<Swap>(p) : narrow(loadDouble<Swap>(p));
}

/// A float or double value as double, exactly.
template <bool Swap> double wideCoordinateAt(const unsigned char* p, Type type)
{
  return type == Type::float32 ? double(loadFloat<Swap>(p)) : loadDouble<Swap>(p);
}

// Widens an integer of the file to 64 bits, which hold each of these types with its sign. The
// signed cases cast the loaded bits to the signed type of the same width first: the bytes FF FF
// give -1 as int16 and 65535 as uint16.
template <bool Swap> std::int64_t integerAt(const unsigned char* p, Type type)
{
  switch (type)
  {
  case Type::int8:
    return std::int8_t(*p);
  case Type::uint8:
    return *p;
  case Type::int16:
    return std::int16_t(loadBits<Swap, std::uint16_t>(p));
  case Type::uint16:
    return loadBits<Swap, std::uint16_t>(p);
  case Type::int32:
    return std::int32_t(loadBits<Swap, std::uint32_t>(p));
  case Type::uint32:
    return loadBits<Swap, std::uint32_t>(p);
  default:
    return 0; // lists and indices are integers: the header saw to it
  }
}

// Where the values that a read takes sit in a vertex record.
struct VertexSlots
{
  std::size_t property[6]; // x, y, z, nx, ny, nz; nx.. `none` without normals
  int count = 3;           // 3, or 6 with normals
};

// A cursor over the body: `pos` is the first byte not yet consumed, and it stays at or below
// `size`, so `size - pos` cannot wrap. Elements are consumed in file order because none of them
// records where it starts. Swap is a template parameter so that the byte order is decided once and
// not for each value.
template <bool Swap> class BinaryBody
{
public:
  BinaryBody(const Header& header, std::string_view body, ReadContext* context)
      : header(header), base(reinterpret_cast<const unsigned char*>(body.data())),
        size(body.size()), context(context)
  {
  }

  Content read(Take take)
  {
    // Runs before any array is sized from an announced count.
    checkCountsFit(header, lastElementChecked(header, take), size);
    Content out;
    std::optional<Triangles> triangles;
    const std::size_t last = lastElementRead(header, take);
    // Elements that the read does not want are still skipped exactly, as the next one begins where
    // they end. Those after the last one needed are left alone.
    for (std::size_t e = 0; e <= last; ++e)
    {
      const Element& element = header.elements[e];
      if (element.properties.empty())
      {
        continue; // records without properties hold no bytes
      }
      if (e == header.vertex)
      {
        readVertices(element, take, out);
      }
      else if (take == Take::mesh && e == header.face)
      {
        const Property& list = element.properties[header.indices];
        // The least size of a face that makes a triangle: a one-byte count and three 4-byte
        // indices take 13 bytes. With 1300 bytes left no more than 100 such faces can follow,
        // whatever count the header announces.
        const std::uint64_t smallest = minRecordBytes(element) + 3 * sizeOf(list.type);
        triangles.emplace(out.xyz, header.elements[header.vertex].count,
                          std::size_t(std::min(element.count, (size - pos) / smallest)));
        readFaces(element, *triangles);
      }
      else
      {
        skip(element);
      }
    }
    if (triangles)
    {
      out.triangles = triangles->finish();
    }
    return out;
  }

private:
  void step()
  {
    if (context)
    {
      context->step(pos, size);
    }
  }

  // Consumes n bytes and returns where they begin, inside the caller's body. Comparing with what
  // is left avoids the overflow that pos + n could have.
  const unsigned char* take(std::size_t n)
  {
    if (n > size - pos)
    {
      throw FormatError("the data ends inside a record");
    }
    const unsigned char* p = base + pos;
    pos += n;
    return p;
  }

  /// Throws unless `count` records of `bytes` each are left.
  void needFixed(const Element& element, std::uint64_t bytes) const
  {
    // Division instead of count * bytes, which could overflow. After this check the product fits
    // in what is left, so callers may use it freely. `bytes` must not be zero; elements without
    // properties are passed over in read().
    if (element.count > (size - pos) / bytes)
    {
      throw FormatError("element " + quote(element.name) + " announces " +
                        std::to_string(element.count) + " records of " + std::to_string(bytes) +
                        " bytes but only " + std::to_string(size - pos) + " bytes are left");
    }
  }

  // Without a list all records of the element have the same length, so offsets can be computed
  // once.
  static bool fixedSize(const Element& element)
  {
    return std::none_of(element.properties.begin(), element.properties.end(),
                        [](const Property& p) { return p.list; });
  }

  // Reads a list's length and leaves `pos` at its first item; the items are not consumed. The size
  // of one item is returned through `itemBytes`.
  std::uint64_t listLength(const Property& p, std::uint64_t& itemBytes)
  {
    const std::int64_t n = integerAt<Swap>(take(sizeOf(p.countType)), p.countType);
    // Possible because the count may be of a signed type.
    if (n < 0)
    {
      throw FormatError("a list with a negative length");
    }
    itemBytes = sizeOf(p.type);
    // Proves that all items are there, so they can be read or passed without further checks. With
    // 10 bytes left and 4-byte items a length of 2 passes and 3 throws.
    if (std::uint64_t(n) > (size - pos) / itemBytes)
    {
      throw FormatError("the data ends inside a list of " + std::to_string(n) + " items");
    }
    return std::uint64_t(n);
  }

  VertexSlots slotsOf(Take take) const
  {
    VertexSlots slots{};
    for (int k = 0; k < 3; ++k)
    {
      slots.property[k] = header.xyz[k];
      slots.property[3 + k] = header.normal[k];
    }
    // A mesh read leaves the file's normals out. The last three slots are copied above in either
    // case, but loops stop at `count` and do not use them as indices.
    slots.count = take != Take::mesh && header.normal[0] != none ? 6 : 3;
    return slots;
  }

  void readVertices(const Element& element, Take take, Content& out)
  {
    const VertexSlots slots = slotsOf(take);
    const std::uint64_t n = element.count;
    // Each record holds at least x, y, z of four bytes each, checked against the bytes: these
    // arrays are no larger than the body.
    wide = take == Take::pointsInDouble;
    if (wide)
    {
      out.xyzDouble.resize(3 * n);
    }
    else
    {
      out.xyz.resize(3 * n);
    }
    if (slots.count == 6)
    {
      out.normals.resize(3 * n);
    }
    // Taken after the arrays have their final size, since a resize may move the data.
    float* dst[2] = {out.xyz.data(), out.normals.data()};
    wideDst = out.xyzDouble.data();
    // A list in the vertex record makes its length vary, so each record has to be walked property
    // by property.
    if (!fixedSize(element))
    {
      for (std::uint64_t r = 0; r < n; ++r)
      {
        step();
        walkVertex(element, slots, dst, r);
      }
      return;
    }
    const std::uint64_t bytes = minRecordBytes(element);
    // One check covers all records; the loops below read without testing bounds.
    needFixed(element, bytes);
    std::size_t offset[6] = {};
    Type type[6] = {};
    bool allFloat = true;
    for (int k = 0; k < slots.count; ++k)
    {
      // A property's offset is the sum of the sizes before it. After float x, y, z and three
      // one-byte colours, nx is at byte 15.
      for (std::size_t i = 0; i < slots.property[k]; ++i)
      {
        offset[k] += sizeOf(element.properties[i].type);
      }
      type[k] = element.properties[slots.property[k]].type;
      allFloat = allFloat && type[k] == Type::float32;
    }
    // Works in blocks so that the inner loops stay free of progress calls: 40000 vertices are read
    // as 16384, 16384 and 7232.
    for (std::uint64_t first = 0; first < n; first += recordsPerStep)
    {
      step();
      const std::uint64_t end = std::min(n, first + recordsPerStep);
      // `pos` remains at the element's first record until the loop is done, so the block's address
      // is computed from `first`.
      const unsigned char* p = base + pos + first * bytes;
      if (wide)
      {
        for (std::uint64_t r = first; r < end; ++r, p += bytes)
        {
          for (int k = 0; k < slots.count; ++k)
          {
            store(dst, r, k, p + offset[k], type[k]);
          }
        }
        continue;
      }
      // The plainest layout, with the type test taken out of the loop.
      if (allFloat && slots.count == 3)
      {
        float* to = dst[0] + 3 * first;
        for (std::uint64_t r = first; r < end; ++r, p += bytes, to += 3)
        {
          to[0] = loadFloat<Swap>(p + offset[0]);
          to[1] = loadFloat<Swap>(p + offset[1]);
          to[2] = loadFloat<Swap>(p + offset[2]);
        }
        continue;
      }
      for (std::uint64_t r = first; r < end; ++r, p += bytes)
      {
        for (int k = 0; k < slots.count; ++k)
        {
          // k / 3 picks the coordinates or the normals and k % 3 the component: ny (k = 4) of
          // vertex 2 goes to normals[7].
          dst[k / 3][3 * r + k % 3] = coordinateAt<Swap>(p + offset[k], type[k]);
        }
      }
    }
    pos += n * bytes;
  }

  /// Value k (x, y, z, nx, ny, nz) of vertex r: x, y, z into double for Take::pointsInDouble.
  void store(float* const dst[2], std::uint64_t r, int k, const unsigned char* value, Type type)
  {
    // Normals stay float even when the coordinates go into double.
    if (wide && k < 3)
    {
      wideDst[3 * r + k] = wideCoordinateAt<Swap>(value, type);
      return;
    }
    dst[k / 3][3 * r + k % 3] = coordinateAt<Swap>(value, type);
  }

  void walkVertex(const Element& element, const VertexSlots& slots, float* const dst[2],
                  std::uint64_t r)
  {
    for (std::size_t i = 0; i < element.properties.size(); ++i)
    {
      const Property& p = element.properties[i];
      if (p.list)
      {
        std::uint64_t itemBytes = 0;
        pos += listLength(p, itemBytes) * itemBytes;
        continue;
      }
      // Checked value by value, because the length of a record with lists is not known beforehand.
      // Values that fill no slot are consumed all the same.
      const unsigned char* value = take(sizeOf(p.type));
      for (int k = 0; k < slots.count; ++k)
      {
        if (slots.property[k] == i)
        {
          store(dst, r, k, value, p.type);
        }
      }
    }
  }

  void readFaces(const Element& element, Triangles& triangles)
  {
    const Property& list = element.properties[header.indices];
    // With a single list property, a one-byte count and 4-byte indices, a triangle's record is
    // exactly 1 + 3 * 4 = 13 bytes.
    const bool common =
        element.properties.size() == 1 && sizeOf(list.countType) == 1 && sizeOf(list.type) == 4;
    const auto vertices = std::uint32_t(header.elements[header.vertex].count);
    for (std::uint64_t f = 0; f < element.count; ++f)
    {
      // True for face 0 and every 16384th after it; the mask works because recordsPerStep is a
      // power of two.
      if ((f & (recordsPerStep - 1)) == 0)
      {
        step();
      }
      // The length is tested before base[pos] is read. Fewer than 13 bytes or another count go to
      // the walk, which handles polygons and reports errors.
      if (common && size - pos >= 13 && base[pos] == 3)
      {
        // The triangle of nearly every file: a count of 3 and three 4-byte indices.
        const unsigned char* p = base + pos + 1;
        const std::uint32_t a = loadBits<Swap, std::uint32_t>(p);
        const std::uint32_t b = loadBits<Swap, std::uint32_t>(p + 4);
        const std::uint32_t c = loadBits<Swap, std::uint32_t>(p + 8);
        // Indices are compared as unsigned, so a stored -1 reads as 4294967295 and fails the same
        // test as one that is too large. `pos` has not moved yet, and the walk can start again at
        // the record's count.
        if (a < vertices && b < vertices && c < vertices)
        {
          triangles.add(a, b, c);
          pos += 13;
          continue;
        }
        // A negative or too large index: the walk below names it.
      }
      walkFace(element, triangles, f);
    }
  }

  void walkFace(const Element& element, Triangles& triangles, std::uint64_t f)
  {
    step(); // a polygon may be long
    for (std::size_t i = 0; i < element.properties.size(); ++i)
    {
      const Property& p = element.properties[i];
      if (!p.list)
      {
        // Called for the bounds check and the advance; the value itself is not needed.
        take(sizeOf(p.type));
        continue;
      }
      std::uint64_t itemBytes = 0;
      const std::uint64_t n = listLength(p, itemBytes);
      if (i != header.indices)
      {
        // Another list of the face: its items were checked by listLength and are passed over.
        pos += n * itemBytes;
        continue;
      }
      if (n < 3)
      {
        // The 0 stands where the ascii body passes a line number, as binary data has no lines.
        Triangles::tooFew(n, f, 0);
      }
      ids.resize(n); // no larger than the bytes: listLength checked them
      for (std::uint64_t k = 0; k < n; ++k)
      {
        // The index goes over as a signed 64-bit value, so that a negative one is still
        // recognisable.
        ids[k] = triangles.index(integerAt<Swap>(base + pos, p.type), f, 0);
        pos += itemBytes;
      }
      triangles.addFace(ids.data(), n, f, 0);
    }
  }

  // Moves `pos` to the first byte after the element. Fixed-size records take one check and one
  // addition; records with lists have to be walked, since each length is found in the data itself.
  void skip(const Element& element)
  {
    if (fixedSize(element))
    {
      const std::uint64_t bytes = minRecordBytes(element);
      needFixed(element, bytes);
      pos += element.count * bytes;
      return;
    }
    for (std::uint64_t r = 0; r < element.count; ++r)
    {
      step();
      for (const Property& p : element.properties)
      {
        if (p.list)
        {
          std::uint64_t itemBytes = 0;
          pos += listLength(p, itemBytes) * itemBytes;
        }
        else
        {
          take(sizeOf(p.type));
        }
      }
    }
  }

  // Held by reference, as the body is by pointer: both must outlive this object.
  const Header& header;
  const unsigned char* base;
  std::size_t size;
  ReadContext* context;
  std::size_t pos = 0;
  bool wide = false;         // x, y, z into Content::xyzDouble
  double* wideDst = nullptr; // its data while the vertices are read
  // The indices of the current polygon, kept as a member so that its memory is reused from face to
  // face.
  std::vector<std::uint32_t> ids;
};

} // namespace

Content readBinaryBody(const Header& header, std::string_view body, Take take, ReadContext* context)
{
  const bool bigEndianHost = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
  // Swaps when file and host differ. On a little-endian host a big-endian file gives true != false
  // and is swapped; on a big-endian host it gives true != true and is read as it stands.
  if ((header.format == Encoding::bigEndian) != bigEndianHost)
  {
    return BinaryBody<true>(header, body, context).read(take);
  }
  return BinaryBody<false>(header, body, context).read(take);
}

} // namespace partfile::ply
