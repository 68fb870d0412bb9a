#pragma once

#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>

#include <cstddef>
#include <cstdint>
#include <string>

/// The OFF text grammar of vtkOFFReader (counts on the keyword line, comments anywhere, CRLF,
/// polygon faces), parsed with std::from_chars, on one thread over a fixed-size read buffer or on
/// VTK's SMP threads over windows of a regular file.
namespace scenovis::offformat
{

/// The one-thread read buffer's size. A line that does not fit doubles the buffer, but never
/// beyond maxLineLength; at this default the two are equal, so such a line rejects the file.
/// Only a smaller ReadOptions::bufferSize (the tests') leaves room to grow.
constexpr std::size_t defaultBufferSize = std::size_t(1) << 20;
/// A line of this many bytes or more rejects the file, so that the read buffer stays bounded.
constexpr std::size_t maxLineLength = std::size_t(1) << 20;
/// Files smaller than this are read on the calling thread: starting the pool costs more than
/// the parse of a few megabytes.
constexpr std::uint64_t defaultParallelThreshold = std::uint64_t(4) << 20;
/// Bytes of the file read into memory at a time by the parallel read, and bytes of text one
/// parallel task parses.
constexpr std::size_t defaultWindowSize = std::size_t(8) << 20;
constexpr std::size_t defaultChunkSize = std::size_t(128) << 10;
/// A non-convex face of more vertices than this is split as a fan: ear clipping costs up to the
/// cube of the vertex count.
constexpr std::uint32_t maxEarClippedVertices = 256;

enum class Threads
{
  /// VTK's SMP threads for a regular file of at least `parallelThreshold` bytes when the pool
  /// has more than one thread; the calling thread otherwise (small files, pipes, one core).
  automatic,
  /// The one-thread reader over a read buffer of `bufferSize` bytes.
  one,
  /// The parallel read whatever the file's size and the pool's size (regular files only; others
  /// fall back to one thread). For tests that put chunk and window ends everywhere.
  chunked
};

struct ReadOptions
{
  Threads threads = Threads::automatic;
  std::size_t bufferSize = defaultBufferSize;
  std::uint64_t parallelThreshold = defaultParallelThreshold;
  std::size_t windowSize = defaultWindowSize;
  std::size_t chunkSize = defaultChunkSize;
};

struct ReadResult
{
  /// VTK's default float points, one per vertex line in file order; null after a failure.
  vtkSmartPointer<vtkPoints> points;
  /// Three-point cells: each face line's triangles in file order (a face of n vertices gives
  /// n - 2). 32-bit storage when the vertex count and the connectivity's length fit in a signed
  /// 32-bit integer, 64-bit otherwise. Null after a failure.
  vtkSmartPointer<vtkCellArray> polys;
  /// The message text of a failed read ("File <name> ..."), empty after a success.
  std::string error;
};

/// Reads the OFF file at `fileName` (local 8-bit encoding). The result, the error message
/// included, is the same whatever the options: they only choose how the work is done.
ReadResult readOffFile(const char* fileName, const ReadOptions& options = ReadOptions());

} // namespace scenovis::offformat
