#pragma once

#include <vtkNew.h>
#include <vtkPolyData.h>

#include <string>

class vtkAlgorithm;

namespace scenovis
{

/// Updates `reader` (its input already set) with its error reports, and its executive's
/// "returned failure" dump, kept from VTK's output window. Returns the message text of the first
/// error the reader reported (without VTK's "ERROR: In file, line" preamble), or an empty string
/// when it reported none. Used where one of the viewer's readers runs one of VTK's inside it and
/// reports that reader's failure as its own.
std::string updateQuietly(vtkAlgorithm* reader);

/// Runs a fresh VTK reader of class `VtkReader` on `fileName` through updateQuietly and, when
/// it reported no error, gives `mesh` its output's arrays (a shallow copy). Returns the
/// reader's error as "File <name>: <reason>", or an empty string.
template <typename VtkReader> std::string readQuietlyWith(const char* fileName, vtkPolyData* mesh)
{
  vtkNew<VtkReader> reader;
  reader->SetFileName(fileName);
  const std::string error = updateQuietly(reader);
  if (!error.empty())
  {
    return "File " + std::string(fileName) + ": " + error;
  }
  mesh->ShallowCopy(reader->GetOutput());
  return {};
}

} // namespace scenovis
