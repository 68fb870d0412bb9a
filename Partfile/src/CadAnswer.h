#pragma once

#include <Partfile/Partfile.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace partfile
{
/// The answer of the CAD reader process (partfile-cad-reader) on its pipe, in the byte order of
/// the machine (both ends are the same build):
///
///     header   "PFCA", uint32 version
///     progress 'P', float64 fraction in [0, 1]                  any number of them, then one of
///     mesh     'M', uint64 vertices, uint64 triangles, float32 xyz[3 * vertices],
///              uint32 corners[3 * triangles]
///     error    'E', uint8 kind (CadFailure), uint64 line, uint32 bytes, the text (no file name)
///
/// and nothing after the mesh or the error.
namespace cadanswer
{
constexpr char magic[4] = {'P', 'F', 'C', 'A'};
constexpr std::uint32_t version = 1;
constexpr char progressRecord = 'P';
constexpr char meshRecord = 'M';
constexpr char errorRecord = 'E';
/// The longest error text the reader may send.
constexpr std::uint32_t maxErrorBytes = 4096;
} // namespace cadanswer

/// What an error record says went wrong.
enum class CadFailure : std::uint8_t
{
  format = 1, ///< the file: the text is the read's reason (FormatError), `line` its line or 0
  memory = 2, ///< the reader ran out of the memory it may use
};

/// The end of a complete answer: a mesh, or a failure with its text.
struct CadAnswer
{
  bool failed = false;
  Mesh mesh;
  CadFailure failure = CadFailure::format;
  std::string text;
  std::uint64_t line = 0;
};

/// An answer that breaks the protocol; what() says how, for the read's message.
struct CadAnswerError : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

/// Parses the reader's answer as it arrives, in pieces of any size. The process on the other end
/// is not trusted more than the file: every count is checked before it is used, the mesh grows
/// only with the bytes that came (an announced count allocates nothing), each coordinate must be
/// finite, each corner below the vertex count, a mesh must hold a triangle, a progress fraction
/// must lie in [0, 1] and an error's text within maxErrorBytes. Throws CadAnswerError.
class CadAnswerParser
{
public:
  /// `progress` is called with each fraction the answer reports; may be empty.
  explicit CadAnswerParser(std::function<void(double)> progress = {});

  /// Takes the next `size` bytes of the answer. Throws CadAnswerError at the first fault, and
  /// for any byte after the final record.
  void feed(const char* data, std::size_t size);
  /// True once the mesh or the error record has arrived whole.
  bool complete() const { return state == State::done; }
  /// Where an unfinished answer stopped, for the message of a truncated one: "in its header".
  std::string position() const;
  /// The answer; only after complete().
  CadAnswer take();

private:
  enum class State
  {
    header,
    record,
    progress,
    meshCounts,
    coordinates,
    corners,
    errorHead,
    errorText,
    done
  };

  // Collects a fixed-size field across pieces; true once `field` holds `bytes`.
  bool collect(const char*& data, std::size_t& size, std::size_t bytes);
  void takeCoordinates(const char*& data, std::size_t& size);
  void takeCorners(const char*& data, std::size_t& size);
  void finishMeshCounts();
  void finishErrorHead();

  std::function<void(double)> progress;
  State state = State::header;
  std::string field;
  std::uint64_t vertices = 0;
  std::uint64_t triangles = 0;
  std::uint32_t textBytes = 0;
  CadAnswer answer;
};

/// The answer in `bytes`, whole: the parser fed at once, and an answer that stops before its
/// final record refused as truncated. The fractions of its progress records go to `progress`.
CadAnswer parseCadAnswer(std::string_view bytes, const std::function<void(double)>& progress = {});

/// Writes the reader's side of the protocol to a descriptor (a pipe), retrying short writes and
/// interruptions. Each call returns false once a write failed (the library closed its end); the
/// writer writes nothing after that.
class CadAnswerWriter
{
public:
  explicit CadAnswerWriter(int descriptor) : descriptor(descriptor) {}
  bool header();
  bool progress(double fraction);
  bool mesh(const Mesh& mesh);
  bool error(CadFailure failure, std::string_view text, std::uint64_t line);

private:
  bool write(const void* data, std::size_t size);
  int descriptor;
  bool broken = false;
};
} // namespace partfile
