#include "PointFile.h"

#include <Partfile/Partfile.h>

#include <new>

std::vector<std::vector<float>> readPointFile(const std::string& path)
{
  try
  {
    const partfile::PointSet scan = partfile::readPoints(path);
    if (!scan.ok())
    {
      throw PointFileError(scan.error());
    }
    std::vector<std::vector<float>> points(scan.size());
    for (std::size_t i = 0; i < points.size(); ++i)
    {
      points[i].assign(scan.xyz.begin() + 3 * i, scan.xyz.begin() + 3 * i + 3);
    }
    return points;
  }
  catch (const std::bad_alloc&)
  {
    throw PointFileError("File " + path + ": not enough memory to read it.");
  }
}
