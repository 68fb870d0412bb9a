#include "vtkOFFReader.h"

#include "OffParser.h"

#include <vtkObjectFactory.h>
#include <vtkPolyData.h>

vtkStandardNewMacro(vtkOFFReader);

vtkOFFReader::vtkOFFReader() = default;

vtkOFFReader::~vtkOFFReader() = default;

void vtkOFFReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

std::string vtkOFFReader::ReadMesh(vtkPolyData* output)
{
  scenovis::offformat::ReadResult mesh = scenovis::offformat::readOffFile(this->FileName);
  if (!mesh.error.empty())
  {
    return mesh.error;
  }
  output->SetPoints(mesh.points);
  output->SetPolys(mesh.polys);
  return {};
}

void vtkOFFReader::ReportError(const std::string& reason)
{
  vtkErrorMacro(<< reason);
}
