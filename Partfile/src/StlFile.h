#pragma once

#include <Partfile/Partfile.h>

#include <cstddef>
#include <cstdint>

/// STL, binary and ASCII, read into merged points and triangles as VTK's vtkSTLReader gives them,
/// with every size checked before anything is allocated for it.
///
/// The output is vtkSTLReader's: every coordinate triple once, in the order of its first
/// occurrence, merged by exact float equality (so -0 and 0 are one point, the first one's bits
/// kept, and a point with a NaN coordinate is never merged; a signalling NaN becomes quiet, as
/// VTK's pass through double makes it), and one triangle per facet whose three corners are
/// distinct points, in file order. Normals, attribute bytes, solid names and colours are not
/// read. The merge hashes with a key drawn for each read, so that no file can choose corners
/// that collide in its table: the cost stays linear whatever the coordinates.
///
/// Binary or ASCII, decided on the descriptor the file was opened with (its fstat size) and its
/// first bytes, never on a name:
/// - An ASCII STL begins with "solid" (after blanks, in any case) and its first 4 KiB hold no
///   control byte other than blanks and line ends. Many binary headers begin with "solid" too;
///   they are told apart by the control bytes of their count and records (a count below 2^24
///   has a zero byte), or by a count that matches the size.
/// - A binary STL is 84 + 50 n bytes for n triangles and is read from regular files only. The
///   header's count `c` decides with the size: c = 0 (many exporters write 0) takes n from the
///   size; c > n means a file cut short and is refused with both numbers; 0 < c < n reads all n
///   records, as vtkSTLReader does. A size that is not 84 + 50 n, and n = 0, are refused.
/// - ASCII is read in the grammar solid / facet / outer loop / vertex x3 / endloop / endfacet /
///   endsolid, keywords in any case, several solids and "color" lines allowed, text after a
///   vertex's three numbers ignored. The numbers are read as C's strtod reads them (hexadecimal
///   floats included) and rounded to float, as vtkSTLReader does. A line longer than 1 MiB, and
///   more than ReadOptions::maxStreamBytes from a pipe or device, refuse the file.
/// - A file without any facet is refused.
/// Progress is reported in bytes of the file, and cancel is looked at, per line and per 64 KiB
/// of binary records.
namespace partfile
{
class InputFile;
class ReadContext;

/// Header and triangle count of a binary STL; each triangle record is 50 bytes.
constexpr std::uint64_t stlHeaderBytes = 84;
constexpr std::uint64_t stlTriangleBytes = 50;

/// What a test sets and observes of one read.
struct StlReadDetail
{
  /// Bytes read at once; small sizes put line ends and records on every buffer boundary.
  std::size_t bufferSize = std::size_t(1) << 20;
  /// Out: the hash-table slots the point merge looked at, one at least per hashed corner.
  std::uint64_t probes = 0;
  /// Out: the file was read as a binary STL.
  bool binary = false;
};

/// The row function of the reader table: the mesh of the open file. Throws FormatError for what
/// is wrong with the bytes, ReadFailure (read error, cancel) and std::bad_alloc.
Mesh readStlMesh(InputFile& file, ReadContext& context);
/// The same, with the buffer size of `detail` and its probe count filled in.
Mesh readStlMesh(InputFile& file, ReadContext& context, StlReadDetail& detail);
} // namespace partfile
