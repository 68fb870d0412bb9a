/*
 * Loads a PLY file by a precheck followed by VTK's own reader, which runs only if the precheck
 * returned an empty string. Both steps and the exception handler write to one error string, and a
 * single test after them decides whether the request fails. The mesh waits in a local poly data
 * until then.
 */
#include "vtkBoundedPLYReader.h"

#include "PlyPrecheck.h"
#include "QuietUpdate.h"

#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPLYReader.h>
#include <vtkPolyData.h>

#include <exception>
#include <string>

vtkStandardNewMacro(vtkBoundedPLYReader);

vtkBoundedPLYReader::vtkBoundedPLYReader()
{
  this->SetNumberOfInputPorts(0);
}

vtkBoundedPLYReader::~vtkBoundedPLYReader()
{
  delete[] this->FileName;
}

void vtkBoundedPLYReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "File Name: " << (this->FileName ? this->FileName : "(none)") << "\n";
}

int vtkBoundedPLYReader::RequestData(vtkInformation* vtkNotUsed(request),
                                     vtkInformationVector** vtkNotUsed(inputVector),
                                     vtkInformationVector* outputVector)
{
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  vtkPolyData* output = vtkPolyData::SafeDownCast(outInfo->Get(vtkDataObject::DATA_OBJECT()));

  if (!this->FileName)
  {
    vtkErrorMacro(<< "A FileName must be specified.");
    return 0;
  }
  std::string error;
  vtkNew<vtkPolyData> mesh;
  try
  {
    error = plyformat::precheckPlyFile(this->FileName);
    if (error.empty())
    {
      vtkNew<vtkPLYReader> reader;
      reader->SetFileName(this->FileName);
      error = updateQuietly(reader);
      if (error.empty())
      {
        mesh->ShallowCopy(reader->GetOutput());
      }
      else
      {
        // Only the message from updateQuietly gets the file's name put before it here; the
        // precheck's message is reported as it stands.
        error = "File " + std::string(this->FileName) + ": " + error;
      }
    }
  }
  catch (const std::exception& e)
  {
    // An exception becomes an ordinary error, so it does not unwind through VTK's pipeline code.
    error = "File " + std::string(this->FileName) + " could not be read: " + e.what() + ".";
  }
  if (!error.empty())
  {
    vtkErrorMacro(<< error);
    return 0;
  }
  output->ShallowCopy(mesh);
  return 1;
}
