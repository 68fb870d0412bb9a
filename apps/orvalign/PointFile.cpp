#include "PointFile.h"

#include "PcdFile.h"
#include "PlyFile.h"
#include "PointFileLoader.h"
#include "XyzFile.h"

#include <algorithm>
#include <cctype>
#include <new>

namespace
{

std::string lowerSuffix(const std::string& path)
{
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
  {
    return "";
  }
  std::string suffix = path.substr(dot + 1);
  std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return suffix;
}

using Parse = pointfile::Coordinates (*)(std::string_view);

pointfile::Coordinates loadAndParse(const std::string& path, Parse parse,
                                    const pointfile::ReadLimit& limit)
{
  // The file's bytes go once they are parsed, before the points are copied out.
  const std::string bytes = pointfile::loadPointFile(path, limit);
  try
  {
    return parse(bytes);
  }
  catch (const pointfile::FormatError& e)
  {
    const std::string where = e.line ? path + ":" + std::to_string(e.line) : path;
    throw PointFileError(where + ": " + e.what());
  }
}

std::vector<std::vector<float>> readCoordinates(const std::string& path)
{
  const std::string suffix = lowerSuffix(path);
  pointfile::Coordinates xyz;
  if (suffix == "xyz" || suffix == "txt")
  {
    xyz = loadAndParse(path, pointfile::parseXyz, pointfile::xyzReadLimit);
  }
  else if (suffix == "pcd")
  {
    xyz = loadAndParse(path, pointfile::parsePcd, pointfile::pcdReadLimit);
  }
  else if (suffix == "ply")
  {
    xyz = loadAndParse(path, pointfile::parsePly, pointfile::plyReadLimit);
  }
  else
  {
    throw PointFileError("'" + path + "': unknown point file type (use .xyz, .txt, .pcd or .ply)");
  }
  std::vector<std::vector<float>> points(xyz.size() / 3);
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    points[i].assign(xyz.begin() + 3 * i, xyz.begin() + 3 * i + 3);
  }
  return points;
}

} // namespace

std::vector<std::vector<float>> readPointFile(const std::string& path)
{
  try
  {
    return readCoordinates(path);
  }
  catch (const PointFileError&)
  {
    throw;
  }
  catch (const std::bad_alloc&)
  {
    throw PointFileError(path + ": not enough memory to read it");
  }
  catch (const std::exception& e)
  {
    throw PointFileError(path + ": " + e.what());
  }
}
