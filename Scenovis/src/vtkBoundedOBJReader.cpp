#include "vtkBoundedOBJReader.h"

#include "ObjPrescan.h"

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkExecutive.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkOBJReader.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <exception>
#include <string>

vtkStandardNewMacro(vtkBoundedOBJReader);

namespace
{

// The message text of an error event, without VTK's "ERROR: In file, line ..." preamble.
void keepMessage(vtkObject*, unsigned long, void* client, void* call)
{
  std::string message = call ? static_cast<const char*>(call) : "";
  const auto start = message.find("): ");
  message = start == std::string::npos ? message : message.substr(start + 3);
  while (!message.empty() && message.back() == '\n')
  {
    message.pop_back();
  }
  auto* kept = static_cast<std::string*>(client);
  if (kept->empty())
  {
    *kept = message;
  }
}

void ignore(vtkObject*, unsigned long, void*, void*) {}

} // namespace

vtkBoundedOBJReader::vtkBoundedOBJReader()
{
  this->SetNumberOfInputPorts(0);
}

vtkBoundedOBJReader::~vtkBoundedOBJReader()
{
  delete[] this->FileName;
}

void vtkBoundedOBJReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "File Name: " << (this->FileName ? this->FileName : "(none)") << "\n";
}

int vtkBoundedOBJReader::RequestData(vtkInformation* vtkNotUsed(request),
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
    error = objformat::prescanObjFile(this->FileName);
    if (error.empty())
    {
      vtkNew<vtkOBJReader> reader;
      vtkNew<vtkCallbackCommand> keeper;
      keeper->SetCallback(keepMessage);
      keeper->SetClientData(&error);
      reader->AddObserver(vtkCommand::ErrorEvent, keeper);
      vtkNew<vtkCallbackCommand> silence; // the inner executive's "returned failure" dump
      silence->SetCallback(ignore);
      reader->GetExecutive()->AddObserver(vtkCommand::ErrorEvent, silence);
      reader->SetFileName(this->FileName);
      reader->Update();
      if (error.empty())
      {
        mesh->ShallowCopy(reader->GetOutput());
      }
      else
      {
        error = "File " + std::string(this->FileName) + ": " + error;
      }
    }
  }
  catch (const std::exception& e)
  {
    error = "File " + std::string(this->FileName) + " could not be read: " + e.what() + ".";
  }
  if (!error.empty())
  {
    vtkErrorMacro(<< error);
    return 0;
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
  return 1;
}
