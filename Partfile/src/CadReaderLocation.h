#pragma once

#include <string>

namespace partfile
{
/// The file name of the CAD reader process's executable, partfile-cad-reader.
constexpr const char* cadReaderName = "partfile-cad-reader";

/// Where the CAD reader is: beside the module that holds this code (libPartfile.so, found with
/// dladdr), at the installed layout's path from the library directory to
/// <libexecdir>/partfile/ (PARTFILE_CAD_READER_RELATIVE, set by the build); or, in programs that
/// compile the library's code into themselves (its tests, fuzz targets), at the build tree's
/// path PARTFILE_CAD_READER_PATH. Empty when neither is known; the path need not exist.
std::string cadReaderPath();
} // namespace partfile
