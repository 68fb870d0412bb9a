/*
 * Reads a point file in double and turns a failed read or exhausted memory into PointFileError.
 */
#include "PointFile.h"

#include <Partfile/Partfile.h>

#include <new>

std::vector<double> readPointFile(const std::string& path)
{
  try
  {
    partfile::ReadOptions options;
    options.doubleCoordinates = true;
    partfile::PointSet scan = partfile::readPoints(path, options);
    if (!scan.ok())
    {
      throw PointFileError(scan.error());
    }
    // A member is not moved implicitly on return; without std::move the points would be copied.
    return std::move(scan.xyzDouble);
  }
  catch (const std::bad_alloc&)
  {
    throw PointFileError("File " + path + ": not enough memory to read it.");
  }
}
