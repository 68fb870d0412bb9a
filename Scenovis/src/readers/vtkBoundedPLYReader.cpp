/*
 * Passes the file name to the precheck and runs vtkPLYReader on the same file only if that
 * returned an empty string. The reason from either step goes back to the base class, which reports
 * it through ReportError().
 */
#include "vtkBoundedPLYReader.h"

#include "PlyPrecheck.h"
#include "QuietUpdate.h"

#include <vtkObjectFactory.h>
#include <vtkPLYReader.h>
#include <vtkPolyData.h>

vtkStandardNewMacro(vtkBoundedPLYReader);

vtkBoundedPLYReader::vtkBoundedPLYReader() = default;

vtkBoundedPLYReader::~vtkBoundedPLYReader() = default;

void vtkBoundedPLYReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

std::string vtkBoundedPLYReader::ReadMesh(vtkPolyData* output)
{
  std::string error = scenovis::plyformat::precheckPlyFile(this->FileName);
  if (error.empty())
  {
    error = scenovis::readQuietlyWith<vtkPLYReader>(this->FileName, output);
  }
  return error;
}

void vtkBoundedPLYReader::ReportError(const std::string& reason)
{
  vtkErrorMacro(<< reason);
}
