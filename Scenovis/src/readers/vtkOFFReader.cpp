/*
 * Reads an OFF file through the file library and hands its points and polygons to the output;
 * ReadMesh answers with an empty string on success and the reason otherwise.
 */
#include "vtkOFFReader.h"

#include "MeshPolyData.h"

#include <Partfile/Partfile.h>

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
  // The class reads OFF whatever the file's name, as it always has.
  partfile::ReadOptions options;
  options.format = "OFF";
  partfile::Mesh mesh = partfile::readMesh(this->FileName, options);
  if (!mesh.ok())
  {
    return mesh.error();
  }
  // Moving empties mesh, so its error had to be checked before this line.
  vtkSmartPointer<vtkPolyData> polyData = scenovis::meshPolyData(std::move(mesh));
  output->SetPoints(polyData->GetPoints());
  output->SetPolys(polyData->GetPolys());
  return {};
}

void vtkOFFReader::ReportError(const std::string& reason)
{
  vtkErrorMacro(<< reason);
}
