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

/// The points of a scan file, packed x, y, z in file order and in double, as
/// partfile::readPoints reads them with ReadOptions::doubleCoordinates (PCD, PLY, XYZ; see
/// <Partfile/Partfile.h>): a scan in a survey frame keeps its centimetres, which float would
/// round to half a metre. Points that are not finite are returned as they are. Throws
/// PointFileError for every failure, and nothing else.
std::vector<double> readPointFile(const std::string& path);
