#include "StlParser.h"

#include "BoundedLineReader.h"
#include "BulkArray.h"

#include <vtkFloatArray.h>
#include <vtkTypeInt64Array.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "binary STL records are read in place as little-endian floats");

namespace scenovis::stlformat
{
namespace
{

constexpr std::uint64_t maxPoints = 0xfffffffeu; // point ids are kept in 32 bits
constexpr std::uint64_t initialTriangleReserve = std::uint64_t(1) << 22;

/// Points merged by their exact coordinates, as VTK's vtkMergePoints merges them in
/// vtkSTLReader: two points are one when their float coordinates compare equal, so -0 and 0 are
/// one point (the first one's bits are kept) and a point with a NaN coordinate is never merged.
/// An open-addressing hash table whose slots hold the coordinates beside the id, so that a
/// lookup touches one cache line; callers that know the next points ahead prefetch their slots.
// A large table is touched all over at random; 2 MiB pages save most of its page faults.
void adviseHugePages(void* memory, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t page = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(memory) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(page - 1);
  if (bytes >= (std::size_t(4) << 20) && end > begin)
  {
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // advice only
  }
#else
  (void)memory;
  (void)bytes;
#endif
}

class PointMerger
{
public:
  explicit PointMerger(std::uint64_t expectedPoints)
  {
    points = vtkSmartPointer<vtkPoints>::New();
    coordinates = vtkFloatArray::SafeDownCast(points->GetData());
    std::size_t size = 1024;
    while (size < 2 * expectedPoints)
    {
      size *= 2;
    }
    allocateTable(size);
    reservePoints(std::max<std::uint64_t>(expectedPoints, 256));
  }

  static bool hasNan(const float* xyz)
  {
    return std::isnan(xyz[0]) || std::isnan(xyz[1]) || std::isnan(xyz[2]);
  }

  static std::uint64_t hash(const float* xyz)
  {
    std::uint64_t h =
        (std::uint64_t(bits(xyz[0])) | std::uint64_t(bits(xyz[1])) << 32) * 0x9E3779B97F4A7C15ull;
    h ^= (std::uint64_t(bits(xyz[2])) + (h >> 32)) * 0xC2B2AE3D27D4EB4Full;
    return h ^ (h >> 29);
  }

  void prefetch(std::uint64_t h) const { __builtin_prefetch(&table[std::size_t(h) & mask]); }

  /// The id of the point at `xyz`, added when new; false when the ids would not fit 32 bits or
  /// memory ran out.
  bool insert(const float* xyz, std::uint32_t& id)
  {
    return hasNan(xyz) ? appendNan(xyz, id) : insert(xyz, hash(xyz), id);
  }

  /// The same for a point without NaN whose hash() is `h`.
  bool insert(const float* xyz, std::uint64_t h, std::uint32_t& id)
  {
    for (std::size_t i = std::size_t(h) & mask;; i = (i + 1) & mask)
    {
      Slot& slot = table[i];
      if (slot.id == 0)
      {
        if (!append(xyz, id))
        {
          return false;
        }
        slot = {xyz[0], xyz[1], xyz[2], id + 1};
        if (2 * ++hashed > mask + 1 && !allocateTable(2 * (mask + 1)))
        {
          return false;
        }
        return true;
      }
      if (slot.x == xyz[0] && slot.y == xyz[1] && slot.z == xyz[2])
      {
        id = slot.id - 1;
        return true;
      }
    }
  }

  /// A point with a NaN coordinate: never equal to anything, so never looked up. vtkSTLReader
  /// passes coordinates through double, which turns a signalling NaN into a quiet one; so does
  /// this.
  bool appendNan(const float* xyz, std::uint32_t& id)
  {
    float quiet[3];
    for (int k = 0; k < 3; ++k)
    {
      std::uint32_t b;
      std::memcpy(&b, &xyz[k], sizeof b);
      b |= std::isnan(xyz[k]) ? 0x00400000u : 0u;
      std::memcpy(&quiet[k], &b, sizeof b);
    }
    return append(quiet, id);
  }

  /// The points, trimmed to those added.
  vtkSmartPointer<vtkPoints> finish()
  {
    coordinates->SetNumberOfValues(3 * vtkIdType(count));
    points->Modified();
    return points;
  }

private:
  struct Slot
  {
    float x, y, z;
    std::uint32_t id; // point id + 1, 0 for an empty slot
  };

  struct Free
  {
    void operator()(Slot* p) const { std::free(p); }
  };

  static std::uint32_t bits(float v)
  {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b == 0x80000000u ? 0u : b; // -0 hashes as 0, which it equals
  }

  bool append(const float* xyz, std::uint32_t& id)
  {
    if (count == capacity && !reservePoints(std::max<std::uint64_t>(2 * capacity, 256)))
    {
      return false;
    }
    std::memcpy(data + 3 * count, xyz, 3 * sizeof(float));
    id = std::uint32_t(count++);
    return true;
  }

  bool reservePoints(std::uint64_t n)
  {
    n = std::min(n, maxPoints);
    if (n <= count)
    {
      return false;
    }
    if (count == 0)
    {
      data = allocateBulk<float>(coordinates, 3 * vtkIdType(n));
    }
    // SetNumberOfValues keeps the values so far; it reports failure instead of throwing.
    else if (coordinates->SetNumberOfValues(3 * vtkIdType(n)))
    {
      data = coordinates->GetPointer(0);
    }
    else
    {
      return false;
    }
    if (!data)
    {
      return false;
    }
    capacity = n;
    return true;
  }

  // A zeroed table of `size` slots (calloc: large tables come as untouched zero pages), with
  // the slots of the old one moved in.
  bool allocateTable(std::size_t size)
  {
    std::unique_ptr<Slot[], Free> fresh(static_cast<Slot*>(std::calloc(size, sizeof(Slot))));
    if (!fresh)
    {
      return false;
    }
    adviseHugePages(fresh.get(), size * sizeof(Slot));
    const std::size_t freshMask = size - 1;
    for (std::size_t k = 0; table && k <= mask; ++k)
    {
      const Slot& slot = table[k];
      if (slot.id != 0)
      {
        std::size_t i = std::size_t(hash(&slot.x)) & freshMask;
        while (fresh[i].id != 0)
        {
          i = (i + 1) & freshMask;
        }
        fresh[i] = slot;
      }
    }
    table = std::move(fresh);
    mask = freshMask;
    return true;
  }

  vtkSmartPointer<vtkPoints> points;
  vtkFloatArray* coordinates = nullptr; // owned by points
  float* data = nullptr;
  std::uint64_t count = 0;
  std::uint64_t capacity = 0;
  std::unique_ptr<Slot[], Free> table;
  std::size_t mask = 0;
  std::size_t hashed = 0;
};

/// The triangles whose three corners are distinct points (vtkSTLReader drops the others after
/// merging, keeping their points).
class TriangleList
{
public:
  explicit TriangleList(std::uint64_t expected)
  {
    connectivity = vtkSmartPointer<vtkTypeInt64Array>::New();
    reserve(std::max<std::uint64_t>(std::min(expected, initialTriangleReserve), 64));
  }

  bool add(const std::uint32_t* ids)
  {
    if (ids[0] == ids[1] || ids[0] == ids[2] || ids[1] == ids[2])
    {
      return true;
    }
    if (count == capacity && !reserve(2 * capacity))
    {
      return false;
    }
    out[3 * count] = ids[0];
    out[3 * count + 1] = ids[1];
    out[3 * count + 2] = ids[2];
    ++count;
    return true;
  }

  vtkSmartPointer<vtkCellArray> finish()
  {
    connectivity->SetNumberOfValues(3 * vtkIdType(count));
    auto offsets = vtkSmartPointer<vtkTypeInt64Array>::New();
    vtkTypeInt64* o = allocateBulk<vtkTypeInt64>(offsets, vtkIdType(count) + 1);
    for (std::uint64_t k = 0; k <= count; ++k)
    {
      o[k] = vtkTypeInt64(3 * k);
    }
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    polys->SetData(offsets, connectivity);
    return polys;
  }

private:
  bool reserve(std::uint64_t n)
  {
    if (count == 0)
    {
      out = allocateBulk<vtkTypeInt64>(connectivity, 3 * vtkIdType(n));
    }
    else if (connectivity->SetNumberOfValues(3 * vtkIdType(n)))
    {
      out = connectivity->GetPointer(0);
    }
    else
    {
      return false;
    }
    capacity = n;
    return out != nullptr;
  }

  vtkSmartPointer<vtkTypeInt64Array> connectivity;
  vtkTypeInt64* out = nullptr;
  std::uint64_t count = 0;
  std::uint64_t capacity = 0;
};

struct FileCloser
{
  void operator()(std::FILE* file) const { std::fclose(file); }
};

inline bool isSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A byte that no ASCII STL holds: a control character other than white space.
inline bool isBinaryByte(unsigned char c)
{
  return (c < 0x20 && !isSpace(char(c))) || c == 0x7f;
}

bool beginsWithSolid(const char* p, std::size_t n)
{
  std::size_t i = 0;
  while (i < n && isSpace(p[i]))
  {
    ++i;
  }
  static const char solid[] = "solid";
  for (std::size_t k = 0; k < 5; ++k, ++i)
  {
    if (i >= n || (p[i] | 0x20) != solid[k])
    {
      return false;
    }
  }
  return true;
}

// A float as the C library's strtof reads it in the classic locale: an optional sign, decimal
// or exponent notation, "inf", "infinity" and "nan"; beyond float's range ±inf, below it ±0 or
// a subnormal. Hexadecimal floats are not read.
bool parseFloat(const char*& p, const char* end, float& value)
{
  while (p != end && isSpace(*p))
  {
    ++p;
  }
  const char* q = p;
  if (q != end && *q == '+')
  {
    ++q;
    if (q != end && (*q == '+' || *q == '-'))
    {
      return false;
    }
  }
  auto [next, ec] = std::from_chars(q, end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range)
  {
    double wide = 0.0;
    const auto [wideNext, wideEc] = std::from_chars(q, end, wide, std::chars_format::general);
    if (wideEc == std::errc())
    {
      value = float(wide);
    }
    else
    {
      const char* e = std::find_if(q, wideNext, [](char c) { return c == 'e' || c == 'E'; });
      const bool tiny = e != wideNext && e + 1 != wideNext && e[1] == '-';
      const float magnitude = tiny ? 0.0f : HUGE_VALF;
      value = *q == '-' ? -magnitude : magnitude;
    }
    next = wideNext;
  }
  else if (ec != std::errc())
  {
    return false;
  }
  p = next;
  return true;
}

class AsciiReader
{
public:
  AsciiReader(std::string name, std::uint64_t fileSize)
      : name(std::move(name)), merger(std::min<std::uint64_t>(fileSize / 200, 1u << 20)),
        triangles(std::min<std::uint64_t>(fileSize / 250, 1u << 20))
  {
  }

  ReadResult read(BoundedLineReader& lines)
  {
    const char* begin = nullptr;
    const char* end = nullptr;
    while (error.empty() && lines.next(begin, end))
    {
      line = lines.lineNumber();
      readLine(begin, end);
    }
    if (error.empty())
    {
      switch (lines.status())
      {
      case BoundedLineReader::Status::lineTooLong:
        fail(" has a line longer than " + std::to_string(BoundedLineReader::maxLineLength) +
             " bytes on line " + std::to_string(lines.lineNumber() + 1) + ".");
        break;
      case BoundedLineReader::Status::readError:
        fail(" could not be read after line " + std::to_string(lines.lineNumber()) + ".");
        break;
      default:
        if (state != State::solid || solids == 0)
        {
          fail(" ends at line " + std::to_string(lines.lineNumber()) + " before '" + expected() +
               "'.");
        }
        else if (facets == 0)
        {
          fail(" holds no facet.");
        }
      }
    }
    ReadResult result;
    if (!error.empty())
    {
      result.error = std::move(error);
      return result;
    }
    result.points = merger.finish();
    result.polys = triangles.finish();
    return result;
  }

private:
  enum class State
  {
    solid,
    facet,
    loop,
    vertices,
    endLoop,
    endFacet
  };

  const char* expected() const
  {
    switch (state)
    {
    case State::solid:
      return "solid";
    case State::facet:
      return "facet' or 'endsolid";
    case State::loop:
      return "outer loop";
    case State::vertices:
      return "vertex";
    case State::endLoop:
      return "endloop";
    case State::endFacet:
      return "endfacet";
    }
    return "";
  }

  void fail(const std::string& what) { error = "File " + name + what; }

  void readLine(const char* p, const char* end)
  {
    while (p != end && isSpace(*p))
    {
      ++p;
    }
    if (p == end)
    {
      return;
    }
    // The first word in lower case; anything longer than the keywords matches none of them.
    char word[12];
    std::size_t length = 0;
    const char* q = p;
    while (q != end && !isSpace(*q))
    {
      if (length < sizeof word)
      {
        word[length] = char(*q >= 'A' && *q <= 'Z' ? *q | 0x20 : *q);
      }
      ++length;
      ++q;
    }
    const std::string_view token(word, std::min(length, sizeof word));
    const bool tooLong = length > sizeof word;
    auto is = [&](std::string_view keyword) { return !tooLong && token == keyword; };

    switch (state)
    {
    case State::solid:
      if (is("solid"))
      {
        ++solids;
        state = State::facet;
        return;
      }
      break;
    case State::facet:
      if (is("color"))
      {
        return;
      }
      if (is("facet"))
      {
        state = State::loop;
        return;
      }
      if (is("endsolid"))
      {
        state = State::solid;
        return;
      }
      break;
    case State::loop:
      if (is("outer"))
      {
        state = State::vertices;
        return;
      }
      break;
    case State::vertices:
      if (is("vertex"))
      {
        readVertex(q, end);
        return;
      }
      break;
    case State::endLoop:
      if (is("endloop"))
      {
        state = State::endFacet;
        return;
      }
      break;
    case State::endFacet:
      if (is("endfacet"))
      {
        state = State::facet;
        return;
      }
      break;
    }
    fail(" has '" + std::string(p, std::size_t(std::min<std::ptrdiff_t>(q - p, 40))) + "' where '" +
         expected() + "' belongs on line " + std::to_string(line) + ".");
  }

  void readVertex(const char* p, const char* end)
  {
    float xyz[3];
    if (!parseFloat(p, end, xyz[0]) || !parseFloat(p, end, xyz[1]) || !parseFloat(p, end, xyz[2]))
    {
      fail(" has a vertex without three coordinates on line " + std::to_string(line) + ".");
      return;
    }
    if (!merger.insert(xyz, corners[corner]))
    {
      fail(" has more points than fit into memory or 32-bit ids.");
      return;
    }
    if (++corner == 3)
    {
      corner = 0;
      ++facets;
      state = State::endLoop;
      if (!triangles.add(corners))
      {
        fail(" has more triangles than fit into memory.");
      }
    }
  }

  std::string name;
  std::string error;
  PointMerger merger;
  TriangleList triangles;
  State state = State::solid;
  std::uint64_t line = 0;
  std::uint64_t solids = 0;
  std::uint64_t facets = 0;
  std::uint32_t corners[3] = {0, 0, 0};
  int corner = 0;
};

ReadResult failure(std::string message)
{
  ReadResult result;
  result.error = std::move(message);
  return result;
}

// The triangles of a binary STL whose size has been checked to be 84 + 50 * count bytes.
ReadResult readBinary(std::FILE* file, const std::string& name, std::uint64_t count,
                      std::size_t bufferSize)
{
  PointMerger merger(count / 2 + 16);
  TriangleList triangles(count);
  const std::size_t perRead = std::max<std::size_t>(bufferSize / binaryTriangleBytes, 1);
  std::vector<unsigned char> buffer(perRead * binaryTriangleBytes);
  std::uint64_t done = 0;
  while (done < count)
  {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(perRead, count - done));
    const std::size_t got = std::fread(buffer.data(), binaryTriangleBytes, want, file);
    // In groups: the slots of a group's corners are prefetched before any of them is looked up,
    // and then they are looked up in file order.
    constexpr std::size_t group = 16;
    for (std::size_t first = 0; first < got; first += group)
    {
      const std::size_t last = std::min(got, first + group);
      float corners[group][9];
      std::uint64_t hashes[group][3];
      bool nan[group][3];
      for (std::size_t r = first; r < last; ++r)
      {
        // Normal (12 bytes), three corners (36 bytes), attribute (2 bytes): only the corners
        // count.
        std::memcpy(corners[r - first], buffer.data() + r * binaryTriangleBytes + 12,
                    sizeof corners[0]);
        for (int k = 0; k < 3; ++k)
        {
          const float* xyz = corners[r - first] + 3 * k;
          nan[r - first][k] = PointMerger::hasNan(xyz);
          hashes[r - first][k] = PointMerger::hash(xyz);
          merger.prefetch(hashes[r - first][k]);
        }
      }
      for (std::size_t r = first; r < last; ++r)
      {
        std::uint32_t ids[3];
        for (int k = 0; k < 3; ++k)
        {
          const float* xyz = corners[r - first] + 3 * k;
          const bool ok = nan[r - first][k] ? merger.appendNan(xyz, ids[k])
                                            : merger.insert(xyz, hashes[r - first][k], ids[k]);
          if (!ok)
          {
            return failure("File " + name + " has more points than fit into memory or 32-bit ids.");
          }
        }
        if (!triangles.add(ids))
        {
          return failure("File " + name + " has more triangles than fit into memory.");
        }
      }
    }
    done += got;
    if (got < want)
    {
      return failure("File " + name + " could not be read after " + std::to_string(done) +
                     " of its " + std::to_string(count) + " triangles.");
    }
  }
  ReadResult result;
  result.points = merger.finish();
  result.polys = triangles.finish();
  return result;
}

ReadResult readFile(const char* fileName, std::size_t bufferSize)
{
  const std::string name(fileName);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName, "rb"));
  if (!file)
  {
    return failure("File " + name + " not found");
  }
  struct stat info
  {
  };
  if (fstat(fileno(file.get()), &info) != 0)
  {
    return failure("File " + name + " could not be read.");
  }
  if (S_ISDIR(info.st_mode))
  {
    return failure("File " + name + " is a directory.");
  }
  const bool regular = S_ISREG(info.st_mode);
  const std::uint64_t size = regular ? std::uint64_t(info.st_size) : 0;

  // The binary header and count, or the start of the first ASCII line.
  unsigned char head[binaryHeaderBytes];
  std::size_t got = 0;
  while (got < sizeof head)
  {
    const std::size_t n = std::fread(head + got, 1, sizeof head - got, file.get());
    if (n == 0)
    {
      break;
    }
    got += n;
  }
  if (std::ferror(file.get()))
  {
    return failure("File " + name + " could not be read.");
  }
  const char* text = reinterpret_cast<const char*>(head);
  const bool solid = beginsWithSolid(text, got);
  const bool binaryBytes = std::any_of(head, head + got, isBinaryByte);

  if (regular && size >= binaryHeaderBytes)
  {
    const std::uint64_t count = (size - binaryHeaderBytes) / binaryTriangleBytes;
    std::uint32_t announced = 0;
    std::memcpy(&announced, head + 80, sizeof announced);
    const bool fits = (size - binaryHeaderBytes) % binaryTriangleBytes == 0;
    // A binary header may begin with "solid" too; then the count tells, as no text has one
    // that matches its size.
    if (fits && (!solid || binaryBytes || announced == count))
    {
      if (count == 0)
      {
        return failure("File " + name + " is a binary STL without triangles.");
      }
      return readBinary(file.get(), name, count, bufferSize);
    }
    if (!solid || binaryBytes)
    {
      return failure("File " + name + " is not a binary STL of " + std::to_string(announced) +
                     " triangles: such a file has 84 + 50 bytes per triangle, this one " +
                     std::to_string(size) + " bytes.");
    }
  }
  if (!solid || binaryBytes)
  {
    if (!regular)
    {
      return failure("File " + name + " is not a regular file and not an ASCII STL; a binary" +
                     " STL is read from regular files only, whose size can be checked.");
    }
    return failure("File " + name + " is neither an ASCII STL (beginning with 'solid') nor a" +
                   " binary one (" + std::to_string(size) + " bytes, less than its 84-byte" +
                   " header).");
  }
  BoundedLineReader lines(file.get(), bufferSize, text, got);
  return AsciiReader(name, size).read(lines);
}

} // namespace

ReadResult readStlFile(const char* fileName, std::size_t bufferSize)
{
  try
  {
    return readFile(fileName, bufferSize);
  }
  catch (const std::exception& e)
  {
    // Only the hash table's vector allocates outside VTK's own arrays.
    return failure(std::string("File ") + fileName + " could not be read: " + e.what() + ".");
  }
}

} // namespace scenovis::stlformat
