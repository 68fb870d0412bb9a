/*
 * Fills the pipeline's output with the points and triangles that stlformat::readStlFile returns,
 * or reports its error and fails the request.
 */
#include "vtkBoundedSTLReader.h"

#include "StlParser.h"

#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPolyData.h>

vtkStandardNewMacro(vtkBoundedSTLReader);

vtkBoundedSTLReader::vtkBoundedSTLReader()
{
  this->SetNumberOfInputPorts(0);
}

vtkBoundedSTLReader::~vtkBoundedSTLReader()
{
  // The string is owned by the reader; delete[] on a null FileName does nothing.
  delete[] this->FileName;
}

void vtkBoundedSTLReader::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "File Name: " << (this->FileName ? this->FileName : "(none)") << "\n";
}

int vtkBoundedSTLReader::RequestData(vtkInformation* vtkNotUsed(request),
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
  // The parser reports failure in the result's error string; its arrays are used only when that is
  // empty.
  stlformat::ReadResult mesh = stlformat::readStlFile(this->FileName);
  if (!mesh.error.empty())
  {
    vtkErrorMacro(<< mesh.error);
    return 0;
  }
  // Filled only now: after any failure the output stays the empty poly data of the request.
  output->SetPoints(mesh.points);
  // The output takes its own references to both arrays, so they stay alive when mesh goes out of
  // scope.
  output->SetPolys(mesh.polys);
  return 1;
}
