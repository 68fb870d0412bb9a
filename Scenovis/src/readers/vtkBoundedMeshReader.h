#pragma once

#include <vtkPolyDataAlgorithm.h>

#include <string>

/// The common part of the viewer's mesh readers: a source with a file name whose request reads
/// the whole file through ReadMesh() and fills the output only when that succeeded.
///
/// A request without a file name fails with "A FileName must be specified."; a ReadMesh() that
/// returns a reason, or throws (memory running out, most likely), fails the request with that
/// reason through ReportError(), and the output stays the empty poly data of the request. No
/// exception leaves Update().
class vtkBoundedMeshReader : public vtkPolyDataAlgorithm
{
public:
  vtkTypeMacro(vtkBoundedMeshReader, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// Path in the local 8-bit encoding. Setting an equal name does not mark the reader modified.
  vtkSetStringMacro(FileName);
  vtkGetStringMacro(FileName);

  vtkBoundedMeshReader(const vtkBoundedMeshReader&) = delete;
  vtkBoundedMeshReader& operator=(const vtkBoundedMeshReader&) = delete;

protected:
  vtkBoundedMeshReader();
  ~vtkBoundedMeshReader() override;

  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                  vtkInformationVector* outputVector) override;

  /// Reads FileName (never null here) and fills `output` only on success. Returns the reason of
  /// a failure, one sentence naming the file, or an empty string.
  virtual std::string ReadMesh(vtkPolyData* output) = 0;

  /// Reports `reason` through vtkErrorMacro. Each reader expands the macro in its own source, so
  /// that the message names that file, as the messages of VTK's own readers do.
  virtual void ReportError(const std::string& reason) = 0;

  char* FileName = nullptr;
};
