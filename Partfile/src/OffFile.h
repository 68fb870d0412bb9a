#pragma once

#include <Partfile/Partfile.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

/// The OFF text grammar (counts on the keyword line, comments anywhere, CRLF, polygon faces),
/// parsed with the readers' number scanner (TextScanning), on the calling thread over a bounded
/// read buffer or on worker threads over windows of a regular file read with pread.
namespace partfile
{
class InputFile;
class ReadContext;

/// True when `head`, after empty, blank and '#' lines, starts with an OFF keyword: [ST][C][N]
/// [4|n]OFF in upper case, or "off", ended by a blank, a digit or the line's end. A file that
/// starts with its counts reads as OFF by its suffix only: digits begin other formats too.
bool looksLikeOff(std::string_view head);

/// The row function of the reader table: the mesh of the open file, with the layout below at
/// its defaults. Throws FormatError with the line, ReadFailure on read errors and cancel.
Mesh readOffMesh(InputFile& file, ReadContext& context);

namespace offfile
{
/// The one-thread read buffer's size. A line that does not fit doubles the buffer, but never
/// beyond ReadOptions::maxLineLength; at the defaults the two are equal, so such a line rejects
/// the file. Only a smaller Layout::bufferSize (the tests') leaves room to grow.
constexpr std::size_t defaultBufferSize = std::size_t(1) << 20;
/// Files smaller than this are read on the calling thread: starting threads costs more than the
/// parse of a few megabytes.
constexpr std::uint64_t defaultParallelThreshold = std::uint64_t(4) << 20;
/// Bytes of the file read into memory at a time by the parallel read, and bytes of text one
/// parallel task reads, counts the lines of and then parses.
constexpr std::size_t defaultWindowSize = std::size_t(8) << 20;
constexpr std::size_t defaultChunkSize = std::size_t(128) << 10;
/// A non-convex face of more vertices than this is split as a fan: ear clipping costs up to the
/// cube of the vertex count.
constexpr std::uint32_t maxEarClippedVertices = 256;

enum class Mode
{
  /// Worker threads (ReadOptions::threads) for a regular file of at least `parallelThreshold`
  /// bytes when more than one thread may run; the calling thread otherwise (small files, pipes,
  /// threads = 1).
  automatic,
  /// The one-thread reader over a read buffer of `bufferSize` bytes.
  one,
  /// The parallel read whatever the file's size (regular files only; others fall back to one
  /// thread). For tests that put chunk and window ends everywhere.
  chunked
};

/// How the work is done. The result, the error message included, is the same whatever the
/// layout and ReadOptions::threads.
struct Layout
{
  Mode mode = Mode::automatic;
  std::size_t bufferSize = defaultBufferSize;
  std::uint64_t parallelThreshold = defaultParallelThreshold;
  std::size_t windowSize = defaultWindowSize;
  std::size_t chunkSize = defaultChunkSize;
  /// Called by whichever thread parses a chunk of the parallel read, before it does (tests count
  /// the threads that ran). Must be thread-safe; may be empty.
  std::function<void()> onChunk;
};

/// Reads the open OFF file with `layout`. Throws as readOffMesh does.
Mesh readOff(InputFile& file, ReadContext& context, const Layout& layout);
} // namespace offfile
} // namespace partfile
