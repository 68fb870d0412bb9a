/*
 * Reads an STL file through the partfile library instead of a VTK reader and copies the resulting
 * mesh into VTK arrays. A mesh that is not ok gives its error text as the reason and leaves the
 * output untouched.
 */
#include "vtkBoundedSTLReader.h"

#include "BulkArray.h"

#include <Partfile/Partfile.h>

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTypeInt64Array.h>

#include <algorithm>
#include <cstring>

vtkStandardNewMacro(vtkBoundedSTLReader);

namespace
{
// The file library's mesh as vtkSTLReader's output: float points, 64-bit cells.
void toPolyData(const partfile::Mesh& mesh, vtkPolyData* output)
{
  auto points = vtkSmartPointer<vtkPoints>::New();
  // vtkPoints holds floats unless told otherwise, so the downcast finds its array.
  auto* coordinates = vtkFloatArray::SafeDownCast(points->GetData());
  coordinates->SetNumberOfComponents(3);
  float* xyz = scenovis::allocateBulk<float>(coordinates, vtkIdType(mesh.xyz.size()));
  std::copy(mesh.xyz.begin(), mesh.xyz.end(), xyz);
  // Values written through a raw pointer do not change the modification time, so it is done by
  // hand.
  points->Modified();

  const vtkIdType triangles = vtkIdType(mesh.triangleCount());
  auto connectivity = vtkSmartPointer<vtkTypeInt64Array>::New();
  vtkTypeInt64* ids = scenovis::allocateBulk<vtkTypeInt64>(connectivity, 3 * triangles);
  std::copy(mesh.triangles.begin(), mesh.triangles.end(), ids);
  auto offsets = vtkSmartPointer<vtkTypeInt64Array>::New();
  // One offset more than there are triangles, as the last marks the end: two triangles give 0, 3,
  // 6.
  vtkTypeInt64* o = scenovis::allocateBulk<vtkTypeInt64>(offsets, triangles + 1);
  for (vtkIdType k = 0; k <= triangles; ++k)
  {
    o[k] = 3 * k;
  }
  auto polys = vtkSmartPointer<vtkCellArray>::New();
  polys->SetData(offsets, connectivity);

  output->SetPoints(points);
  output->SetPolys(polys);
}
} // namespace

vtkBoundedSTLReader::vtkBoundedSTLReader() = default;

vtkBoundedSTLReader::~vtkBoundedSTLReader() = default;

void vtkBoundedSTLReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

std::string vtkBoundedSTLReader::ReadMesh(vtkPolyData* output)
{
  // The file library's STL reader on the file named, whatever its suffix.
  partfile::ReadOptions options;
  // Names the format outright, so that the suffix has no say.
  options.format = "STL";
  const partfile::Mesh mesh = partfile::readMesh(this->FileName, options);
  if (!mesh.ok())
  {
    return mesh.error();
  }
  toPolyData(mesh, output);
  return {};
}

void vtkBoundedSTLReader::ReportError(const std::string& reason)
{
  vtkErrorMacro(<< reason);
}
