#pragma once

#include <cstddef>
#include <string>

/// The check that makes an OBJ file safe for VTK's vtkOBJReader (VTK 9.1), run over the whole
/// file before that reader sees it.
///
/// vtkOBJReader counts every "v", "vt" and "vn" line and resolves the indices of "f", "l" and
/// "p" lines against those counts (a negative index counting back from the last one read), but
/// never compares them with the counts: an index out of range reads and writes outside its
/// arrays while it reads the file. This check does the same counting and accepts a file only when
/// every reference of every element names an existing vertex, texture coordinate and normal, in
/// the forms "v", "v/t", "v/t/n" and "v//n", each index a decimal 32-bit integer that is not 0.
/// It also refuses what it cannot account for: a line longer than 1 MiB, a NUL byte, a "\"
/// line continuation in an element, a file that is not a regular file (it is read twice).
namespace scenovis::objformat
{

/// The reason the file at `fileName` (local 8-bit encoding) is refused ("File <name> ..."), or
/// an empty string when vtkOBJReader may read it. `bufferSize` is there for tests that put line
/// ends on buffer boundaries.
std::string prescanObjFile(const char* fileName, std::size_t bufferSize = std::size_t(1) << 20);

} // namespace scenovis::objformat
