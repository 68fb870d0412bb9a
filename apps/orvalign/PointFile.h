#pragma once

#include <stdexcept>
#include <string>
#include <vector>

/// A point file that cannot be used; the message names the file (and the line, for text files).
struct PointFileError : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

/// Reads the points of a .xyz/.txt (x y z per line; blank lines and # comments skipped, further
/// columns ignored), .pcd or .ply file, chosen by suffix.
std::vector<std::vector<float>> readPointFile(const std::string& path);
