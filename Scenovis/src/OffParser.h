#pragma once

#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>

#include <cstddef>
#include <string>

/// The OFF text grammar of vtkOFFReader (counts on the keyword line, comments anywhere, CRLF),
/// parsed with std::from_chars over a fixed-size read buffer.
namespace offformat
{

/// The read buffer's size. A line longer than this grows the buffer to the longest line.
constexpr std::size_t defaultBufferSize = std::size_t(1) << 20;
/// A longer line rejects the file, so that the read buffer stays bounded.
constexpr std::size_t maxLineLength = std::size_t(1) << 20;

struct ReadResult
{
  /// VTK's default float points, one per vertex line in file order; null after a failure.
  vtkSmartPointer<vtkPoints> points;
  /// One three-point cell per face line in file order, in the cell array's default 64-bit
  /// storage; null after a failure.
  vtkSmartPointer<vtkCellArray> polys;
  /// The message text of a failed read ("File <name> ..."), empty after a success.
  std::string error;
};

/// Reads the OFF file at `fileName` (local 8-bit encoding). `bufferSize` is there for tests that
/// put line ends on buffer boundaries.
ReadResult readOffFile(const char* fileName, std::size_t bufferSize = defaultBufferSize);

} // namespace offformat
