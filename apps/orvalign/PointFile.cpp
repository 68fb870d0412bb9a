#include "PointFile.h"

#include <pcl/io/pcd_io.h>
#include <pcl/io/ply_io.h>
#include <pcl/point_types.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace
{

std::string lowerSuffix(const std::string& path)
{
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  std::string suffix = path.substr(dot + 1);
  std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return suffix;
}

/// Parses one float at `cursor`, advancing it; false when there is none.
bool parseFloat(const char*& cursor, float& value)
{
  char* end = nullptr;
  errno = 0;
  value = std::strtof(cursor, &end);
  if (end == cursor || errno == ERANGE)
    return false;
  if (*end != '\0' && !std::isspace(static_cast<unsigned char>(*end)) && *end != ',')
    return false;
  cursor = *end == ',' ? end + 1 : end;
  return true;
}

/// Opens the file and reads its first byte, so that a path that opens but cannot be read (a
/// directory) is named here; PCL's readers would spin on it forever.
std::ifstream openReadable(const std::string& path)
{
  std::ifstream in(path);
  if (!in)
    throw PointFileError("cannot open '" + path + "'");
  in.peek();
  if (in.bad())
    throw PointFileError("error while reading '" + path + "'");
  return in;
}

std::vector<std::vector<float>> readText(const std::string& path)
{
  std::ifstream in = openReadable(path);
  std::vector<std::vector<float>> points;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number)
  {
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#')
      continue;
    const char* cursor = line.c_str() + first;
    std::vector<float> p(3);
    for (float& v : p)
      if (!parseFloat(cursor, v))
        throw PointFileError(path + ":" + std::to_string(number) +
                             ": expected three numbers x y z, got '" + line.substr(first) + "'");
    points.push_back(std::move(p));
  }
  if (in.bad())
    throw PointFileError("error while reading '" + path + "'");
  return points;
}

template <typename Load> std::vector<std::vector<float>> readCloud(const std::string& path, Load load)
{
  openReadable(path);
  pcl::PointCloud<pcl::PointXYZ> cloud;
  if (load(path, cloud) < 0)
    throw PointFileError("cannot read '" + path + "' as a point cloud");
  std::vector<std::vector<float>> points;
  points.reserve(cloud.size());
  for (const pcl::PointXYZ& p : cloud.points)
    points.push_back({p.x, p.y, p.z});
  return points;
}

} // namespace

std::vector<std::vector<float>> readPointFile(const std::string& path)
{
  const std::string suffix = lowerSuffix(path);
  if (suffix == "xyz" || suffix == "txt")
    return readText(path);
  if (suffix == "pcd")
    return readCloud(path, [](const std::string& p, pcl::PointCloud<pcl::PointXYZ>& c) {
      return pcl::io::loadPCDFile(p, c);
    });
  if (suffix == "ply")
    return readCloud(path, [](const std::string& p, pcl::PointCloud<pcl::PointXYZ>& c) {
      return pcl::io::loadPLYFile(p, c);
    });
  throw PointFileError("'" + path + "': unknown point file type (use .xyz, .txt, .pcd or .ply)");
}
