#pragma once

#include "PointFileFormat.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pointfile
{

/// Given the first bytes of a file, how many leading bytes its reader can use at most (see
/// pcdReadLimit and its kin).
using ReadLimit = std::function<std::uint64_t(std::string_view prefix)>;

/// Reads the file at `path` into memory, in chunks, and stops early where `limit` says the rest
/// cannot matter: past a line too long for the reader, past the end of a binary body. Regular
/// files and other files (pipes, devices) are read alike, except that more than maxStreamBytes
/// from a file that is not regular rejects it. The memory taken is at most about twice the bytes
/// read. `streamLimit` replaces maxStreamBytes for tests. Throws PointFileError naming the file.
std::string loadPointFile(const std::string& path, const ReadLimit& limit,
                          std::uint64_t streamLimit = maxStreamBytes);

} // namespace pointfile
