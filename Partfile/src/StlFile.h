#pragma once

#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>

#include <cstddef>
#include <cstdint>
#include <string>

/// STL, binary and ASCII, read into merged points and triangles as VTK's vtkSTLReader gives them
/// (the output of vtkBoundedSTLReader), with every size checked before anything is allocated.
namespace scenovis::stlformat
{

/// Header and triangle count of a binary STL; each triangle record is 50 bytes.
constexpr std::uint64_t binaryHeaderBytes = 84;
constexpr std::uint64_t binaryTriangleBytes = 50;

struct ReadResult
{
  /// Float points, each distinct coordinate triple once, in the order of first occurrence;
  /// null after a failure.
  vtkSmartPointer<vtkPoints> points;
  /// One three-point cell per triangle whose three corners are distinct points, in file order,
  /// in 64-bit storage; null after a failure.
  vtkSmartPointer<vtkCellArray> polys;
  /// The message text of a failed read ("File <name> ..."), empty after a success.
  std::string error;
};

/// Reads the STL file at `fileName` (local 8-bit encoding). `bufferSize` is there for tests
/// that put line ends and records on buffer boundaries.
ReadResult readStlFile(const char* fileName, std::size_t bufferSize = std::size_t(1) << 20);

} // namespace scenovis::stlformat
