#include "ObjFile.h"

#include "InputFile.h"
#include "ReadContext.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace partfile
{
namespace
{

// A non-convex face of more vertices than this is split as a fan, as the OFF reader does: ear
// clipping costs up to the cube of the vertex count.
constexpr std::uint32_t maxEarClippedVertices = 256;
// Triangles hold 32-bit indices.
constexpr std::uint64_t maxVertices = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t pieceSize = std::size_t(1) << 20;
// Numbers a vertex may have after x y z: w, or a colour r g b [a].
constexpr unsigned maxVertexNumbers = 7;

bool isBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Where the comment of `line` starts (a token beginning with '#'), or npos.
std::size_t commentStart(std::string_view line)
{
  for (std::size_t i = 0; i < line.size(); ++i)
  {
    if (line[i] == '#' && (i == 0 || isBlank(line[i - 1])))
    {
      return i;
    }
  }
  return std::string_view::npos;
}

// A coordinate as float. One below float's smallest is read as double and rounded, as a stream
// reads it; one beyond float's range is not finite and refused.
bool coordinate(std::string_view token, float& value)
{
  if (parseNumber(token, value))
  {
    return std::isfinite(value);
  }
  double wide = 0;
  if (!parseNumber(token, wide))
  {
    return false;
  }
  value = narrow(wide);
  return std::isfinite(value);
}

bool allDigits(std::string_view text)
{
  if (!text.empty() && text[0] == '+')
  {
    text.remove_prefix(1);
  }
  if (text.empty())
  {
    return false;
  }
  for (const char c : text)
  {
    if (c < '0' || c > '9')
    {
      return false;
    }
  }
  return true;
}

} // namespace

ObjParser::ObjParser(std::size_t maxLineLength) : lines({}, 0, maxLineLength) {}

void ObjParser::parse(std::string_view text, ReadContext* context, std::uint64_t total)
{
  lines.continueWith(text);
  std::string_view line;
  while (lines.next(line))
  {
    current = line;
    if (context)
    {
      context->step(consumed + lines.offset(), total);
    }
    // A trailing backslash continues the statement, unless it is part of a comment.
    bool continues = false;
    std::size_t end = line.size();
    while (end > 0 && isBlank(line[end - 1]))
    {
      --end;
    }
    if (end > 0 && line[end - 1] == '\\' && commentStart(line) > end - 1)
    {
      continues = true;
      line = line.substr(0, end - 1);
      // A statement open at the file's end is refused after the text is gone: keep what its
      // message quotes.
      continued.assign(current.substr(0, 128));
    }
    statementLine(line);
    if (!continues && open != Statement::none)
    {
      endStatement();
    }
  }
  consumed += text.size();
}

void ObjParser::statementLine(std::string_view rest)
{
  if (open == Statement::none)
  {
    std::string_view keyword;
    if (!nextToken(rest, keyword) || keyword[0] == '#')
    {
      return; // blank or comment: neither continues
    }
    if (keyword == "v")
    {
      open = Statement::vertex;
      numbers = 0;
    }
    else if (keyword == "f")
    {
      open = Statement::face;
      corners.clear();
    }
    else if (keyword == "l" || keyword == "p")
    {
      open = Statement::references;
    }
    else
    {
      // Texture coordinates and normals are counted for the references to them; everything
      // else (groups, materials, smoothing, free-form geometry, extensions) is skipped.
      if (keyword == "vt")
      {
        ++textureCount;
      }
      else if (keyword == "vn")
      {
        ++normalCount;
      }
      open = Statement::ignored;
    }
  }
  switch (open)
  {
  case Statement::vertex:
    vertexTokens(rest);
    break;
  case Statement::face:
  case Statement::references:
    referenceTokens(rest);
    break;
  default:
    break;
  }
}

void ObjParser::vertexTokens(std::string_view rest)
{
  std::string_view token;
  while (nextToken(rest, token) && token[0] != '#')
  {
    if (numbers < 3)
    {
      if (!coordinate(token, coordinates[numbers]))
      {
        refuseVertex();
      }
    }
    else
    {
      double ignored = 0;
      if (numbers == maxVertexNumbers || !parseNumber(token, ignored))
      {
        throw FormatError("expected at most four numbers after a vertex's x y z (w, or a colour), "
                          "got '" +
                              excerpt(current) + "'",
                          lines.lineNumber());
      }
    }
    ++numbers;
  }
}

void ObjParser::referenceTokens(std::string_view rest)
{
  std::string_view token;
  while (nextToken(rest, token) && token[0] != '#')
  {
    const std::uint32_t vertex = reference(token);
    if (open == Statement::face)
    {
      corners.push_back(vertex);
    }
  }
}

// One reference v, v/t, v/t/n, v//n, v/t/ or v//: the index of its vertex, each slot checked.
std::uint32_t ObjParser::reference(std::string_view token)
{
  const std::uint64_t vertexCount = xyz.size() / 3;
  const auto malformed = [&]()
  { return FormatError("malformed reference '" + excerpt(token, 40) + "'", lines.lineNumber()); };
  // 0-based index of `slot` among `count` items, or throws.
  const auto resolve = [&](std::string_view slot, std::uint64_t count, const char* what)
  {
    const bool negative = !slot.empty() && slot[0] == '-';
    const std::string_view digits = negative ? slot.substr(1) : slot;
    if (negative && !digits.empty() && digits[0] == '+')
    {
      throw malformed();
    }
    std::uint64_t value = 0;
    const bool parsed = parseCount(digits, std::numeric_limits<std::uint64_t>::max(), value);
    if (!parsed && !allDigits(digits))
    {
      throw malformed();
    }
    if (!parsed || value == 0 || value > count)
    {
      throw FormatError("reference '" + excerpt(token, 40) + "' names a " + what +
                            " that is not there (" + std::to_string(count) + " so far)",
                        lines.lineNumber());
    }
    return negative ? count - value : value - 1;
  };
  // The slots, found in one pass: tokens are short and most have no slash.
  std::size_t first = std::string_view::npos, second = std::string_view::npos;
  for (std::size_t i = 0; i < token.size(); ++i)
  {
    if (token[i] == '/')
    {
      if (first == std::string_view::npos)
      {
        first = i;
      }
      else if (second == std::string_view::npos)
      {
        second = i;
      }
      else
      {
        throw malformed();
      }
    }
  }
  const std::uint64_t vertex = resolve(token.substr(0, first), vertexCount, "vertex");
  if (first != std::string_view::npos)
  {
    const std::string_view texture = token.substr(
        first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    if (!texture.empty())
    {
      resolve(texture, textureCount, "texture coordinate");
    }
    if (second != std::string_view::npos && second + 1 < token.size())
    {
      resolve(token.substr(second + 1), normalCount, "normal");
    }
  }
  return std::uint32_t(vertex);
}

void ObjParser::endStatement()
{
  const Statement ended = open;
  open = Statement::none;
  if (ended == Statement::vertex)
  {
    if (numbers < 3)
    {
      refuseVertex();
    }
    if (xyz.size() / 3 == maxVertices)
    {
      throw FormatError("has more than " + std::to_string(maxVertices) + " vertices",
                        lines.lineNumber());
    }
    xyz.insert(xyz.end(), coordinates, coordinates + 3);
  }
  else if (ended == Statement::face)
  {
    const std::size_t n = corners.size();
    if (n < 3)
    {
      throw FormatError("a face needs at least 3 vertices, this one has " + std::to_string(n),
                        lines.lineNumber());
    }
    if (n == 3)
    {
      triangles.insert(triangles.end(), corners.begin(), corners.end());
      return;
    }
    if (n > std::numeric_limits<std::uint32_t>::max())
    {
      throw FormatError("a face has more than 2^32 vertices", lines.lineNumber());
    }
    const std::size_t at = triangles.size();
    triangles.resize(at + 3 * (n - 2));
    polygontriangulation::triangulate(corners.data(), std::uint32_t(n), xyz.data(),
                                      maxEarClippedVertices, triangles.data() + at, scratch);
  }
}

void ObjParser::refuseVertex() const
{
  throw FormatError("expected a vertex of three finite numbers x y z, got '" + excerpt(current) +
                        "'",
                    lines.lineNumber());
}

Mesh ObjParser::finish()
{
  if (open != Statement::none)
  {
    current = continued; // the file ended in a backslash
    endStatement();
  }
  if (xyz.empty())
  {
    throw FormatError("holds no vertices");
  }
  // Doubling growth may leave up to half of each array unused; a mesh is kept for long.
  if (xyz.capacity() > xyz.size() + xyz.size() / 8)
  {
    xyz.shrink_to_fit();
  }
  if (triangles.capacity() > triangles.size() + triangles.size() / 8)
  {
    triangles.shrink_to_fit();
  }
  Mesh mesh;
  mesh.xyz = std::move(xyz);
  mesh.triangles = std::move(triangles);
  return mesh;
}

Mesh parseObj(std::string_view text, std::size_t maxLineLength)
{
  ObjParser parser(maxLineLength);
  parser.parse(text);
  return parser.finish();
}

Mesh readObjMeshInPieces(InputFile& file, ReadContext& context, std::size_t pieceBytes)
{
  const ReadOptions& options = context.options();
  ObjParser parser(options.maxLineLength);
  const bool regular = file.regular();
  const std::uint64_t total = regular ? file.size() : options.maxStreamBytes;
  std::string buffer;
  std::size_t held = 0; // bytes at the buffer's start that end in no line feed yet
  std::uint64_t offset = 0;
  for (;;)
  {
    // A regular file is read as fstat saw it: one that grows meanwhile is read as it was.
    const std::size_t want =
        regular ? std::size_t(std::min<std::uint64_t>(pieceBytes, file.size() - offset))
                : pieceBytes;
    if (want == 0)
    {
      break;
    }
    buffer.resize(held + want);
    const std::size_t got = regular ? file.readAt(offset, buffer.data() + held, want)
                                    : file.read(buffer.data() + held, want);
    if (got == 0)
    {
      break;
    }
    offset += got;
    if (!regular && offset > options.maxStreamBytes)
    {
      throw ReadFailure(context.message("is not a regular file and holds more than " +
                                        std::to_string(options.maxStreamBytes >> 20) + " MiB"));
    }
    const std::size_t end = held + got;
    // Only the new bytes are looked at: the held ones have no line feed.
    const void* lastFeed = ::memrchr(buffer.data() + held, '\n', got);
    std::size_t whole = 0;
    if (lastFeed)
    {
      whole = std::size_t(static_cast<const char*>(lastFeed) - buffer.data()) + 1;
      parser.parse(std::string_view(buffer.data(), whole), &context, total);
      std::memmove(buffer.data(), buffer.data() + whole, end - whole);
    }
    held = end - whole;
    if (held > options.maxLineLength)
    {
      // The line reader refuses it with its number and the limit's words.
      parser.parse(std::string_view(buffer.data(), held));
    }
  }
  parser.parse(std::string_view(buffer.data(), held)); // the last line, without a line feed
  return parser.finish();
}

Mesh readObjMesh(InputFile& file, ReadContext& context)
{
  return readObjMeshInPieces(file, context, pieceSize);
}

} // namespace partfile
