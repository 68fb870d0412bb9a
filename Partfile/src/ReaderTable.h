#pragma once

#include <Partfile/Partfile.h>

#include <string_view>
#include <vector>

namespace partfile
{
class InputFile;
class ReadContext;

/// One row of the table of readers: a format, a content check and the functions that read it.
/// readPoints and readMesh choose the row, open the file, call the row's function and turn any
/// FormatError, ReadFailure, std::bad_alloc or other exception into the failed result: the one
/// error path. A row's function only parses.
struct Reader
{
  Format format;
  /// True when `head` (the file's first bytes, up to 4096) is plainly this format, so that a
  /// file named for another format can be named for what it is. Null: no signature.
  bool (*recognises)(std::string_view head) = nullptr;
  /// Reads points from the open file; null when the format holds no points.
  PointSet (*points)(InputFile& file, ReadContext& context) = nullptr;
  /// Reads a mesh from the open file; null when the format holds no mesh.
  Mesh (*mesh)(InputFile& file, ReadContext& context) = nullptr;
};

/// Every reader, in the order of formats().
const std::vector<Reader>& readers();
} // namespace partfile
