#pragma once

#include "vtkBoundedMeshReader.h"

/// Reads an OBJ file through VTK's vtkOBJReader after a check of the whole file that makes that
/// reader safe, and replaces vtkOBJReader for the viewer.
///
/// vtkOBJReader (VTK 9.1) reads and writes outside its arrays on face, line and point elements
/// that name vertices, texture coordinates or normals the file does not have, and attaches
/// normal or texture arrays of another length than the points (a file of only "vn" lines). The
/// check (objformat::prescanObjFile) refuses every such reference before vtkOBJReader runs; after
/// it, a point array whose length differs from the points' is dropped, so that no mapper reads
/// past it. Everything else of the output is vtkOBJReader's own: double points, polygons, lines,
/// vertices, normals and texture coordinates as it gives them.
///
/// Failures, the check's and vtkOBJReader's own errors, are reported through vtkErrorMacro with
/// the file name; the request then fails and the output stays empty. The file must be a regular
/// file, as it is read twice. No exception leaves Update().
class vtkBoundedOBJReader : public vtkBoundedMeshReader
{
public:
  static vtkBoundedOBJReader* New();
  vtkTypeMacro(vtkBoundedOBJReader, vtkBoundedMeshReader);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkBoundedOBJReader(const vtkBoundedOBJReader&) = delete;
  vtkBoundedOBJReader& operator=(const vtkBoundedOBJReader&) = delete;

protected:
  vtkBoundedOBJReader();
  ~vtkBoundedOBJReader() override;

  std::string ReadMesh(vtkPolyData* output) override;
  void ReportError(const std::string& reason) override;
};
