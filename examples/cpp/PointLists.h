#pragma once

// The examples' one helper: a scan read by the file library as the lists of lists (one inner
// vector per point) that pcTransformation and the list overloads of align take.
#include <Partfile/Partfile.h>

#include <string>
#include <vector>

inline std::vector<std::vector<float>> readPointLists(const std::string& path)
{
  const partfile::PointSet points = partfile::readPoints(path);
  std::vector<std::vector<float>> lists(points.xyz.size() / 3);
  for (std::size_t i = 0; i < lists.size(); ++i)
  {
    lists[i].assign(points.xyz.begin() + 3 * i, points.xyz.begin() + 3 * i + 3);
  }
  return lists;
}
