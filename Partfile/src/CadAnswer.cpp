/*
 * Parses and writes the answer a CAD reader process sends over its pipe. The parser is a state
 * machine: feed() gives the rest of a piece to the current state, and a value cut off by the
 * piece's end waits in `field` for the next call. Small fields pass through collect(); mesh arrays
 * are copied in bulk, then checked. Callers feed until the input ends, check complete(), then call
 * take() once. The writer needs header() first, then progress records, then one mesh or error, and
 * leaves that order to its caller.
 */
#include "CadAnswer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace partfile
{
namespace
{
constexpr std::size_t headerBytes = sizeof(cadanswer::magic) + sizeof(std::uint32_t);
constexpr std::size_t meshCountBytes = 2 * sizeof(std::uint64_t);
constexpr std::size_t errorHeadBytes = 1 + sizeof(std::uint64_t) + sizeof(std::uint32_t);
// A mesh indexes its vertices with uint32; more triangles than that many corners hold is no
// tessellation a reader makes.
constexpr std::uint64_t maxVertices = std::numeric_limits<std::uint32_t>::max();
// 4294967295 / 3 = 1431655765, so 3 * triangles still fits uint32.
constexpr std::uint64_t maxTriangles = std::numeric_limits<std::uint32_t>::max() / 3;

// Copies instead of casting because values sit at unaligned offsets: an error's line starts at
// byte 1 of `field`.
template <typename T> T load(const char* bytes)
{
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}
} // namespace

CadAnswerParser::CadAnswerParser(std::function<void(double)> progress)
    : progress(std::move(progress))
{
}

// Takes only what the field still lacks. With 16 bytes wanted and pieces of 10 and 20, the first
// call takes 10 and returns false; the second takes 6, returns true and leaves 14 to the caller.
// The caller must clear `field` after use, or the next value would begin with old bytes and the
// subtraction could wrap.
bool CadAnswerParser::collect(const char*& data, std::size_t& size, std::size_t bytes)
{
  const std::size_t take = std::min(size, bytes - field.size());
  field.append(data, take);
  data += take;
  size -= take;
  return field.size() == bytes;
}

void CadAnswerParser::feed(const char* data, std::size_t size)
{
  // Each pass consumes at least one byte or throws, so the loop ends; one piece may cross several
  // states.
  while (size > 0)
  {
    switch (state)
    {
    case State::header:
      if (collect(data, size, headerBytes))
      {
        if (std::memcmp(field.data(), cadanswer::magic, sizeof cadanswer::magic) != 0)
        {
          throw CadAnswerError("it does not begin with the reader's signature");
        }
        const auto got = load<std::uint32_t>(field.data() + sizeof cadanswer::magic);
        if (got != cadanswer::version)
        {
          throw CadAnswerError("its version is " + std::to_string(got) + ", not " +
                               std::to_string(cadanswer::version));
        }
        field.clear();
        state = State::record;
      }
      break;
    case State::record:
    {
      const char type = *data++;
      --size;
      // State::done only marks an unknown type here; no known record type leads straight to it.
      state = type == cadanswer::progressRecord ? State::progress
              : type == cadanswer::meshRecord   ? State::meshCounts
              : type == cadanswer::errorRecord  ? State::errorHead
                                                : State::done;
      if (state == State::done)
      {
        throw CadAnswerError("it holds a record of unknown type " +
                             std::to_string(static_cast<unsigned char>(type)));
      }
      break;
    }
    case State::progress:
      if (collect(data, size, sizeof(double)))
      {
        const double fraction = load<double>(field.data());
        // The negated range also refuses NaN, for which both comparisons are false.
        if (!(fraction >= 0 && fraction <= 1))
        {
          throw CadAnswerError("it reports progress outside 0 to 1");
        }
        field.clear();
        state = State::record;
        if (progress)
        {
          progress(fraction);
        }
      }
      break;
    case State::meshCounts:
      if (collect(data, size, meshCountBytes))
      {
        finishMeshCounts();
      }
      break;
    case State::coordinates:
      takeCoordinates(data, size);
      break;
    case State::corners:
      takeCorners(data, size);
      break;
    case State::errorHead:
      if (collect(data, size, errorHeadBytes))
      {
        finishErrorHead();
      }
      break;
    case State::errorText:
      if (collect(data, size, textBytes))
      {
        answer.text = std::move(field);
        // A moved-from string has unspecified content; clearing it keeps `field` empty between
        // values.
        field.clear();
        state = State::done;
      }
      break;
    case State::done:
      throw CadAnswerError("it goes on after its final record");
    }
  }
}

void CadAnswerParser::finishMeshCounts()
{
  vertices = load<std::uint64_t>(field.data());
  triangles = load<std::uint64_t>(field.data() + sizeof(std::uint64_t));
  field.clear();
  // Checked before either count is multiplied by 3, so those products cannot overflow uint64.
  if (vertices > maxVertices || triangles > maxTriangles)
  {
    throw CadAnswerError("it announces more vertices or triangles than a mesh can index");
  }
  if (triangles == 0)
  {
    throw CadAnswerError("it sends a mesh without triangles");
  }
  // With no vertices there are no coordinates to wait for; the first corner is then refused, as no
  // index is below 0.
  state = vertices > 0 ? State::coordinates : State::corners;
}

void CadAnswerParser::finishErrorHead()
{
  const auto kind = static_cast<unsigned char>(field[0]);
  if (kind != static_cast<unsigned char>(CadFailure::format) &&
      kind != static_cast<unsigned char>(CadFailure::memory))
  {
    throw CadAnswerError("it reports a failure of unknown kind " + std::to_string(kind));
  }
  answer.failed = true;
  answer.failure = static_cast<CadFailure>(kind);
  answer.line = load<std::uint64_t>(field.data() + 1);
  textBytes = load<std::uint32_t>(field.data() + 1 + sizeof(std::uint64_t));
  field.clear();
  if (textBytes > cadanswer::maxErrorBytes)
  {
    throw CadAnswerError("its error text is longer than " +
                         std::to_string(cadanswer::maxErrorBytes) + " bytes");
  }
  // An empty text must finish here: feed() runs a state only while bytes remain, so errorText
  // would leave the answer incomplete.
  state = textBytes > 0 ? State::errorText : State::done;
}

// Whole values straight from the piece; a value split between pieces through `field`. The mesh
// grows by what arrived, never by what was announced.
void CadAnswerParser::takeCoordinates(const char*& data, std::size_t& size)
{
  std::vector<float>& xyz = answer.mesh.xyz;
  const std::uint64_t wanted = 3 * vertices;
  const auto check = [](float c)
  {
    if (!std::isfinite(c))
    {
      throw CadAnswerError("it sends a coordinate that is not finite");
    }
  };
  // Finishes a float begun in an earlier piece, or stores the tail of this one. With 6 floats
  // wanted, a piece of 10 bytes gives 2 in bulk; feed() returns here with 2 bytes for `field`, and
  // the next piece's first 2 bytes complete the third float.
  if (!field.empty() || size < sizeof(float))
  {
    if (!collect(data, size, sizeof(float)))
    {
      return;
    }
    check(load<float>(field.data()));
    xyz.push_back(load<float>(field.data()));
    field.clear();
  }
  // Bounded by what the mesh still lacks, because corners may follow in the same piece; zero if
  // the split value was the last.
  const std::size_t whole =
      std::size_t(std::min<std::uint64_t>(wanted - xyz.size(), size / sizeof(float)));
  const std::size_t at = xyz.size();
  xyz.resize(at + whole);
  std::memcpy(xyz.data() + at, data, whole * sizeof(float));
  data += whole * sizeof(float);
  size -= whole * sizeof(float);
  for (std::size_t i = at; i < xyz.size(); ++i)
  {
    check(xyz[i]);
  }
  if (xyz.size() == wanted)
  {
    state = State::corners;
  }
}

void CadAnswerParser::takeCorners(const char*& data, std::size_t& size)
{
  std::vector<std::uint32_t>& corners = answer.mesh.triangles;
  const std::uint64_t wanted = 3 * triangles;
  const auto check = [this](std::uint32_t corner)
  {
    // Indices start at 0: with 8 vertices, 7 passes and 8 is refused.
    if (corner >= vertices)
    {
      throw CadAnswerError("it sends a triangle corner past its " + std::to_string(vertices) +
                           " vertices");
    }
  };
  if (!field.empty() || size < sizeof(std::uint32_t))
  {
    if (!collect(data, size, sizeof(std::uint32_t)))
    {
      return;
    }
    check(load<std::uint32_t>(field.data()));
    corners.push_back(load<std::uint32_t>(field.data()));
    field.clear();
  }
  // Stops at the last corner, so surplus bytes stay in the piece and feed() refuses them in
  // State::done.
  const std::size_t whole =
      std::size_t(std::min<std::uint64_t>(wanted - corners.size(), size / sizeof(std::uint32_t)));
  const std::size_t at = corners.size();
  corners.resize(at + whole);
  std::memcpy(corners.data() + at, data, whole * sizeof(std::uint32_t));
  data += whole * sizeof(std::uint32_t);
  size -= whole * sizeof(std::uint32_t);
  for (std::size_t i = at; i < corners.size(); ++i)
  {
    check(corners[i]);
  }
  if (corners.size() == wanted)
  {
    state = State::done;
  }
}

std::string CadAnswerParser::position() const
{
  switch (state)
  {
  case State::header:
    return "in its header";
  case State::record:
    return "before its mesh or error";
  case State::progress:
    return "in a progress record";
  case State::meshCounts:
  case State::coordinates:
  case State::corners:
    return "in its mesh";
  case State::errorHead:
  case State::errorText:
    return "in its error";
  case State::done:
    break;
  }
  return "after its end";
}

CadAnswer CadAnswerParser::take()
{
  // The state is not reset: complete() stays true, but a second call no longer finds the mesh.
  return std::move(answer);
}

CadAnswer parseCadAnswer(std::string_view bytes, const std::function<void(double)>& progress)
{
  CadAnswerParser parser(progress);
  parser.feed(bytes.data(), bytes.size());
  if (!parser.complete())
  {
    throw CadAnswerError("it ends " + parser.position());
  }
  return parser.take();
}

// Loops because a pipe may accept only part of the bytes. A failure sets `broken` for good, so no
// later record follows a half-written one. A size of 0 writes nothing and succeeds unless already
// broken, as an empty error text needs.
bool CadAnswerWriter::write(const void* data, std::size_t size)
{
  const char* bytes = static_cast<const char*>(data);
  while (!broken && size > 0)
  {
    const ssize_t wrote = ::write(descriptor, bytes, size);
    if (wrote < 0 && errno == EINTR)
    {
      continue;
    }
    if (wrote <= 0)
    {
      broken = true;
      break;
    }
    bytes += wrote;
    size -= std::size_t(wrote);
  }
  return !broken;
}

bool CadAnswerWriter::header()
{
  char bytes[headerBytes];
  std::memcpy(bytes, cadanswer::magic, sizeof cadanswer::magic);
  std::memcpy(bytes + sizeof cadanswer::magic, &cadanswer::version, sizeof cadanswer::version);
  return write(bytes, sizeof bytes);
}

bool CadAnswerWriter::progress(double fraction)
{
  char bytes[1 + sizeof fraction] = {cadanswer::progressRecord};
  std::memcpy(bytes + 1, &fraction, sizeof fraction);
  return write(bytes, sizeof bytes);
}

// Byte sizes come from the announced counts, not the vectors' lengths, so both agree: 7 floats
// count as 2 vertices and go out as 6.
bool CadAnswerWriter::mesh(const Mesh& mesh)
{
  char bytes[1 + meshCountBytes] = {cadanswer::meshRecord};
  const std::uint64_t counts[2] = {mesh.vertexCount(), mesh.triangleCount()};
  std::memcpy(bytes + 1, counts, sizeof counts);
  return write(bytes, sizeof bytes) &&
         write(mesh.xyz.data(), 3 * mesh.vertexCount() * sizeof(float)) &&
         write(mesh.triangles.data(), 3 * mesh.triangleCount() * sizeof(std::uint32_t));
}

bool CadAnswerWriter::error(CadFailure failure, std::string_view text, std::uint64_t line)
{
  // Cut to the parser's limit, since a longer text would make it refuse the whole answer.
  text = text.substr(0, cadanswer::maxErrorBytes);
  // Type at byte 0, kind at 1, line at 2 to 9, length at 10 to 13: 14 bytes before the text.
  char bytes[1 + errorHeadBytes] = {cadanswer::errorRecord, static_cast<char>(failure)};
  const auto length = std::uint32_t(text.size());
  std::memcpy(bytes + 2, &line, sizeof line);
  std::memcpy(bytes + 2 + sizeof line, &length, sizeof length);
  return write(bytes, sizeof bytes) && write(text.data(), text.size());
}
} // namespace partfile
