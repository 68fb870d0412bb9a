#pragma once

#include <stdexcept>
#include <string>
#include <vector>

/// A point file that cannot be used; the message is the file library's one sentence, naming the
/// file and, for a fault on one line of text, the line.
struct PointFileError : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

/// The points of a scan file as the registration takes them, one inner vector per point, read by
/// partfile::readPoints (PCD, PLY, XYZ; see <Partfile/Partfile.h>). Points that are not finite
/// are returned as they are. Throws PointFileError for every failure, and nothing else.
std::vector<std::vector<float>> readPointFile(const std::string& path);
