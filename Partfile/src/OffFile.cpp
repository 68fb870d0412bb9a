#include "OffFile.h"

#include "InputFile.h"
#include "PolygonTriangulation.h"
#include "ReadContext.h"
#include "TextScanning.h"
#include "WorkerThreads.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace partfile
{
namespace
{
using offfile::Layout;
using offfile::maxEarClippedVertices;
using offfile::Mode;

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
// Always inlined: it is most of a face line's work, and GCC's growth limits for the large line
// loops that call it may otherwise leave it out of line, which costs the one-thread read about
// a twentieth of its speed.
[[gnu::always_inline]] inline Parsed parseUnsigned(const char*& p, const char* end,
                                                   std::uint32_t& value)
{
  std::uint64_t wide = 0;
  const char* next = nullptr;
  switch (scanCount(skipBlanks(p, end), end, std::numeric_limits<std::uint32_t>::max(), wide, next))
  {
  case Scanned::number:
    value = std::uint32_t(wide);
    p = next;
    return Parsed::ok;
  case Scanned::outOfRange:
    return Parsed::tooLarge;
  case Scanned::none:
    break;
  }
  return Parsed::unreadable;
}

// Decides an out-of-range float token: underflow reads as a signed zero, as strtof gives it to
// stream extraction; overflow is not a finite number.
bool underflowsToZero(const char* token, const char* end, float& value)
{
  double wide = 0.0;
  const char* next = end;
  const Scanned scanned = scanNumber(token, end, wide, next);
  const bool negative = *token == '-';
  bool underflow = false;
  if (scanned == Scanned::number)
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
  const char* next = nullptr;
  switch (scanNumber(q, end, value, next))
  {
  case Scanned::number:
    if (!std::isfinite(value))
    {
      return false;
    }
    break;
  case Scanned::outOfRange:
    if (!underflowsToZero(*q == '+' ? q + 1 : q, next, value))
    {
      return false;
    }
    break;
  case Scanned::none:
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

// Makes the pages of [memory, memory + bytes) present and writable, in pieces on the workers: a
// fresh array of tens of megabytes is otherwise filled at one page fault per 4 KiB on one thread,
// which costs as much as a good part of the parallel parse. Advice only: errors change nothing.
void populate(void* memory, std::size_t bytes, WorkerThreads* workers)
{
#if defined(MADV_POPULATE_WRITE)
  constexpr std::size_t page = 4096;
  constexpr std::size_t piece = std::size_t(4) << 20;
  if (!workers || workers->size() < 2 || bytes < 2 * piece)
  {
    return;
  }
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(memory) & ~std::uintptr_t(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(memory) + bytes;
#if defined(MADV_HUGEPAGE)
  // 2 MiB pages where whole ones fit: 512 times fewer faults.
  constexpr std::uintptr_t hugePage = std::uintptr_t(2) << 20;
  const std::uintptr_t hugeBegin = (begin + hugePage - 1) & ~(hugePage - 1);
  const std::uintptr_t hugeEnd = end & ~(hugePage - 1);
  if (hugeEnd > hugeBegin)
  {
    ::madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
  }
#endif
  const std::size_t pieces = (end - begin + piece - 1) / piece;
  workers->run(pieces,
               [&](std::size_t k, unsigned)
               {
                 const std::uintptr_t from = begin + k * piece;
                 const std::uintptr_t to = std::min<std::uintptr_t>(end, from + piece);
                 const std::uintptr_t last = (to + page - 1) & ~std::uintptr_t(page - 1);
                 ::madvise(reinterpret_cast<void*>(from), last - from, MADV_POPULATE_WRITE);
               });
#else
  (void)memory;
  (void)bytes;
  (void)workers;
#endif
}

/// Sizes `values` to `count`, keeping what they hold. A reallocation takes exactly `count`, not
/// the vector's own doubling, so that memory stays near the arrays; its new pages are made
/// present on `workers` (if any) before the vector fills them.
template <typename T>
void resizeExactly(std::vector<T>& values, std::size_t count, WorkerThreads* workers)
{
  if (count > values.capacity())
  {
    values.reserve(count);
    populate(values.data() + values.size(), (count - values.size()) * sizeof(T), workers);
  }
  values.resize(count);
}

/// What is wrong on one line (0: not on one line), as the one message builder takes it.
struct Fault
{
  std::string what;
  std::uint64_t line = 0;
};

std::string longLineError(std::size_t limit)
{
  return "has a line longer than " + std::to_string(limit) + " bytes";
}

const char* const vertexError = "has a vertex without three finite coordinates";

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

std::string faceError(const FaceLine& face, std::uint32_t vertexCount)
{
  switch (face.fault)
  {
  case FaceFault::noCount:
    return "has a face without a vertex count";
  case FaceFault::tooFewVertices:
    // The reader's original words for a face it does not take, kept on purpose so that what
    // matched them still does (">3" read "other than 3" when quads were refused too).
    return "contains a face with >3 (" + std::to_string(face.n) + ") vertices";
  case FaceFault::missingIndices:
    return face.n == 3 ? std::string("has a face without three vertex indices")
                       : "has a face without its " + std::to_string(face.n) + " vertex indices";
  case FaceFault::indexTooLarge:
    return "has a face index " + std::to_string(face.badIndex) + " not below the vertex count " +
           std::to_string(vertexCount);
  case FaceFault::none:
    break;
  }
  return {};
}

// The keyword variants that this reader does not read, by the letters before "OFF", or by the
// word BINARY after the keyword. Empty for the variants that it reads.
std::string unsupportedVariant(const char* keyword, const char* keywordEnd, bool binary)
{
  const std::string_view word(keyword, std::size_t(keywordEnd - keyword));
  const std::string_view prefix = word.substr(0, word.size() - 3);
  std::string variant;
  if (prefix.find('4') != std::string_view::npos)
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
  return "is " + variant + ", which is not supported (keyword \"" + excerpt(word) +
         (binary ? " BINARY" : "") + "\")";
}

/// Working memory of one thread for faces.
struct FaceScratch
{
  std::vector<std::uint32_t> polygon;
  polygontriangulation::Scratch triangulation;
};

/// The triangles' vertex indices, three per triangle, with room reserved ahead of the writes.
class Connectivity
{
public:
  bool allocated() const { return reserved; }
  std::uint64_t capacity() const { return ids.size() / 3; }

  /// Makes room for `triangles` triangles, keeping those written.
  void reserve(std::uint64_t triangles, WorkerThreads* workers)
  {
    reserved = true;
    if (triangles > capacity())
    {
      resizeExactly(ids, std::size_t(3 * triangles), workers);
    }
  }

  /// Writes one triangle at `triangle`.
  void putTriangle(std::uint64_t triangle, const std::uint32_t (&face)[3])
  {
    std::uint32_t* out = ids.data() + 3 * triangle;
    out[0] = face[0];
    out[1] = face[1];
    out[2] = face[2];
  }

  /// Writes the face's triangles from triangle `first` on.
  void write(const FaceLine& face, std::uint64_t first, const float* xyz, FaceScratch& scratch)
  {
    std::uint32_t* out = ids.data() + 3 * first;
    if (face.n == 3)
    {
      out[0] = face.ids[0];
      out[1] = face.ids[1];
      out[2] = face.ids[2];
    }
    else
    {
      polygontriangulation::triangulate(face.ids, face.n, xyz, maxEarClippedVertices, out,
                                        scratch.triangulation);
    }
  }

  /// The indices of the first `triangles` triangles; the object is left empty.
  std::vector<std::uint32_t> take(std::uint64_t triangles)
  {
    ids.resize(std::size_t(3 * triangles));
    return std::move(ids);
  }

private:
  std::vector<std::uint32_t> ids;
  bool reserved = false;
};

/// What the task that read a piece of a window learnt of it, for the chunk that ends with the
/// piece's last line feed.
struct Piece
{
  std::size_t got = 0; // bytes read
  std::uint64_t lineFeeds = 0;
  bool plain = false; // countPlainLines' verdict, the piece's first byte not taken as a line start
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
  bool counted = false; // `lines` and `records` known from the read
  Fault fault;          // line 0: none
};

/// Leaves no more than an eighth of `values` unused: a file that announced more than it holds
/// must not keep the memory of what it announced.
template <typename T> void fitCapacity(std::vector<T>& values)
{
  if (values.capacity() - values.size() > values.size() / 8 + 1024)
  {
    values.shrink_to_fit();
  }
}

/// The line-by-line state machine of the grammar. Lines go in through feed, on one thread, or
/// through readBody, on the worker threads; the points and the triangles grow in the arrays that
/// become the mesh.
class Parser
{
public:
  Parser(ReadContext& context, std::uint64_t fileSize)
      : context(context), fileSize(fileSize),
        lineLimit(std::max<std::size_t>(context.options().maxLineLength, 1)),
        progressTotal(fileSize == unknownSize ? context.options().maxStreamBytes : fileSize)
  {
  }

  std::size_t maxLineLength() const { return lineLimit; }
  /// The longest line that is read: one of maxLineLength bytes (its carriage return counted)
  /// is already refused.
  std::size_t longestLine() const { return lineLimit - 1; }
  /// The threads that help to prepare the arrays' memory; none by default.
  void useWorkers(WorkerThreads& threads) { workers = &threads; }

  /// Parses the complete lines of [begin, end), which starts at byte `offset` of the file; with
  /// `atEnd` the unterminated rest is the last line. With `pauseAtBody` it stops before the
  /// first vertex or face line. Returns the bytes consumed.
  std::size_t feed(const char* begin, const char* end, std::uint64_t offset, bool atEnd,
                   bool pauseAtBody = false)
  {
    const char* p = begin;
    LineReader reader(begin, end, longestLine());
    TextLine line;
    while (!finished() && !(pauseAtBody && inBody()) && reader.nextLine(line))
    {
      if (!line.terminated && !atEnd)
      {
        break; // the line goes on in the next read
      }
      ++lineNumber;
      if (line.tooLong)
      {
        failLongLine(lineNumber); // only a buffer larger than the limit holds such a line
        break;
      }
      const char* next = begin + reader.offset();
      const std::uint64_t position = offset + std::uint64_t(next - begin);
      context.step(position, progressTotal);
      bytesAfterLine =
          fileSize == unknownSize ? unknownSize : fileSize - std::min(fileSize, position);
      readLine(line.begin, line.end);
      p = next;
    }
    return std::size_t(p - begin);
  }

  /// Parses the complete lines of [begin, end) (at byte `beginOffset` of the file) of the
  /// vertex and face sections in chunks on `workers`, with the result of feed: the lines are
  /// numbered, then parsed into their slices of the arrays; the first error by line number
  /// wins. `pieces` are the pieces read from `readStart` on, of `pieceSize` bytes each (the
  /// last one shorter), with their line feeds counted by readWindow: a chunk ends where a
  /// piece's last line does.
  void readBody(const char* begin, const char* end, std::uint64_t beginOffset,
                const char* readStart, std::size_t pieceSize, const std::vector<Piece>& pieces,
                WorkerThreads& workers, const Layout& layout);

  bool finished() const { return stage == Stage::done || failed(); }
  bool failed() const { return !fault.what.empty(); }
  bool inBody() const { return stage == Stage::vertices || stage == Stage::faces; }
  std::uint64_t lines() const { return lineNumber; }

  /// Completes the read after the input ended or the last face was read. Throws FormatError.
  Mesh finish()
  {
    if (!failed())
    {
      if (stage == Stage::header || stage == Stage::counts)
      {
        fail("ends at line " + std::to_string(lineNumber) + " before the vertex and face counts",
             0);
      }
      else if (stage == Stage::vertices)
      {
        fail("ends at line " + std::to_string(lineNumber) + " before all vertices were read (" +
                 std::to_string(verticesRead) + " of " + std::to_string(vertexCount) + ")",
             0);
      }
    }
    if (failed())
    {
      throw FormatError(fault.what, fault.line);
    }
    Mesh mesh;
    xyz.resize(std::size_t(3 * verticesRead));
    fitCapacity(xyz);
    mesh.xyz = std::move(xyz);
    mesh.triangles = connectivity.take(trianglesWritten);
    fitCapacity(mesh.triangles);
    return mesh;
  }

  void failLongLine(std::uint64_t line) { fail(longLineError(lineLimit), line); }

private:
  enum class Stage
  {
    header,
    counts,
    vertices,
    faces,
    done
  };

  void fail(std::string what, std::uint64_t line)
  {
    fault.what = std::move(what);
    fault.line = line;
  }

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
      std::string variant = unsupportedVariant(p, keywordEnd, binary);
      if (!variant.empty())
      {
        fail(std::move(variant), lineNumber);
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
      // The triangles' 32-bit indices need the vertex count below 2^32, which this refuses too.
      fail("has a count above 32 bits", lineNumber);
      return;
    }
    if (parsed != Parsed::ok)
    {
      fail("has no vertex and face counts", lineNumber);
      return;
    }
    vertexCount = v;
    faceCount = f;
    reserveVertices(reserve(vertexCount, minVertexLineBytes));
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
    vertexBase = xyz.data(); // every vertex is read: the array stays put
    connectivity.reserve(reserve(faceCount, minFaceLineBytes), workers);
  }

  void readVertex(const char* p, const char* end)
  {
    float point[3];
    if (!readVertexLine(p, end, point))
    {
      fail(vertexError, lineNumber);
      return;
    }
    if (verticesRead == vertexCapacity)
    {
      reserveVertices(std::min<std::uint64_t>(vertexCount, 2 * vertexCapacity + 1024));
    }
    vertexOut[0] = point[0];
    vertexOut[1] = point[1];
    vertexOut[2] = point[2];
    vertexOut += 3;
    if (++verticesRead == vertexCount)
    {
      startFaces(true);
    }
  }

  void reserveVertices(std::uint64_t count)
  {
    if (count > vertexCapacity)
    {
      vertexCapacity = count;
      resizeExactly(xyz, std::size_t(3 * vertexCapacity), workers);
    }
    vertexOut = xyz.data() + 3 * verticesRead;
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
                                                   trianglesWritten + triangles + facesAfter)),
                         workers);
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
      fail(faceError(face, vertexCount), lineNumber);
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
  void splitIntoChunks(const char* begin, const char* end, const char* readStart,
                       std::size_t pieceSize, const std::vector<Piece>& pieces);
  void parseChunk(Chunk& chunk, std::uint64_t alignedBase, FaceScratch& faceScratch,
                  ReadContext* progress, const char* origin, std::uint64_t originOffset);
  void writePolygons(const Chunk& chunk, FaceScratch& faceScratch);

  ReadContext& context;
  WorkerThreads* workers = nullptr;
  std::uint64_t fileSize;
  std::size_t lineLimit;
  std::uint64_t progressTotal;
  std::uint64_t bytesAfterLine = 0;
  std::uint64_t lineNumber = 0;
  Stage stage = Stage::header;
  Fault fault;

  std::uint32_t vertexCount = 0;
  std::uint32_t faceCount = 0;
  std::uint64_t verticesRead = 0;
  std::uint64_t facesRead = 0;
  std::uint64_t trianglesWritten = 0;
  std::uint64_t vertexCapacity = 0;

  std::vector<float> xyz;
  float* vertexOut = nullptr;
  const float* vertexBase = nullptr; // once the faces begin
  Connectivity connectivity;
  std::uint32_t small[3] = {0, 0, 0};
  FaceScratch scratch;
  std::vector<Chunk> chunks;
  std::vector<FaceScratch> workerScratch; // one per worker of the parallel read
};

// The lines of a chunk, one at a time: the line (without its line end, nor a carriage return
// before it), and whether it is too long to be read (longer than `longestLine`). Chunks end after
// a line feed.
template <typename Visit>
void forEachLine(const Chunk& chunk, std::size_t longestLine, Visit&& visit)
{
  LineReader lines(chunk.begin, chunk.end, longestLine);
  TextLine line;
  while (lines.nextLine(line) && visit(line.begin, line.end, line.tooLong))
  {
  }
}

inline bool isRecord(const char* p, const char* end)
{
  p = skipBlanks(p, end);
  return p != end && *p != '#';
}

// Counts the line feeds of [begin, end) and tells whether no line there may be skipped: false
// for a '#' anywhere, or a line that starts with a blank or is empty (at `begin` too when
// `startsLine`). 16 bytes at a time; a mesh has such lines rarely, and then the lines are
// looked at one by one.
bool countPlainLines(const char* begin, const char* end, std::uint64_t& lineFeeds,
                     bool startsLine = true)
{
#if defined(__SSE2__)
  const char* p = begin;
  std::uint64_t count = 0;
  unsigned lineStart = startsLine ? 1 : 0; // a line feed just before the next byte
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
  (void)startsLine;
  lineFeeds = 0;
  return false;
#endif
}

void Parser::countLines(Chunk& chunk) const
{
  if (chunk.counted)
  {
    return;
  }
  std::uint64_t lineFeeds = 0;
  if (countPlainLines(chunk.begin, chunk.end, lineFeeds))
  {
    chunk.lines = lineFeeds; // every line of a chunk ends with a line feed
    chunk.records = lineFeeds;
    return;
  }
  std::uint64_t lines = 0;
  std::uint64_t records = 0;
  forEachLine(chunk, longestLine(),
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
// (`alignedBase`: the triangle of the window's first face, less that face's number). With
// `progress` (the calling thread's chunks) each line reports where the read is.
void Parser::parseChunk(Chunk& chunk, std::uint64_t alignedBase, FaceScratch& faceScratch,
                        ReadContext* progress, const char* origin, std::uint64_t originOffset)
{
  std::uint64_t line = chunk.firstLine;
  std::uint64_t record = chunk.firstRecord;
  const std::uint64_t vertexEnd = vertexCount;
  const std::uint64_t recordEnd = vertexEnd + faceCount;
  float* points = xyz.data();
  std::uint32_t ids[3];
  forEachLine(chunk, longestLine(),
              [&](const char* p, const char* end, bool tooLong)
              {
                if (record >= recordEnd)
                {
                  return false; // lines after the last face are not read
                }
                ++line;
                if (progress)
                {
                  progress->step(originOffset + std::uint64_t(p - origin), progressTotal);
                }
                if (tooLong)
                {
                  chunk.fault = {longLineError(lineLimit), line};
                  return false;
                }
                if (!isRecord(p, end))
                {
                  return true;
                }
                if (record < vertexEnd)
                {
                  if (!readVertexLine(p, end, points + 3 * record))
                  {
                    chunk.fault = {vertexError, line};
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
                    chunk.fault = {faceError(face, vertexCount), line};
                    return false;
                  }
                  chunk.triangles += face.n - 2;
                  if (face.n != 3)
                  {
                    chunk.polygons = true; // split once every vertex of the window is in place
                  }
                  else if (!chunk.polygons)
                  {
                    connectivity.write(face, alignedBase + (record - vertexEnd), points,
                                       faceScratch);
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
  const float* points = xyz.data();
  std::uint32_t ids[3];
  forEachLine(chunk, longestLine(),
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
                  connectivity.write(face, triangle, points, faceScratch);
                  triangle += face.n - 2;
                }
                ++record;
                return true;
              });
}

// The chunks of [begin, end): from the line that holds a piece's first byte to the line that
// holds the next piece's, so that a chunk has as many lines as its piece has line feeds. Those
// counts stand where the piece began at or after `begin` and no line of the chunk may be
// skipped; the other chunks are counted again.
void Parser::splitIntoChunks(const char* begin, const char* end, const char* readStart,
                             std::size_t pieceSize, const std::vector<Piece>& pieces)
{
  chunks.clear();
  // The start of the line that holds `at`, not before `from`.
  const auto lineStart = [end](const char* from, const char* at)
  {
    at = std::min(at, end);
    const void* lineFeed = at > from ? memrchr(from, '\n', std::size_t(at - from)) : nullptr;
    return lineFeed ? static_cast<const char*>(lineFeed) + 1 : from;
  };
  const char* chunkBegin = begin;
  for (std::size_t k = 0; k < pieces.size() && chunkBegin < end; ++k)
  {
    const char* pieceBegin = readStart + k * pieceSize;
    const char* pieceEnd = pieceBegin + pieces[k].got;
    if (pieceEnd <= begin)
    {
      continue; // read with the header
    }
    const char* chunkEnd = lineStart(chunkBegin, pieceEnd);
    if (chunkEnd == chunkBegin)
    {
      continue; // no line ends in the piece
    }
    Chunk chunk;
    chunk.begin = chunkBegin;
    chunk.end = chunkEnd;
    // The bytes of the chunk's first line before the piece were not looked at by its task.
    chunk.counted = pieceBegin >= begin && pieces[k].plain && !isBlank(*chunkBegin) &&
                    *chunkBegin != '\n' &&
                    !std::memchr(chunkBegin, '#', std::size_t(pieceBegin - chunkBegin));
    if (chunk.counted)
    {
      chunk.lines = pieces[k].lineFeeds;
      chunk.records = pieces[k].lineFeeds;
    }
    chunks.push_back(chunk);
    chunkBegin = chunkEnd;
  }
  if (chunkBegin < end)
  {
    // Bytes no piece read: the line feed that ends an unterminated last line.
    Chunk chunk;
    chunk.begin = chunkBegin;
    chunk.end = end;
    chunks.push_back(chunk);
  }
}

void Parser::readBody(const char* begin, const char* end, std::uint64_t beginOffset,
                      const char* readStart, std::size_t pieceSize,
                      const std::vector<Piece>& pieces, WorkerThreads& workers,
                      const Layout& layout)
{
  splitIntoChunks(begin, end, readStart, pieceSize, pieces);
  if (chunks.empty())
  {
    return;
  }
  workerScratch.resize(workers.size());

  // Count what the read could not, then number.
  if (std::any_of(chunks.begin(), chunks.end(), [](const Chunk& c) { return !c.counted; }))
  {
    workers.run(chunks.size(),
                [this](std::size_t k, unsigned)
                {
                  context.checkCancel();
                  countLines(chunks[k]);
                });
  }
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
      connectivity.reserve(reserve(faceCount, minFaceLineBytes), &workers);
    }
    reserveTriangles(faceEnd - facesRead);
  }

  // Parse into the slices.
  const std::uint64_t alignedBase = trianglesWritten - facesRead;
  workers.run(chunks.size(),
              [&](std::size_t k, unsigned worker)
              {
                context.checkCancel();
                if (layout.onChunk)
                {
                  layout.onChunk();
                }
                parseChunk(chunks[k], alignedBase, workerScratch[worker],
                           worker == 0 ? &context : nullptr, begin, beginOffset);
              });
  std::uint64_t triangle = trianglesWritten;
  std::size_t firstPolygonChunk = chunks.size();
  for (std::size_t k = 0; k < chunks.size(); ++k)
  {
    Chunk& chunk = chunks[k];
    if (chunk.fault.line != 0)
    {
      fault = chunk.fault;
      lineNumber = chunk.fault.line;
      return;
    }
    if (chunk.polygons && firstPolygonChunk == chunks.size())
    {
      firstPolygonChunk = k;
    }
    chunk.firstTriangle = triangle;
    triangle += chunk.triangles;
  }
  if (firstPolygonChunk < chunks.size())
  {
    // Polygons put every later triangle out of place: those chunks are written again, with
    // every vertex now read.
    reserveTriangles(triangle - trianglesWritten);
    workers.run(chunks.size() - firstPolygonChunk,
                [&](std::size_t k, unsigned worker)
                {
                  context.checkCancel();
                  writePolygons(chunks[firstPolygonChunk + k], workerScratch[worker]);
                });
  }
  lineNumber = line;
  verticesRead = vertexEnd;
  vertexOut = xyz.data() + 3 * verticesRead;
  facesRead = faceEnd;
  trianglesWritten = triangle;
  if (verticesRead == vertexCount)
  {
    stage = facesRead == faceCount ? Stage::done : Stage::faces;
  }
}

// Reads `size` bytes at `offset` in pieces of `piece` bytes on the workers, and counts the line
// feeds of each while it is still in the cache: a copy out of the page cache is a good part of
// the work, and a pass of its own over the window would cost as much again. `pieces` are left
// with those read up to the first short one (the file was shortened since its size was taken).
// Returns the bytes they hold.
std::size_t readWindow(InputFile& file, WorkerThreads& workers, char* out, std::size_t size,
                       std::uint64_t offset, std::size_t piece, std::vector<Piece>& pieces)
{
  pieces.assign((size + piece - 1) / piece, Piece());
  workers.run(pieces.size(),
              [&](std::size_t k, unsigned)
              {
                const std::size_t start = k * piece;
                Piece& read = pieces[k];
                read.got = file.readAt(offset + start, out + start, std::min(piece, size - start));
                read.plain =
                    countPlainLines(out + start, out + start + read.got, read.lineFeeds, false);
              });
  std::size_t total = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k)
  {
    total += pieces[k].got;
    if (pieces[k].got < std::min(piece, size - k * piece))
    {
      pieces.resize(k + 1);
      break;
    }
  }
  return total;
}

// The parallel read of a regular file of `size` bytes: windows of the file in memory, the
// header and counts on this thread, the vertex and face lines of every window on the workers.
// Lines cross windows: the unfinished last line is carried into the next window.
Mesh readChunked(InputFile& file, ReadContext& context, std::uint64_t size, const Layout& layout,
                 unsigned threads)
{
  Parser parser(context, size);
  WorkerThreads workers(threads);
  parser.useWorkers(workers);
  const std::size_t lineLimit = parser.maxLineLength();
  // No larger than the file: a file of a few megabytes needs no window of eight.
  const std::size_t window =
      std::size_t(std::max<std::uint64_t>(std::min<std::uint64_t>(layout.windowSize, size), 1));
  const std::size_t capacity = window + lineLimit + 1; // the carried line and a line feed
  // Not value-initialised: the window is filled by the reads before it is looked at.
  const std::unique_ptr<char[]> memory(new char[capacity]);
  // The pieces a window is read in are the chunks it is parsed in.
  const std::size_t pieceSize = std::max<std::size_t>(layout.chunkSize, 1);
  std::vector<Piece> pieces;
  char* buffer = memory.get();
  std::size_t filled = 0;   // bytes in the buffer
  std::uint64_t offset = 0; // file offset of buffer[0]
  std::uint64_t readFrom = 0;
  while (!parser.finished())
  {
    const std::size_t wanted = std::size_t(std::min<std::uint64_t>(window, size - readFrom));
    const std::size_t got =
        readWindow(file, workers, buffer + filled, wanted, readFrom, pieceSize, pieces);
    const char* readStart = buffer + filled;
    filled += got;
    readFrom += got;
    const bool atEnd = got < wanted || readFrom >= size;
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
      parser.readBody(p, complete, offset + std::uint64_t(p - buffer), readStart, pieceSize, pieces,
                      workers, layout);
    }
    if (parser.finished() || atEnd)
    {
      break;
    }
    const std::size_t tail = std::size_t(end - complete);
    if (tail >= lineLimit)
    {
      parser.failLongLine(parser.lines() + 1);
      break;
    }
    std::memmove(buffer, complete, tail);
    filled = tail;
    offset += std::uint64_t(complete - buffer);
  }
  context.checkCancel();
  return parser.finish();
}

// The one-thread read through a buffer of `bufferSize` bytes, for any file (pipes too).
Mesh readBuffered(InputFile& file, ReadContext& context, std::uint64_t size, std::size_t bufferSize)
{
  Parser parser(context, size);
  const std::size_t lineLimit = parser.maxLineLength();
  const std::uint64_t streamCap = context.options().maxStreamBytes;
  std::vector<char> buffer(std::max<std::size_t>(bufferSize, 1));
  std::size_t filled = 0;   // bytes in the buffer
  std::uint64_t offset = 0; // file offset of buffer[0]
  while (!parser.finished())
  {
    const std::size_t got = file.read(buffer.data() + filled, buffer.size() - filled);
    filled += got;
    const bool atEnd = got == 0;
    if (size == unknownSize && offset + filled > streamCap)
    {
      // What the opener's whole-file read refuses from a pipe; here the arrays would grow.
      throw ReadFailure(context.message("is not a regular file and holds more than " +
                                        std::to_string(streamCap >> 20) + " MiB"));
    }
    const std::size_t used = parser.feed(buffer.data(), buffer.data() + filled, offset, atEnd);
    if (atEnd)
    {
      break;
    }
    if (used == 0 && filled == buffer.size())
    {
      // One line longer than the buffer. No line of a mesh needs more than a few hundred
      // bytes; a file without line feeds (or /dev/zero) must not grow it without end.
      if (buffer.size() >= lineLimit)
      {
        parser.failLongLine(parser.lines() + 1);
        break;
      }
      buffer.resize(std::min(2 * buffer.size(), lineLimit));
    }
    std::memmove(buffer.data(), buffer.data() + used, filled - used);
    filled -= used;
    offset += used;
  }
  context.checkCancel();
  return parser.finish();
}

} // namespace

bool looksLikeOff(std::string_view head)
{
  LineReader lines(head.data(), head.data() + head.size(), head.size());
  TextLine found;
  while (lines.nextLine(found))
  {
    const std::string_view line(found.begin, std::size_t(found.end - found.begin));
    const std::size_t first = line.find_first_not_of(" \t\r\v\f");
    if (first == std::string_view::npos || line[first] == '#')
    {
      continue;
    }
    std::string_view word = line.substr(first);
    // [ST][C][N][4|n]OFF, or "off" as some writers spell it alone.
    if (word.substr(0, 3) == "off")
    {
      word.remove_prefix(3);
    }
    else
    {
      for (const std::string_view part : {"ST", "C", "N"})
      {
        if (word.substr(0, part.size()) == part)
        {
          word.remove_prefix(part.size());
        }
      }
      if (!word.empty() && (word[0] == '4' || word[0] == 'n'))
      {
        word.remove_prefix(1);
      }
      if (word.substr(0, 3) != "OFF")
      {
        return false;
      }
      word.remove_prefix(3);
    }
    return word.empty() || isBlank(word[0]) || isDigit(word[0]);
  }
  return false;
}

Mesh readOffMesh(InputFile& file, ReadContext& context)
{
  return offfile::readOff(file, context, Layout());
}

Mesh offfile::readOff(InputFile& file, ReadContext& context, const Layout& layout)
{
  const unsigned threads = WorkerThreads::resolve(context.options().threads);
  const std::uint64_t size = file.regular() ? file.size() : unknownSize;
  if (file.regular() && layout.mode != Mode::one &&
      (layout.mode == Mode::chunked || (size >= layout.parallelThreshold && threads > 1)))
  {
    return readChunked(file, context, size, layout, threads);
  }
  return readBuffered(file, context, size, layout.bufferSize);
}

} // namespace partfile
