#pragma once

#include "vtkBoundedMeshReader.h"

/// Reads a PLY mesh through VTK's vtkPLYReader after a check of the whole file that makes that
/// reader safe, and is the viewer's reader for the ".ply" suffix.
///
/// vtkPLYReader (VTK 9.1) faults on malformed headers, reserves whatever the element counts
/// announce and takes list counts and face indices as they stand. The check
/// (plyformat::precheckPlyFile) accepts a strictly formed file of a "vertex" element with x, y
/// and z and an optional "face" element with its vertex index list, in ASCII or binary of either
/// byte order, once it has walked every record and found every face index among the vertices;
/// only then does vtkPLYReader read it. The output is vtkPLYReader's own: float points,
/// polygons, and the normals, colours and texture coordinates it reads from the vertices.
///
/// Failures, the check's and vtkPLYReader's own errors, are reported through vtkErrorMacro with
/// the file name; the request then fails and the output stays empty. The file must be a regular
/// file, as it is read twice. No exception leaves Update().
class vtkBoundedPLYReader : public vtkBoundedMeshReader
{
public:
  static vtkBoundedPLYReader* New();
  vtkTypeMacro(vtkBoundedPLYReader, vtkBoundedMeshReader);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkBoundedPLYReader(const vtkBoundedPLYReader&) = delete;
  vtkBoundedPLYReader& operator=(const vtkBoundedPLYReader&) = delete;

protected:
  vtkBoundedPLYReader();
  ~vtkBoundedPLYReader() override;

  std::string ReadMesh(vtkPolyData* output) override;
  void ReportError(const std::string& reason) override;
};
