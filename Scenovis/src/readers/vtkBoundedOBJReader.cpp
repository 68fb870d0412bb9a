#include "vtkBoundedOBJReader.h"

#include "ObjPrescan.h"
#include "QuietUpdate.h"

#include <vtkNew.h>
#include <vtkOBJReader.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

vtkStandardNewMacro(vtkBoundedOBJReader);

vtkBoundedOBJReader::vtkBoundedOBJReader() = default;

vtkBoundedOBJReader::~vtkBoundedOBJReader() = default;

void vtkBoundedOBJReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

std::string vtkBoundedOBJReader::ReadMesh(vtkPolyData* output)
{
  vtkNew<vtkPolyData> mesh;
  std::string error = scenovis::objformat::prescanObjFile(this->FileName);
  if (error.empty())
  {
    error = scenovis::readQuietlyWith<vtkOBJReader>(this->FileName, mesh);
  }
  if (!error.empty())
  {
    return error;
  }
  // vtkOBJReader attaches its normals and texture coordinates as they were read, even when
  // their count is not the points' (normals without faces); a mapper would read past them.
  vtkPointData* pointData = mesh->GetPointData();
  for (int k = pointData->GetNumberOfArrays() - 1; k >= 0; --k)
  {
    vtkAbstractArray* array = pointData->GetAbstractArray(k);
    if (array && array->GetNumberOfTuples() != mesh->GetNumberOfPoints())
    {
      pointData->RemoveArray(k);
    }
  }
  output->ShallowCopy(mesh);
  return {};
}

void vtkBoundedOBJReader::ReportError(const std::string& reason)
{
  vtkErrorMacro(<< reason);
}
