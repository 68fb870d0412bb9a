#pragma once

#include <string>

/// The check that makes a PLY file safe for VTK's vtkPLYReader (VTK 9.1), run over the whole
/// file before that reader sees it.
///
/// vtkPLYReader's header parser faults on malformed headers (a quote in the format line frees
/// memory twice), it reserves what the element counts announce, and it reads list counts and
/// face indices as they stand. This check accepts only a strictly formed file that it has walked
/// through completely:
/// - the header: "ply", "format ascii|binary_little_endian|binary_big_endian 1.0", comment and
///   obj_info lines, then the elements "vertex" (scalar properties, x, y and z among them) and
///   optionally "face" after it (scalar properties and one integer list "vertex_indices" or
///   "vertex_index"), each property of a type that VTK knows, then "end_header"; header lines of
///   printable characters without quotes, at most 4000 bytes each;
/// - the counts: every element's records at their smallest must fit into the rest of the file;
/// - the body, record by record: in binary, every list count fits into the rest of the file; in
///   ASCII, one record per line (at most 4000 bytes, as vtkPLYReader reads lines through a fixed
///   buffer) with exactly its number of values, counts and indices written as integers;
/// - every face index names one of the vertices.
/// Other elements, list properties elsewhere, and a file that is not a regular file are refused.
namespace scenovis::plyformat
{

/// The reason the file at `fileName` (local 8-bit encoding) is refused ("File <name> ..."), or
/// an empty string when vtkPLYReader may read it.
std::string precheckPlyFile(const char* fileName);

} // namespace scenovis::plyformat
