#pragma once

#include "vtkBoundedMeshReader.h"

/// Reads an STL file, binary or ASCII, into the points and triangles that VTK's vtkSTLReader
/// gives for it with its default merging, and replaces that reader for the viewer.
///
/// The output is vtkSTLReader's: float points, every coordinate triple once in the order of its
/// first occurrence (merged by exact float equality, so -0 and 0 are one point and a point with a
/// NaN coordinate is never merged), and one triangle per facet whose three corners are distinct
/// points, in file order. Normals, attribute bytes, solid names and colours are not read.
///
/// Unlike vtkSTLReader, no input can make it allocate beyond what the file holds:
/// - A file is binary when its size is exactly 84 + 50 n bytes (n triangles; the header's own
///   count may differ, as many exporters write 0). A file that begins with "solid" is ASCII
///   unless its header's count matches its size. A binary-looking file of another size, and a
///   binary-looking file that is not a regular file (a pipe, /dev/zero), are refused.
/// - ASCII lines are read through a bounded buffer: a line longer than 1 MiB refuses the file,
///   and pipes and devices are read with the same bound.
/// - A file without any facet (binary or ASCII) is refused.
/// Every failure is reported through vtkErrorMacro with the file name, the request fails and the
/// output stays empty. No exception leaves Update().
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
