/*
 * Runs offformat::readOffFile for the pipeline and passes its points and triangles to the output.
 * Errors returned by the parser and exceptions thrown by it end up in the same string, which is
 * tested once before the output is touched.
 */
#include "vtkOFFReader.h"

#include "OffParser.h"

#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPolyData.h>

#include <exception>
#include <string>

vtkStandardNewMacro(vtkOFFReader);

vtkOFFReader::vtkOFFReader()
{
  // vtkPolyDataAlgorithm starts with one input port; left in place, the pipeline would demand a
  // connection that a file reader does not have.
  this->SetNumberOfInputPorts(0);
}

vtkOFFReader::~vtkOFFReader()
{
  // vtkSetStringMacro allocates the name with new[], hence delete[].
  delete[] this->FileName;
}

void vtkOFFReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "File Name: " << (this->FileName ? this->FileName : "(none)") << "\n";
}

int vtkOFFReader::RequestData(vtkInformation* vtkNotUsed(request),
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

  // Declared outside the try block so that the handler can store its message in it.
  offformat::ReadResult mesh;
  try
  {
    mesh = offformat::readOffFile(this->FileName);
  }
  catch (const std::exception& e)
  {
    // Exhausted memory, most likely: the pipeline request fails like any other read.
    mesh.error = std::string("File ") + this->FileName + " could not be read: " + e.what();
  }
  if (!mesh.error.empty())
  {
    vtkErrorMacro(<< mesh.error);
    return 0;
  }
  // Filled only now: after any failure the output stays the empty poly data of the request.
  output->SetPoints(mesh.points);
  output->SetPolys(mesh.polys);
  return 1;
}
