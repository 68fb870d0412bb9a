#include "OffParser.h"

#include "BulkArray.h"
#include "PolygonTriangulation.h"

#include <vtkFloatArray.h>
#include <vtkSMPThreadLocal.h>
#include <vtkSMPTools.h>
#include <vtkTypeInt32Array.h>
#include <vtkTypeInt64Array.h>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

namespace scenovis::offformat
{
namespace
{

// The white space that stream extraction skips (std::isspace in the classic locale), less the
// line feed, which never occurs inside a line.
inline bool isBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

inline const char* skipBlanks(const char* p, const char* end)
{
  while (p != end && isBlank(*p))
  {
    ++p;
  }
  return p;
}

inline bool isDigit(char c)
{
  return c >= '0' && c <= '9';
}

enum class Parsed
{
  ok,
  unreadable,
  tooLarge
};

// Unsigned 32-bit decimal as stream extraction reads it: blanks, an optional '+', digits.
// Unlike stream extraction a '-' is not read (the stream would wrap "-1" to 4294967295).
inline Parsed parseUnsigned(const char*& p, const char* end, std::uint32_t& value)
{
  const char* q = skipBlanks(p, end);
  if (q != end && *q == '+')
  {
    ++q;
  }
  const auto [next, ec] = std::from_chars(q, end, value);
  if (ec == std::errc::result_out_of_range)
  {
    return Parsed::tooLarge;
  }
  if (ec != std::errc())
  {
    return Parsed::unreadable;
  }
  p = next;
  return Parsed::ok;
}

// Decides an out-of-range float token: underflow reads as a signed zero, as strtof gives it to
// stream extraction; overflow is not a finite number.
bool underflowsToZero(const char* token, const char* end, float& value)
{
  double wide = 0.0;
  const auto [next, ec] = std::from_chars(token, end, wide);
  const bool negative = *token == '-';
  bool underflow = false;
  if (ec == std::errc())
  {
    underflow = std::fabs(wide) < 1.0;
  }
  else
  {
    // Beyond double as well: the exponent's sign tells, or without one the integer digits.
    const char* e = std::find_if(token, next, [](char c) { return c == 'e' || c == 'E'; });
    if (e != next)
    {
      underflow = e + 1 != next && e[1] == '-';
    }
    else
    {
      const char* dot = std::find(token, next, '.');
      underflow = std::all_of(token, dot, [](char c) { return !isDigit(c) || c == '0'; });
    }
  }
  if (underflow)
  {
    value = negative ? -0.0f : 0.0f;
  }
  return underflow;
}

// A finite 32-bit float as stream extraction reads it: blanks, an optional sign, decimal or
// exponent notation. "nan" and "inf" are not read; neither is a number that ends in an 'e'
// without exponent digits, which the stream takes in and then fails on.
inline bool parseFloat(const char*& p, const char* end, float& value)
{
  const char* q = skipBlanks(p, end);
  if (q != end && *q == '+')
  {
    ++q;
    if (q != end && (*q == '-' || *q == '+'))
    {
      return false;
    }
  }
  const auto [next, ec] = std::from_chars(q, end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range)
  {
    if (!underflowsToZero(q, next, value))
    {
      return false;
    }
  }
  else if (ec != std::errc() || !std::isfinite(value))
  {
    return false;
  }
  if (next != end && (*next == 'e' || *next == 'E') &&
      std::none_of(q, next, [](char c) { return c == 'e' || c == 'E'; }))
  {
    return false;
  }
  p = next;
  return true;
}

// How many lines of at least `minLineBytes` characters (line feed included, except on the last
// line) fit into `bytesLeft`: the most that anything may be reserved for.
inline std::uint64_t linesThatFit(std::uint64_t bytesLeft, std::uint64_t minLineBytes)
{
  return (bytesLeft + 1) / minLineBytes;
}

constexpr std::uint64_t unknownSize = ~std::uint64_t(0);
constexpr std::uint64_t minVertexLineBytes = 6; // "0 0 0\n"
constexpr std::uint64_t minFaceLineBytes = 8;   // "3 0 0 0\n"
constexpr std::uint64_t growthWithoutSize = 1 << 16;
// The largest value of a signed 32-bit id: 32-bit cell storage holds the ids and offsets of a
// mesh up to it.
constexpr std::uint64_t max32BitId = 0x7fffffff;

std::string onLine(std::uint64_t line)
{
  return " on line " + std::to_string(line) + ".";
}

std::string longLineError(std::uint64_t line)
{
  return " has a line longer than " + std::to_string(maxLineLength) + " bytes" + onLine(line);
}

std::string vertexError(std::uint64_t line)
{
  return " has a vertex without three finite coordinates" + onLine(line);
}

bool readVertexLine(const char* p, const char* end, float* out)
{
  return parseFloat(p, end, out[0]) && parseFloat(p, end, out[1]) && parseFloat(p, end, out[2]);
}

enum class FaceFault
{
  none,
  noCount,
  tooFewVertices,
  missingIndices,
  indexTooLarge
};

struct FaceLine
{
  FaceFault fault = FaceFault::none;
  std::uint32_t n = 0;
  std::uint32_t badIndex = 0;
  const std::uint32_t* ids = nullptr;
};

/// Reads "n i0 ... i(n-1)" (anything after, such as a colour, is ignored). A triangle's indices
/// go to `small`, a polygon's to `polygon`.
inline FaceLine readFaceLine(const char* p, const char* end, std::uint32_t vertexCount,
                             std::uint32_t (&small)[3], std::vector<std::uint32_t>& polygon)
{
  FaceLine face;
  if (parseUnsigned(p, end, face.n) != Parsed::ok)
  {
    face.fault = FaceFault::noCount;
    return face;
  }
  if (face.n < 3)
  {
    face.fault = FaceFault::tooFewVertices;
    return face;
  }
  if (face.n == 3)
  {
    // The common case, unrolled.
    if (parseUnsigned(p, end, small[0]) != Parsed::ok ||
        parseUnsigned(p, end, small[1]) != Parsed::ok ||
        parseUnsigned(p, end, small[2]) != Parsed::ok)
    {
      face.fault = FaceFault::missingIndices;
      return face;
    }
    for (std::uint32_t id : small)
    {
      if (id >= vertexCount)
      {
        face.fault = FaceFault::indexTooLarge;
        face.badIndex = id;
        return face;
      }
    }
    face.ids = small;
    return face;
  }
  std::uint32_t* ids = small;
  {
    // Every index takes a blank and a digit: more than the rest of the line can hold are
    // missing, and nothing is allocated for them.
    if (std::uint64_t(face.n) > std::uint64_t(end - p) / 2)
    {
      face.fault = FaceFault::missingIndices;
      return face;
    }
    polygon.resize(face.n);
    ids = polygon.data();
  }
  for (std::uint32_t k = 0; k < face.n; ++k)
  {
    if (parseUnsigned(p, end, ids[k]) != Parsed::ok)
    {
      face.fault = FaceFault::missingIndices;
      return face;
    }
  }
  for (std::uint32_t k = 0; k < face.n; ++k)
  {
    if (ids[k] >= vertexCount)
    {
      face.fault = FaceFault::indexTooLarge;
      face.badIndex = ids[k];
      return face;
    }
  }
  face.ids = ids;
  return face;
}

/// The common face, "3 a b c" with every index in range, read in one go; false for anything
/// else, which readFaceLine then reads and judges.
inline bool readTriangleLine(const char* p, const char* end, std::uint32_t vertexCount,
                             std::uint32_t (&ids)[3])
{
  std::uint32_t n = 0;
  return parseUnsigned(p, end, n) == Parsed::ok && n == 3 &&
         parseUnsigned(p, end, ids[0]) == Parsed::ok &&
         parseUnsigned(p, end, ids[1]) == Parsed::ok &&
         parseUnsigned(p, end, ids[2]) == Parsed::ok && ids[0] < vertexCount &&
         ids[1] < vertexCount && ids[2] < vertexCount;
}

std::string faceError(const FaceLine& face, std::uint32_t vertexCount, std::uint64_t line)
{
  switch (face.fault)
  {
  case FaceFault::noCount:
    return " has a face without a vertex count" + onLine(line);
  case FaceFault::tooFewVertices:
    // The reader's original words for a face it does not take, kept on purpose so that what
    // matched them still does (">3" read "other than 3" when quads were refused too); only the
    // line number is new.
    return " contains a face with >3 (" + std::to_string(face.n) + ") vertices" + onLine(line);
  case FaceFault::missingIndices:
    return face.n == 3 ? " has a face without three vertex indices" + onLine(line)
                       : " has a face without its " + std::to_string(face.n) + " vertex indices" +
                             onLine(line);
  case FaceFault::indexTooLarge:
    return " has a face index " + std::to_string(face.badIndex) + " not below the vertex count " +
           std::to_string(vertexCount) + onLine(line);
  case FaceFault::none:
    break;
  }
  return {};
}

// The keyword variants that this reader does not read, by the letters before "OFF", or by the
// word BINARY after the keyword. Empty for the variants that it reads.
std::string unsupportedVariant(const char* keyword, const char* keywordEnd, bool binary)
{
  const std::string word(keyword, keywordEnd);
  const std::string prefix = word.substr(0, word.size() - 3);
  std::string variant;
  if (prefix.find('4') != std::string::npos)
  {
    variant = "a 4OFF file (four-dimensional vertices)";
  }
  else if (!prefix.empty() && prefix.back() == 'n')
  {
    variant = "an nOFF file (vertices of a dimension given in the file)";
  }
  else if (binary)
  {
    variant = "a binary OFF file";
  }
  else
  {
    return {};
  }
  return " is " + variant + ", which is not supported (keyword \"" + word +
         (binary ? " BINARY" : "") + "\"";
}

/// Working memory of one thread for faces.
struct FaceScratch
{
  std::vector<std::uint32_t> polygon;
  partfile::polygontriangulation::Scratch triangulation;
};

/// The connectivity in 32-bit values when the mesh's ids fit, in 64-bit ones otherwise.
class Connectivity
{
public:
  void setNarrow(bool value) { narrow = value; }
  bool allocated() const { return values32 || values64; }
  std::uint64_t capacity() const { return capacityTriangles; }

  /// Makes room for `triangles` triangles, keeping those written.
  void reserve(std::uint64_t triangles)
  {
    if (allocated() && triangles <= capacityTriangles)
    {
      return;
    }
    const vtkIdType count = vtkIdType(3 * triangles);
    if (narrow)
    {
      if (!values32)
      {
        values32 = vtkSmartPointer<vtkTypeInt32Array>::New();
        out32 = allocateBulk<vtkTypeInt32>(values32, count);
      }
      else
      {
        // SetNumberOfValues keeps the values written so far; SetNumberOfTuples would drop them.
        values32->SetNumberOfValues(count);
        out32 = values32->GetPointer(0);
      }
    }
    else if (!values64)
    {
      values64 = vtkSmartPointer<vtkTypeInt64Array>::New();
      out64 = allocateBulk<vtkTypeInt64>(values64, count);
    }
    else
    {
      values64->SetNumberOfValues(count);
      out64 = values64->GetPointer(0);
    }
    capacityTriangles = triangles;
  }

  /// Writes one triangle at `triangle`.
  void putTriangle(std::uint64_t triangle, const std::uint32_t (&ids)[3])
  {
    if (narrow)
    {
      vtkTypeInt32* out = out32 + 3 * triangle;
      out[0] = vtkTypeInt32(ids[0]);
      out[1] = vtkTypeInt32(ids[1]);
      out[2] = vtkTypeInt32(ids[2]);
    }
    else
    {
      vtkTypeInt64* out = out64 + 3 * triangle;
      out[0] = vtkTypeInt64(ids[0]);
      out[1] = vtkTypeInt64(ids[1]);
      out[2] = vtkTypeInt64(ids[2]);
    }
  }

  /// Writes the face's triangles from triangle `first` on.
  void write(const FaceLine& face, std::uint64_t first, const float* xyz, FaceScratch& scratch)
  {
    if (narrow)
    {
      put(out32 + 3 * first, face, xyz, scratch);
    }
    else
    {
      put(out64 + 3 * first, face, xyz, scratch);
    }
  }

  /// The cell array of the first `triangles` triangles; the offsets are filled on the SMP
  /// threads when `parallel`.
  vtkSmartPointer<vtkCellArray> cells(std::uint64_t triangles, bool parallel)
  {
    reserve(0);
    if (narrow && 3 * triangles > max32BitId)
    {
      widen(triangles);
    }
    auto cellArray = vtkSmartPointer<vtkCellArray>::New();
    const vtkIdType count = vtkIdType(triangles);
    if (narrow)
    {
      values32->SetNumberOfValues(3 * count);
      auto offsets = vtkSmartPointer<vtkTypeInt32Array>::New();
      fillOffsets(allocateBulk<vtkTypeInt32>(offsets, count + 1), count + 1, parallel);
      cellArray->SetData(offsets, values32);
    }
    else
    {
      values64->SetNumberOfValues(3 * count);
      auto offsets = vtkSmartPointer<vtkTypeInt64Array>::New();
      fillOffsets(allocateBulk<vtkTypeInt64>(offsets, count + 1), count + 1, parallel);
      cellArray->SetData(offsets, values64);
    }
    return cellArray;
  }

private:
  template <typename Id> static void fillOffsets(Id* offsets, vtkIdType count, bool parallel)
  {
    auto fill = [offsets](vtkIdType first, vtkIdType last)
    {
      for (vtkIdType k = first; k < last; ++k)
      {
        offsets[k] = Id(3 * k);
      }
    };
    if (parallel)
    {
      vtkSMPTools::For(0, count, 1 << 16, fill);
    }
    else
    {
      fill(0, count);
    }
  }

  template <typename Id>
  static void put(Id* out, const FaceLine& face, const float* xyz, FaceScratch& scratch)
  {
    if (face.n == 3)
    {
      out[0] = Id(face.ids[0]);
      out[1] = Id(face.ids[1]);
      out[2] = Id(face.ids[2]);
    }
    else
    {
      partfile::polygontriangulation::triangulate(face.ids, face.n, xyz, maxEarClippedVertices, out,
                                                  scratch.triangulation);
    }
  }

  // More than 715 million triangles: the offsets outgrow 32 bits, though the ids did not.
  void widen(std::uint64_t triangles)
  {
    values64 = vtkSmartPointer<vtkTypeInt64Array>::New();
    out64 = allocateBulk<vtkTypeInt64>(values64, vtkIdType(3 * triangles));
    std::copy(out32, out32 + 3 * triangles, out64);
    values32 = nullptr;
    out32 = nullptr;
    narrow = false;
  }

  bool narrow = true;
  std::uint64_t capacityTriangles = 0;
  vtkSmartPointer<vtkTypeInt32Array> values32;
  vtkSmartPointer<vtkTypeInt64Array> values64;
  vtkTypeInt32* out32 = nullptr;
  vtkTypeInt64* out64 = nullptr;
};

/// A run of whole lines that one task of the parallel read parses.
struct Chunk
{
  const char* begin = nullptr;
  const char* end = nullptr;
  std::uint64_t lines = 0;
  std::uint64_t records = 0; // lines that are not empty, blank or comments
  std::uint64_t firstLine = 0;
  std::uint64_t firstRecord = 0;
  std::uint64_t triangles = 0;
  std::uint64_t firstTriangle = 0;
  bool polygons = false;
  std::uint64_t errorLine = 0; // 0: none
  std::string error;
};

/// The line-by-line state machine of the grammar. Lines go in through feed, on one thread, or
/// through readBody, on VTK's SMP threads; the points and the connectivity grow in arrays that
/// are handed to VTK as they are.
class Parser
{
public:
  Parser(const char* fileName, std::uint64_t fileSize) : name(fileName), fileSize(fileSize)
  {
    points = vtkSmartPointer<vtkPoints>::New();
    coordinates = vtkFloatArray::SafeDownCast(points->GetData());
  }

  /// Parses the complete lines of [begin, end), which starts at byte `offset` of the file; with
  /// `atEnd` the unterminated rest is the last line. With `pauseAtBody` it stops before the
  /// first vertex or face line. Returns the bytes consumed.
  std::size_t feed(const char* begin, const char* end, std::uint64_t offset, bool atEnd,
                   bool pauseAtBody = false)
  {
    const char* p = begin;
    while (!finished() && !(pauseAtBody && inBody()))
    {
      const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
      const char* next = lineEnd ? lineEnd + 1 : end;
      if (!lineEnd)
      {
        if (!atEnd || p == end)
        {
          break;
        }
        lineEnd = end;
      }
      ++lineNumber;
      if (std::size_t(lineEnd - p) >= maxLineLength)
      {
        failLongLine(lineNumber); // only a buffer larger than the limit holds such a line
        break;
      }
      if (lineEnd != p && lineEnd[-1] == '\r')
      {
        --lineEnd;
      }
      const std::uint64_t position = offset + std::uint64_t(next - begin);
      bytesAfterLine =
          fileSize == unknownSize ? unknownSize : fileSize - std::min(fileSize, position);
      readLine(p, lineEnd);
      p = next;
    }
    return std::size_t(p - begin);
  }

  /// Parses the complete lines of [begin, end) (at byte `beginOffset` of the file) of the
  /// vertex and face sections in chunks of
  /// about `chunkSize` bytes on VTK's SMP threads, with the result of feed: the lines are
  /// counted, numbered, then parsed into their slices of the arrays; the first error by line
  /// number wins.
  void readBody(const char* begin, const char* end, std::uint64_t beginOffset,
                std::size_t chunkSize);

  bool finished() const { return stage == Stage::done || !error.empty(); }
  bool inBody() const { return stage == Stage::vertices || stage == Stage::faces; }
  std::uint64_t lines() const { return lineNumber; }

  /// Completes the read after the input ended or the last face was read; `parallel` when the
  /// SMP threads may help.
  ReadResult finish(bool parallel = false)
  {
    if (error.empty())
    {
      if (stage == Stage::header || stage == Stage::counts)
      {
        fail(" ends at line " + std::to_string(lineNumber) + " before the vertex and face counts.");
      }
      else if (stage == Stage::vertices)
      {
        fail(" ends at line " + std::to_string(lineNumber) + " before all vertices were read (" +
             std::to_string(verticesRead) + " of " + std::to_string(vertexCount) + ").");
      }
    }
    ReadResult result;
    if (!error.empty())
    {
      result.error = std::move(error);
      return result;
    }
    coordinates->SetNumberOfValues(3 * vtkIdType(verticesRead));
    points->Modified();
    result.points = points;
    result.polys = connectivity.cells(trianglesWritten, parallel);
    return result;
  }

  void failRead() { fail(" could not be read after line " + std::to_string(lineNumber) + "."); }
  void failLongLine(std::uint64_t line) { fail(longLineError(line)); }

private:
  enum class Stage
  {
    header,
    counts,
    vertices,
    faces,
    done
  };

  void fail(const std::string& what) { error = "File " + name + what; }

  void readLine(const char* p, const char* end)
  {
    p = skipBlanks(p, end);
    if (p == end || *p == '#')
    {
      return; // empty, blank and comment lines are skipped wherever they stand
    }
    switch (stage)
    {
    case Stage::vertices:
      readVertex(p, end);
      break;
    case Stage::faces:
      readFace(p, end);
      break;
    case Stage::header:
      readHeader(p, end);
      break;
    case Stage::counts:
      readCounts(p, end);
      break;
    case Stage::done:
      break;
    }
  }

  // The header line: a keyword ending in "OFF" (OFF, COFF, NOFF, STOFF, ...), perhaps followed
  // by the counts with or without blanks; or the counts themselves; or other text, skipped.
  // 4OFF, nOFF and binary OFF are refused.
  void readHeader(const char* p, const char* end)
  {
    // The keyword is the run of letters and digits up to the first "OFF" in any case.
    const char* q = p;
    bool keyword = false;
    while (q != end && ((*q >= 'A' && *q <= 'Z') || (*q >= 'a' && *q <= 'z') || isDigit(*q)))
    {
      ++q;
      if (q - p >= 3 && (q[-3] == 'O' || q[-3] == 'o') && (q[-2] == 'F' || q[-2] == 'f') &&
          (q[-1] == 'F' || q[-1] == 'f'))
      {
        keyword = true;
        break;
      }
    }
    if (keyword)
    {
      const char* keywordEnd = q;
      q = skipBlanks(q, end);
      static constexpr char binaryWord[] = "BINARY";
      const std::size_t binaryLength = sizeof binaryWord - 1;
      const bool binary =
          std::size_t(end - q) >= binaryLength &&
          std::equal(q, q + binaryLength, binaryWord,
                     [](char a, char b) { return a == b || a == char(b - 'A' + 'a'); }) &&
          (std::size_t(end - q) == binaryLength || isBlank(q[binaryLength]));
      const std::string variant = unsupportedVariant(p, keywordEnd, binary);
      if (!variant.empty())
      {
        fail(variant + " on line " + std::to_string(lineNumber) + ").");
        return;
      }
      if (q != end && startsNumber(*q))
      {
        readCounts(q, end);
        return;
      }
    }
    else if (startsNumber(*p))
    {
      readCounts(p, end);
      return;
    }
    stage = Stage::counts;
  }

  static bool startsNumber(char c) { return isDigit(c) || c == '+' || c == '-' || c == '.'; }

  void readCounts(const char* p, const char* end)
  {
    std::uint32_t v = 0;
    std::uint32_t f = 0;
    Parsed parsed = parseUnsigned(p, end, v);
    if (parsed == Parsed::ok)
    {
      parsed = parseUnsigned(p, end, f);
    }
    if (parsed == Parsed::tooLarge)
    {
      fail(" has a count above 32 bits" + onLine(lineNumber));
      return;
    }
    if (parsed != Parsed::ok)
    {
      fail(" has no vertex and face counts" + onLine(lineNumber));
      return;
    }
    vertexCount = v;
    faceCount = f;
    // Ids below the vertex count: 32-bit storage holds them up to 2^31 vertices.
    connectivity.setNarrow(std::uint64_t(vertexCount) <= max32BitId + 1);
    vertexCapacity = reserve(vertexCount, minVertexLineBytes);
    vertexOut = allocateBulk<float>(coordinates, 3 * vtkIdType(vertexCapacity));
    startFaces(vertexCount == 0);
  }

  // Nothing is reserved beyond what the rest of the file can hold.
  std::uint64_t reserve(std::uint64_t count, std::uint64_t minLineBytes) const
  {
    const std::uint64_t fit = bytesAfterLine == unknownSize
                                  ? growthWithoutSize
                                  : linesThatFit(bytesAfterLine, minLineBytes);
    return std::min(count, fit);
  }

  void startFaces(bool verticesComplete)
  {
    if (!verticesComplete)
    {
      stage = Stage::vertices;
      return;
    }
    stage = faceCount == 0 ? Stage::done : Stage::faces;
    vertexBase = coordinates->GetPointer(0); // every vertex is read: the array stays put
    connectivity.reserve(reserve(faceCount, minFaceLineBytes));
  }

  void readVertex(const char* p, const char* end)
  {
    float xyz[3];
    if (!readVertexLine(p, end, xyz))
    {
      fail(vertexError(lineNumber));
      return;
    }
    if (verticesRead == vertexCapacity)
    {
      reserveVertices(std::min<std::uint64_t>(vertexCount, 2 * vertexCapacity + 1024));
    }
    vertexOut[0] = xyz[0];
    vertexOut[1] = xyz[1];
    vertexOut[2] = xyz[2];
    vertexOut += 3;
    if (++verticesRead == vertexCount)
    {
      startFaces(true);
    }
  }

  void reserveVertices(std::uint64_t count)
  {
    if (count <= vertexCapacity)
    {
      return;
    }
    vertexCapacity = count;
    // SetNumberOfValues keeps the values read so far; SetNumberOfTuples would drop them.
    coordinates->SetNumberOfValues(3 * vtkIdType(vertexCapacity));
    vertexOut = coordinates->GetPointer(0) + 3 * verticesRead;
  }

  // Room for `triangles` more triangles; grows by doubling, but not beyond what the remaining
  // faces need if they are triangles.
  void reserveTriangles(std::uint64_t triangles)
  {
    const std::uint64_t needed = trianglesWritten + triangles;
    if (needed <= connectivity.capacity())
    {
      return;
    }
    const std::uint64_t facesAfter = faceCount - std::min<std::uint64_t>(faceCount, facesRead + 1);
    connectivity.reserve(std::max(needed, std::min(2 * connectivity.capacity() + 1024,
                                                   trianglesWritten + triangles + facesAfter)));
  }

  void readFace(const char* p, const char* end)
  {
    if (trianglesWritten < connectivity.capacity() && readTriangleLine(p, end, vertexCount, small))
    {
      connectivity.putTriangle(trianglesWritten, small);
      ++trianglesWritten;
      if (++facesRead == faceCount)
      {
        stage = Stage::done; // lines after the last face are not read
      }
      return;
    }
    const FaceLine face = readFaceLine(p, end, vertexCount, small, scratch.polygon);
    if (face.fault != FaceFault::none)
    {
      fail(faceError(face, vertexCount, lineNumber));
      return;
    }
    reserveTriangles(face.n - 2);
    connectivity.write(face, trianglesWritten, vertexBase, scratch);
    trianglesWritten += face.n - 2;
    if (++facesRead == faceCount)
    {
      stage = Stage::done; // lines after the last face are not read
    }
  }

  void countLines(Chunk& chunk) const;
  void parseChunk(Chunk& chunk, std::uint64_t alignedBase, FaceScratch& faceScratch);
  void writePolygons(const Chunk& chunk, FaceScratch& faceScratch);

  std::string name;
  std::uint64_t fileSize;
  std::uint64_t bytesAfterLine = 0;
  std::uint64_t lineNumber = 0;
  Stage stage = Stage::header;
  std::string error;

  std::uint32_t vertexCount = 0;
  std::uint32_t faceCount = 0;
  std::uint64_t verticesRead = 0;
  std::uint64_t facesRead = 0;
  std::uint64_t trianglesWritten = 0;
  std::uint64_t vertexCapacity = 0;

  vtkSmartPointer<vtkPoints> points;
  vtkFloatArray* coordinates = nullptr; // owned by points
  float* vertexOut = nullptr;
  const float* vertexBase = nullptr; // once the faces begin
  Connectivity connectivity;
  std::uint32_t small[3] = {0, 0, 0};
  FaceScratch scratch;
  std::vector<Chunk> chunks;
  vtkSMPThreadLocal<FaceScratch> threadScratch;
};

// The lines of a chunk, one at a time: the line (without its line end, nor a carriage return
// before it), and whether the line limit is reached. Chunks end after a line feed.
template <typename Visit> void forEachLine(const Chunk& chunk, Visit&& visit)
{
  for (const char* p = chunk.begin; p < chunk.end;)
  {
    const char* lineEnd =
        static_cast<const char*>(std::memchr(p, '\n', std::size_t(chunk.end - p)));
    const char* next = lineEnd + 1;
    const bool tooLong = std::size_t(lineEnd - p) >= maxLineLength;
    if (lineEnd != p && lineEnd[-1] == '\r')
    {
      --lineEnd;
    }
    if (!visit(p, lineEnd, tooLong))
    {
      return;
    }
    p = next;
  }
}

inline bool isRecord(const char* p, const char* end)
{
  p = skipBlanks(p, end);
  return p != end && *p != '#';
}

// Counts the line feeds of [begin, end), which starts a line, and tells whether no line there
// may be skipped: false for a '#' anywhere, or a line that starts with a blank or is empty. 16
// bytes at a time; a mesh has such lines rarely, and then the lines are looked at one by one.
bool countPlainLines(const char* begin, const char* end, std::uint64_t& lineFeeds)
{
#if defined(__SSE2__)
  const char* p = begin;
  std::uint64_t count = 0;
  unsigned lineStart = 1; // a line feed just before the next byte
  unsigned skippable = 0;
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i hash = _mm_set1_epi8('#');
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i four = _mm_set1_epi8(4);
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16)
  {
    // Up to 255 blocks per byte-wide counter.
    __m128i counts = zero;
    for (int block = 0; block < 255 && end - p >= 16; ++block, p += 16)
    {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i isLf = _mm_cmpeq_epi8(v, lf);
      counts = _mm_sub_epi8(counts, isLf);
      // A blank or a line feed: ' ', or 9 to 13 (c - 9 <= 4 unsigned).
      const __m128i fromTab = _mm_sub_epi8(v, tab);
      const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(fromTab, four), fromTab),
                                         _mm_cmpeq_epi8(v, space));
      const unsigned lfMask = unsigned(_mm_movemask_epi8(isLf));
      const unsigned starts = ((lfMask << 1) | lineStart) & 0xffffu;
      skippable |= unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, hash))) |
                   (starts & unsigned(_mm_movemask_epi8(blank)));
      lineStart = lfMask >> 15;
    }
    const __m128i sums = _mm_sad_epu8(counts, zero);
    count += std::uint64_t(_mm_cvtsi128_si32(sums)) +
             std::uint64_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
  for (; p < end; ++p)
  {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool blank = unsigned(c - 9u) <= 4u || c == ' ';
    skippable |= unsigned(c == '#') | (lineStart & unsigned(blank));
    lineStart = c == '\n' ? 1 : 0;
    count += c == '\n' ? 1 : 0;
  }
  lineFeeds = count;
  return skippable == 0;
#else
  (void)begin;
  (void)end;
  lineFeeds = 0;
  return false;
#endif
}

void Parser::countLines(Chunk& chunk) const
{
  std::uint64_t lineFeeds = 0;
  if (countPlainLines(chunk.begin, chunk.end, lineFeeds))
  {
    chunk.lines = lineFeeds; // every line of a chunk ends with a line feed
    chunk.records = lineFeeds;
    return;
  }
  std::uint64_t lines = 0;
  std::uint64_t records = 0;
  forEachLine(chunk,
              [&](const char* p, const char* end, bool)
              {
                ++lines;
                records += isRecord(p, end) ? 1 : 0;
                return true;
              });
  chunk.lines = lines;
  chunk.records = records;
}

// Vertices go to their place; triangles too while no polygon came before them in the window
// (`alignedBase`: the triangle of the window's first face, less that face's number).
void Parser::parseChunk(Chunk& chunk, std::uint64_t alignedBase, FaceScratch& faceScratch)
{
  std::uint64_t line = chunk.firstLine;
  std::uint64_t record = chunk.firstRecord;
  const std::uint64_t vertexEnd = vertexCount;
  const std::uint64_t recordEnd = vertexEnd + faceCount;
  float* xyz = coordinates->GetPointer(0);
  std::uint32_t ids[3];
  forEachLine(chunk,
              [&](const char* p, const char* end, bool tooLong)
              {
                if (record >= recordEnd)
                {
                  return false; // lines after the last face are not read
                }
                ++line;
                if (tooLong)
                {
                  chunk.errorLine = line;
                  chunk.error = longLineError(line);
                  return false;
                }
                if (!isRecord(p, end))
                {
                  return true;
                }
                if (record < vertexEnd)
                {
                  if (!readVertexLine(p, end, xyz + 3 * record))
                  {
                    chunk.errorLine = line;
                    chunk.error = vertexError(line);
                    return false;
                  }
                }
                else if (readTriangleLine(p, end, vertexCount, ids))
                {
                  chunk.triangles += 1;
                  if (!chunk.polygons)
                  {
                    connectivity.putTriangle(alignedBase + (record - vertexEnd), ids);
                  }
                }
                else
                {
                  const FaceLine face = readFaceLine(p, end, vertexCount, ids, faceScratch.polygon);
                  if (face.fault != FaceFault::none)
                  {
                    chunk.errorLine = line;
                    chunk.error = faceError(face, vertexCount, line);
                    return false;
                  }
                  chunk.triangles += face.n - 2;
                  if (face.n != 3)
                  {
                    chunk.polygons = true; // split once every vertex of the window is in place
                  }
                  else if (!chunk.polygons)
                  {
                    connectivity.write(face, alignedBase + (record - vertexEnd), xyz, faceScratch);
                  }
                }
                ++record;
                return true;
              });
}

// The faces of a chunk again, every one at its exact triangle.
void Parser::writePolygons(const Chunk& chunk, FaceScratch& faceScratch)
{
  std::uint64_t record = chunk.firstRecord;
  std::uint64_t triangle = chunk.firstTriangle;
  const std::uint64_t vertexEnd = vertexCount;
  const std::uint64_t recordEnd = vertexEnd + faceCount;
  const float* xyz = coordinates->GetPointer(0);
  std::uint32_t ids[3];
  forEachLine(chunk,
              [&](const char* p, const char* end, bool)
              {
                if (record >= recordEnd)
                {
                  return false;
                }
                if (!isRecord(p, end))
                {
                  return true;
                }
                if (record >= vertexEnd)
                {
                  const FaceLine face = readFaceLine(p, end, vertexCount, ids, faceScratch.polygon);
                  connectivity.write(face, triangle, xyz, faceScratch);
                  triangle += face.n - 2;
                }
                ++record;
                return true;
              });
}

void Parser::readBody(const char* begin, const char* end, std::uint64_t beginOffset,
                      std::size_t chunkSize)
{
  chunkSize = std::max<std::size_t>(chunkSize, 1);
  chunks.clear();
  for (const char* a = begin; a < end;)
  {
    const char* b = end;
    if (std::size_t(end - a) > chunkSize)
    {
      const char* from = a + chunkSize - 1;
      b = static_cast<const char*>(std::memchr(from, '\n', std::size_t(end - from))) + 1;
    }
    chunks.emplace_back();
    chunks.back().begin = a;
    chunks.back().end = b;
    a = b;
  }
  const vtkIdType chunkCount = vtkIdType(chunks.size());
  if (chunkCount == 0)
  {
    return;
  }

  // Count, then number.
  vtkSMPTools::For(0, chunkCount, 1,
                   [this](vtkIdType first, vtkIdType last)
                   {
                     for (vtkIdType k = first; k < last; ++k)
                     {
                       countLines(chunks[std::size_t(k)]);
                     }
                   });
  std::uint64_t line = lineNumber;
  std::uint64_t record = verticesRead + facesRead;
  for (Chunk& chunk : chunks)
  {
    chunk.firstLine = line;
    chunk.firstRecord = record;
    line += chunk.lines;
    record += chunk.records;
  }
  const std::uint64_t vertexEnd = std::min<std::uint64_t>(vertexCount, record);
  const std::uint64_t faceEnd =
      record > vertexCount ? std::min<std::uint64_t>(faceCount, record - vertexCount) : 0;
  reserveVertices(vertexEnd);
  if (faceEnd > facesRead)
  {
    if (!connectivity.allocated())
    {
      // The faces begin in this window: as on one thread, room for as many as the rest of the
      // file can hold, so that a triangle mesh's connectivity is allocated once.
      bytesAfterLine = fileSize - std::min(fileSize, beginOffset);
      connectivity.reserve(reserve(faceCount, minFaceLineBytes));
    }
    reserveTriangles(faceEnd - facesRead);
  }

  // Parse into the slices.
  const std::uint64_t alignedBase = trianglesWritten - facesRead;
  vtkSMPTools::For(0, chunkCount, 1,
                   [this, alignedBase](vtkIdType first, vtkIdType last)
                   {
                     FaceScratch& local = threadScratch.Local();
                     for (vtkIdType k = first; k < last; ++k)
                     {
                       parseChunk(chunks[std::size_t(k)], alignedBase, local);
                     }
                   });
  std::uint64_t triangle = trianglesWritten;
  vtkIdType firstPolygonChunk = -1;
  for (vtkIdType k = 0; k < chunkCount; ++k)
  {
    Chunk& chunk = chunks[std::size_t(k)];
    if (chunk.errorLine != 0)
    {
      lineNumber = chunk.errorLine;
      fail(chunk.error);
      return;
    }
    if (chunk.polygons && firstPolygonChunk < 0)
    {
      firstPolygonChunk = k;
    }
    chunk.firstTriangle = triangle;
    triangle += chunk.triangles;
  }
  if (firstPolygonChunk >= 0)
  {
    // Polygons put every later triangle out of place: those chunks are written again, with
    // every vertex now read.
    reserveTriangles(triangle - trianglesWritten);
    vtkSMPTools::For(firstPolygonChunk, chunkCount, 1,
                     [this](vtkIdType first, vtkIdType last)
                     {
                       FaceScratch& local = threadScratch.Local();
                       for (vtkIdType k = first; k < last; ++k)
                       {
                         writePolygons(chunks[std::size_t(k)], local);
                       }
                     });
  }
  lineNumber = line;
  verticesRead = vertexEnd;
  vertexOut = coordinates->GetPointer(0) + 3 * verticesRead;
  facesRead = faceEnd;
  trianglesWritten = triangle;
  if (verticesRead == vertexCount)
  {
    stage = facesRead == faceCount ? Stage::done : Stage::faces;
  }
}

struct FileCloser
{
  void operator()(std::FILE* file) const { std::fclose(file); }
};

/// The window's memory: a mapping of its own when large, so that it leaves nothing behind.
class WindowMemory
{
public:
  explicit WindowMemory(std::size_t bytes)
      : memory(static_cast<char*>(allocateBulkBytes(bytes))), mapped(memory != nullptr)
  {
    if (!memory)
    {
      memory = static_cast<char*>(std::malloc(bytes));
      if (!memory)
      {
        throw std::bad_alloc();
      }
    }
  }
  ~WindowMemory()
  {
    if (mapped)
    {
      freeBulkBytes(memory);
    }
    else
    {
      std::free(memory);
    }
  }
  WindowMemory(const WindowMemory&) = delete;
  WindowMemory& operator=(const WindowMemory&) = delete;
  char* get() const { return memory; }

private:
  char* memory;
  bool mapped;
};

// Reads `size` bytes at `offset`, in pieces on the SMP threads when there are many: a copy out
// of the page cache is a good part of the work. Returns the bytes read up to the first short
// piece, or -1 after an error.
std::int64_t readAt(int fd, char* out, std::size_t size, std::uint64_t offset)
{
  constexpr std::size_t piece = std::size_t(1) << 20;
  const vtkIdType pieces = vtkIdType((size + piece - 1) / piece);
  std::vector<std::int64_t> got(std::size_t(pieces), 0);
  auto readPiece = [&](vtkIdType k)
  {
    const std::size_t start = std::size_t(k) * piece;
    const std::size_t length = std::min(piece, size - start);
    std::size_t done = 0;
    while (done < length)
    {
      const ssize_t n = pread(fd, out + start + done, length - done, off_t(offset + start + done));
      if (n < 0 && errno == EINTR)
      {
        continue;
      }
      if (n < 0)
      {
        got[std::size_t(k)] = -1;
        return;
      }
      if (n == 0)
      {
        break;
      }
      done += std::size_t(n);
    }
    got[std::size_t(k)] = std::int64_t(done);
  };
  if (pieces > 1)
  {
    vtkSMPTools::For(0, pieces, 1,
                     [&](vtkIdType first, vtkIdType last)
                     {
                       for (vtkIdType k = first; k < last; ++k)
                       {
                         readPiece(k);
                       }
                     });
  }
  else if (pieces == 1)
  {
    readPiece(0);
  }
  std::int64_t total = 0;
  for (vtkIdType k = 0; k < pieces; ++k)
  {
    if (got[std::size_t(k)] < 0)
    {
      return -1;
    }
    total += got[std::size_t(k)];
    if (std::size_t(got[std::size_t(k)]) < std::min(piece, size - std::size_t(k) * piece))
    {
      break; // the file ends here (it was shortened since its size was taken)
    }
  }
  return total;
}

// The parallel read of a regular file of `size` bytes: windows of the file in memory, the
// header and counts on this thread, the vertex and face lines of every window on the SMP
// threads. Lines cross windows: the unfinished last line is carried into the next window.
ReadResult readChunked(int fd, const char* fileName, std::uint64_t size, const ReadOptions& options)
{
  Parser parser(fileName, size);
  // No larger than the file: a file of a few megabytes needs no window of eight.
  const std::size_t window =
      std::size_t(std::max<std::uint64_t>(std::min<std::uint64_t>(options.windowSize, size), 1));
  const std::size_t capacity = window + maxLineLength + 1; // the carried line and a line feed
  WindowMemory memory(capacity);
  char* buffer = memory.get();
  std::size_t filled = 0;   // bytes in the buffer
  std::uint64_t offset = 0; // file offset of buffer[0]
  std::uint64_t readFrom = 0;
  while (!parser.finished())
  {
    const std::size_t wanted = std::size_t(std::min<std::uint64_t>(window, size - readFrom));
    const std::int64_t got = readAt(fd, buffer + filled, wanted, readFrom);
    if (got < 0)
    {
      parser.failRead();
      break;
    }
    filled += std::size_t(got);
    readFrom += std::uint64_t(got);
    const bool atEnd = std::size_t(got) < wanted || readFrom >= size;
    char* end = buffer + filled;
    if (atEnd && filled > 0 && end[-1] != '\n')
    {
      *end++ = '\n'; // the unterminated last line is a line
    }
    const char* lastLineFeed =
        static_cast<const char*>(memrchr(buffer, '\n', std::size_t(end - buffer)));
    const char* complete = lastLineFeed ? lastLineFeed + 1 : buffer;
    const char* p = buffer;
    if (!parser.inBody())
    {
      p += parser.feed(buffer, complete, offset, false, true);
    }
    if (!parser.finished() && parser.inBody())
    {
      parser.readBody(p, complete, offset + std::uint64_t(p - buffer), options.chunkSize);
    }
    if (parser.finished() || atEnd)
    {
      break;
    }
    const std::size_t tail = std::size_t(end - complete);
    if (tail >= maxLineLength)
    {
      parser.failLongLine(parser.lines() + 1);
      break;
    }
    std::memmove(buffer, complete, tail);
    filled = tail;
    offset += std::uint64_t(complete - buffer);
  }
  return parser.finish(true);
}

// The one-thread read through a buffer of `bufferSize` bytes, for any file (pipes too).
ReadResult readBuffered(std::FILE* file, const char* fileName, std::uint64_t size,
                        std::size_t bufferSize)
{
  Parser parser(fileName, size);
  std::vector<char> buffer(std::max<std::size_t>(bufferSize, 1));
  std::size_t filled = 0;   // bytes in the buffer
  std::uint64_t offset = 0; // file offset of buffer[0]
  while (!parser.finished())
  {
    filled += std::fread(buffer.data() + filled, 1, buffer.size() - filled, file);
    if (std::ferror(file))
    {
      parser.failRead();
      break;
    }
    const bool atEnd = std::feof(file) != 0;
    const std::size_t used = parser.feed(buffer.data(), buffer.data() + filled, offset, atEnd);
    if (atEnd)
    {
      break;
    }
    if (used == 0 && filled == buffer.size())
    {
      // One line longer than the buffer. No line of a mesh needs more than a few hundred
      // bytes; a file without line feeds (or /dev/zero) must not grow it without end.
      if (buffer.size() >= maxLineLength)
      {
        parser.failLongLine(parser.lines() + 1);
        break;
      }
      buffer.resize(std::min(2 * buffer.size(), maxLineLength));
    }
    std::memmove(buffer.data(), buffer.data() + used, filled - used);
    filled -= used;
    offset += used;
  }
  return parser.finish();
}

} // namespace

ReadResult readOffFile(const char* fileName, const ReadOptions& options)
{
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName, "rb"));
  if (!file)
  {
    ReadResult result;
    result.error = std::string("File ") + fileName + " not found";
    return result;
  }
  struct stat status;
  const bool regular = fstat(fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode);
  const std::uint64_t size = regular ? std::uint64_t(status.st_size) : unknownSize;
  if (regular && options.threads != Threads::one &&
      (options.threads == Threads::chunked ||
       (size >= options.parallelThreshold && vtkSMPTools::GetEstimatedNumberOfThreads() > 1)))
  {
    return readChunked(fileno(file.get()), fileName, size, options);
  }
  return readBuffered(file.get(), fileName, size, options.bufferSize);
}

} // namespace scenovis::offformat
