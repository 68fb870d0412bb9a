#include "OffParser.h"

#include "BulkArray.h"

#include <vtkFloatArray.h>
#include <vtkTypeInt64Array.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace offformat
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

/// The line-by-line state machine of the grammar. Lines go in through feed; the points and the
/// connectivity grow in arrays that are handed to VTK as they are.
class Parser
{
public:
  Parser(const char* fileName, std::uint64_t fileSize) : name(fileName), fileSize(fileSize)
  {
    points = vtkSmartPointer<vtkPoints>::New();
    coordinates = vtkFloatArray::SafeDownCast(points->GetData());
    connectivity = vtkSmartPointer<vtkTypeInt64Array>::New();
  }

  /// Parses the complete lines of [begin, end), which starts at byte `offset` of the file; with
  /// `atEnd` the unterminated rest is the last line. Returns the bytes consumed.
  std::size_t feed(const char* begin, const char* end, std::uint64_t offset, bool atEnd)
  {
    const char* p = begin;
    while (!finished())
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

  bool finished() const { return stage == Stage::done || !error.empty(); }

  /// Completes the read after the input ended or the last face was read.
  ReadResult finish()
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
    connectivity->SetNumberOfValues(3 * vtkIdType(facesRead));
    auto offsets = vtkSmartPointer<vtkTypeInt64Array>::New();
    vtkTypeInt64* o = allocateBulk<vtkTypeInt64>(offsets, vtkIdType(facesRead) + 1);
    for (std::uint64_t k = 0; k <= facesRead; ++k)
    {
      o[k] = vtkTypeInt64(3 * k);
    }
    result.points = points;
    result.polys = vtkSmartPointer<vtkCellArray>::New();
    result.polys->SetData(offsets, connectivity);
    return result;
  }

  void failRead() { fail(" could not be read after line " + std::to_string(lineNumber) + "."); }
  void failLongLine(std::size_t limit)
  {
    // The long line is the one after the last complete line.
    fail(" has a line longer than " + std::to_string(limit) + " bytes on line " +
         std::to_string(lineNumber + 1) + ".");
  }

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
  std::string onLine() const { return " on line " + std::to_string(lineNumber) + "."; }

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

  // The header line: a keyword ending in "OFF" (COFF, NOFF, STOFF, 4OFF, ...), perhaps followed
  // by the counts with or without blanks; or the counts themselves; or other text, skipped.
  void readHeader(const char* p, const char* end)
  {
    const char* q = p;
    while (q != end && isDigit(*q))
    {
      ++q;
    }
    const char* letters = q;
    while (q != end && ((*q >= 'A' && *q <= 'Z') || (*q >= 'a' && *q <= 'z')))
    {
      ++q;
    }
    const bool keyword = q - letters >= 3 && (q[-3] == 'O' || q[-3] == 'o') &&
                         (q[-2] == 'F' || q[-2] == 'f') && (q[-1] == 'F' || q[-1] == 'f');
    if (keyword)
    {
      q = skipBlanks(q, end);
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
      fail(" has a count above 32 bits" + onLine());
      return;
    }
    if (parsed != Parsed::ok)
    {
      fail(" has no vertex and face counts" + onLine());
      return;
    }
    vertexCount = v;
    faceCount = f;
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
    faceCapacity = reserve(faceCount, minFaceLineBytes);
    faceOut = allocateBulk<vtkTypeInt64>(connectivity, 3 * vtkIdType(faceCapacity));
  }

  void readVertex(const char* p, const char* end)
  {
    float x, y, z;
    if (!parseFloat(p, end, x) || !parseFloat(p, end, y) || !parseFloat(p, end, z))
    {
      fail(" has a vertex without three finite coordinates" + onLine());
      return;
    }
    if (verticesRead == vertexCapacity)
    {
      vertexCapacity = std::min<std::uint64_t>(vertexCount, 2 * vertexCapacity + 1024);
      // SetNumberOfValues keeps the values read so far; SetNumberOfTuples would drop them.
      coordinates->SetNumberOfValues(3 * vtkIdType(vertexCapacity));
      vertexOut = coordinates->GetPointer(0) + 3 * verticesRead;
    }
    vertexOut[0] = x;
    vertexOut[1] = y;
    vertexOut[2] = z;
    vertexOut += 3;
    if (++verticesRead == vertexCount)
    {
      startFaces(true);
    }
  }

  void readFace(const char* p, const char* end)
  {
    std::uint32_t n = 0;
    if (parseUnsigned(p, end, n) != Parsed::ok)
    {
      fail(" has a face without a vertex count" + onLine());
      return;
    }
    if (n != 3)
    {
      fail(" contains a face with >3 (" + std::to_string(n) + ") vertices.");
      return;
    }
    std::uint32_t ids[3];
    for (std::uint32_t& id : ids)
    {
      if (parseUnsigned(p, end, id) != Parsed::ok)
      {
        fail(" has a face without three vertex indices" + onLine());
        return;
      }
    }
    for (std::uint32_t id : ids)
    {
      if (id >= vertexCount)
      {
        fail(" has a face index " + std::to_string(id) + " not below the vertex count " +
             std::to_string(vertexCount) + onLine());
        return;
      }
    }
    if (facesRead == faceCapacity)
    {
      faceCapacity = std::min<std::uint64_t>(faceCount, 2 * faceCapacity + 1024);
      connectivity->SetNumberOfValues(vtkIdType(3 * faceCapacity));
      faceOut = connectivity->GetPointer(0) + 3 * facesRead;
    }
    faceOut[0] = ids[0];
    faceOut[1] = ids[1];
    faceOut[2] = ids[2];
    faceOut += 3;
    if (++facesRead == faceCount)
    {
      stage = Stage::done; // lines after the last face are not read
    }
  }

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
  std::uint64_t vertexCapacity = 0;
  std::uint64_t faceCapacity = 0;

  vtkSmartPointer<vtkPoints> points;
  vtkFloatArray* coordinates = nullptr; // owned by points
  float* vertexOut = nullptr;
  vtkSmartPointer<vtkTypeInt64Array> connectivity;
  vtkTypeInt64* faceOut = nullptr;
};

struct FileCloser
{
  void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

ReadResult readOffFile(const char* fileName, std::size_t bufferSize)
{
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName, "rb"));
  if (!file)
  {
    ReadResult result;
    result.error = std::string("File ") + fileName + " not found";
    return result;
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(std::filesystem::path(fileName), ec);
  Parser parser(fileName, ec ? unknownSize : std::uint64_t(size));

  std::vector<char> buffer(std::max<std::size_t>(bufferSize, 1));
  std::size_t filled = 0;   // bytes in the buffer
  std::uint64_t offset = 0; // file offset of buffer[0]
  while (!parser.finished())
  {
    filled += std::fread(buffer.data() + filled, 1, buffer.size() - filled, file.get());
    if (std::ferror(file.get()))
    {
      parser.failRead();
      break;
    }
    const bool atEnd = std::feof(file.get()) != 0;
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
        parser.failLongLine(maxLineLength);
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

} // namespace offformat
