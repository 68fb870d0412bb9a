/*
 * Loads an OBJ file in stages that share one error string: a prescan of the file, VTK's own reader
 * run through updateQuietly, then a pass that drops point arrays of the wrong length. A stage runs
 * only while the string is empty. The mesh is gathered in a local poly data and reaches the output
 * last, so a failed request leaves the output unfilled.
 */
#include "vtkBoundedOBJReader.h"

#include "ObjPrescan.h"
#include "QuietUpdate.h"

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
      reader->SetFileName(this->FileName);
      error = updateQuietly(reader);
      if (error.empty())
      {
        // Shares the arrays by reference count, so they outlive the reader, which is destroyed at
        // the end of this block.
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
  // Counts down because RemoveArray moves the later arrays one index lower: counting up, removing
  // array 0 would let the old array 1 slip by unchecked.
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
