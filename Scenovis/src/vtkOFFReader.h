#pragma once

#include <vtkPolyDataAlgorithm.h>

/// Reads a triangle mesh from an OFF text file into points and triangles.
///
/// The grammar: '#' lines, empty lines and lines of blanks are skipped anywhere; the first other
/// line is the header, a keyword such as OFF, COFF or NOFF, optionally followed by the vertex
/// and face counts, or the counts alone; then V vertex lines of x, y, z (anything after z is
/// ignored) and up to F face lines "3 a b c". Numbers may carry a leading '+'. A face with another
/// vertex count, an index not below V, a line without the numbers it needs, a count above 32 bits,
/// a file that ends before its V vertices, or a line longer than 1 MiB rejects the whole file
/// through vtkErrorMacro.
class vtkOFFReader : public vtkPolyDataAlgorithm
{
public:
  static vtkOFFReader* New();
  vtkTypeMacro(vtkOFFReader, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// Path in the local 8-bit encoding. Setting an equal name does not mark the reader modified.
  vtkSetStringMacro(FileName);
  vtkGetStringMacro(FileName);

  vtkOFFReader(const vtkOFFReader&) = delete;
  vtkOFFReader& operator=(const vtkOFFReader&) = delete;

protected:
  vtkOFFReader();
  ~vtkOFFReader() override;

  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                  vtkInformationVector* outputVector) override;

  char* FileName = nullptr;
};
