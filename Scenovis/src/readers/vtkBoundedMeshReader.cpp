/*
 * Turns a pipeline request into one ReadMesh() call and its result into VTK's terms: an empty
 * string gives 1, while a reason or a caught exception goes to ReportError() and gives 0.
 */
#include "vtkBoundedMeshReader.h"

#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkPolyData.h>

#include <exception>

vtkBoundedMeshReader::vtkBoundedMeshReader()
{
  // A source: the data comes from the named file, so the pipeline must not ask for an input
  // connection.
  this->SetNumberOfInputPorts(0);
}

vtkBoundedMeshReader::~vtkBoundedMeshReader()
{
  delete[] this->FileName;
}

void vtkBoundedMeshReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "File Name: " << (this->FileName ? this->FileName : "(none)") << "\n";
}

int vtkBoundedMeshReader::RequestData(vtkInformation* vtkNotUsed(request),
                                      vtkInformationVector** vtkNotUsed(inputVector),
                                      vtkInformationVector* outputVector)
{
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  vtkPolyData* output = vtkPolyData::SafeDownCast(outInfo->Get(vtkDataObject::DATA_OBJECT()));

  // Tested first, as ReadMesh() and the message in the handler both use the name without a null
  // check.
  if (!this->FileName)
  {
    this->ReportError("A FileName must be specified.");
    return 0;
  }
  std::string error;
  try
  {
    error = this->ReadMesh(output);
  }
  catch (const std::exception& e)
  {
    // Exhausted memory, most likely: the pipeline request fails like any other read.
    error = "File " + std::string(this->FileName) + " could not be read: " + e.what() + ".";
  }
  if (!error.empty())
  {
    this->ReportError(error);
    return 0;
  }
  return 1;
}
