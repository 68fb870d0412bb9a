#pragma once

#include "vtkBoundedMeshReader.h"

/// Reads an STL file, binary or ASCII, into the points and triangles that VTK's vtkSTLReader
/// gives for it with its default merging, and replaces that reader for the viewer.
///
/// A thin adapter over the file library's STL parser (Partfile/src/StlFile.h, where the rules
/// are stated in full): it opens FileName as the library opens any file (without blocking, so a
/// FIFO without a writer does not hang; binary or ASCII decided on the descriptor it holds) and
/// copies the parser's arrays into float points and 64-bit cells.
///
/// The output is vtkSTLReader's: float points, every coordinate triple once in the order of its
/// first occurrence (merged by exact float equality, so -0 and 0 are one point and a point with a
/// NaN coordinate is never merged), and one triangle per facet whose three corners are distinct
/// points, in file order. ASCII numbers are read as strtod reads them, hexadecimal floats
/// included. Normals, attribute bytes, solid names and colours are not read.
///
/// Unlike vtkSTLReader, no input can make it allocate beyond what the file holds, nor take more
/// than linear time:
/// - A binary STL is 84 + 50 n bytes; its header may begin with "solid". A header count of 0
///   takes n from the size; a count above n is a file cut short and is refused with both
///   numbers. Binary files are read from regular files only.
/// - ASCII lines longer than 1 MiB refuse the file; pipes and devices are read up to 256 MiB.
/// - A file without any facet (binary or ASCII) is refused.
/// Every failure is reported through vtkErrorMacro in the file library's words ("File <path>:
/// ..." or "File <path>, line <n>: ..."), the request fails and the output stays empty. No
/// exception leaves Update().
class vtkBoundedSTLReader : public vtkBoundedMeshReader
{
public:
  static vtkBoundedSTLReader* New();
  vtkTypeMacro(vtkBoundedSTLReader, vtkBoundedMeshReader);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkBoundedSTLReader(const vtkBoundedSTLReader&) = delete;
  vtkBoundedSTLReader& operator=(const vtkBoundedSTLReader&) = delete;

protected:
  vtkBoundedSTLReader();
  ~vtkBoundedSTLReader() override;

  std::string ReadMesh(vtkPolyData* output) override;
  void ReportError(const std::string& reason) override;
};
