#pragma once

#include "vtkBoundedMeshReader.h"

/// Reads a mesh from an OFF text file into points and triangles.
///
/// The grammar: '#' lines, empty lines and lines of blanks are skipped anywhere; the first other
/// line is the header, a keyword such as OFF, COFF, NOFF or STOFF, optionally followed by the
/// vertex and face counts, or the counts alone; then V vertex lines of x, y, z (anything after z,
/// such as colours, normals or texture coordinates, is ignored) and up to F face lines
/// "n i0 ... i(n-1)" with n >= 3 (anything after the indices, such as a colour, is ignored).
/// Numbers may carry a leading '+'.
///
/// The file is read by the file library (partfile::readMesh, as OFF whatever its suffix), and
/// its arrays become the output without a copy (scenovis::meshPolyData).
///
/// Output: float points, one per vertex line in file order, and three-point cells only: a face
/// of n vertices becomes n - 2 triangles in its own winding, in file order. A convex face is
/// split as a fan from its first vertex; a non-convex one by ear clipping in the plane of its
/// normal (as a fan beyond 256 vertices). The cells are in 32-bit storage when the vertex count
/// and the connectivity fit below 2^31 (64-bit otherwise, copied), so that a triangle mesh keeps
/// about 22 bytes per triangle. No point or cell data: colours are dropped.
///
/// Rejected, through vtkErrorMacro with the library's one sentence ("File <path>, line <n>:
/// <what>."): the 4OFF, nOFF and binary OFF variants (named in the message); a face of fewer than
/// 3 vertices (the message keeps the reader's original words "contains a face with >3 (n)
/// vertices"); a face index not below V; a line without the numbers it needs; a count above 32
/// bits (so no mesh of 2^32 vertices or more); a file that ends before its V vertices; a line of
/// ReadOptions::maxLineLength (1 MiB) or more. The request then fails and the output is empty.
///
/// Threads: a regular file of 4 MB or more is parsed on the library's worker threads, one per
/// core the process may run on, started and joined within the request; smaller files, pipes and
/// other streams on the calling thread. The output and every error message are the same either
/// way. Memory: the output, reserved once from the counts (bounded by what the file's size can
/// hold; it grows by doubling when a pipe hides the size or polygons add triangles), the cells'
/// offsets, and a read buffer of 1 MiB on one thread or 9 MiB in parallel.
class vtkOFFReader : public vtkBoundedMeshReader
{
public:
  static vtkOFFReader* New();
  vtkTypeMacro(vtkOFFReader, vtkBoundedMeshReader);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkOFFReader(const vtkOFFReader&) = delete;
  vtkOFFReader& operator=(const vtkOFFReader&) = delete;

protected:
  vtkOFFReader();
  ~vtkOFFReader() override;

  std::string ReadMesh(vtkPolyData* output) override;
  void ReportError(const std::string& reason) override;
};
