#include "vtkBoundedSTLReader.h"

#include "StlParser.h"

#include <vtkObjectFactory.h>
#include <vtkPolyData.h>

vtkStandardNewMacro(vtkBoundedSTLReader);

vtkBoundedSTLReader::vtkBoundedSTLReader() = default;

vtkBoundedSTLReader::~vtkBoundedSTLReader() = default;

void vtkBoundedSTLReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

std::string vtkBoundedSTLReader::ReadMesh(vtkPolyData* output)
{
  scenovis::stlformat::ReadResult mesh = scenovis::stlformat::readStlFile(this->FileName);
  if (!mesh.error.empty())
  {
    return mesh.error;
  }
  output->SetPoints(mesh.points);
  output->SetPolys(mesh.polys);
  return {};
}

void vtkBoundedSTLReader::ReportError(const std::string& reason)
{
  vtkErrorMacro(<< reason);
}
