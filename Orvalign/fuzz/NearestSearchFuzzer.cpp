// Differential fuzz target: the exact search against PCL's k-d tree on clouds decoded from the
// input. Every finite query within the search's range must be answered, with PCL's index and
// squared distance bit for bit (ties and near ties included); non-finite or huge queries must
// be declined. A group of exact copies (many on the lattice) is resolved at most once per side.
//
// Input: byte 0 picks the decoding (bit 0: lattice, else raw floats; bits 1-3: lattice scale;
// bit 4: half-spacing query offset), byte 1 the share of points that are targets; the rest are
// points, 3 bytes each on a lattice (integer coordinates, many exact ties) or 12 bytes raw.

#include "ExactNearestSearch.h"

#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_types.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

using Cloud = pcl::PointCloud<pcl::PointXYZ>;

struct Decoder
{
  const std::uint8_t* data;
  std::size_t size, at = 0;
  bool take(void* out, std::size_t n)
  {
    if (size - at < n)
    {
      return false;
    }
    std::memcpy(out, data + at, n);
    at += n;
    return true;
  }
};

// Beyond this both trees see no overflow-free distances; PCL's FLANN aborts on boxes whose
// extent overflows, so such coordinates become NaN, which both trees drop.
float tame(float v)
{
  return std::abs(v) <= 1e20f ? v : std::nanf("");
}

bool isFinite(const pcl::PointXYZ& p)
{
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The search answers queries with every coordinate within +-1e18.
bool withinRange(const pcl::PointXYZ& p)
{
  return std::abs(p.x) <= 1e18f && std::abs(p.y) <= 1e18f && std::abs(p.z) <= 1e18f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 2)
  {
    return 0;
  }
  const std::uint8_t mode = data[0];
  const bool lattice = mode & 1;
  const float scale = std::ldexp(1.0f, int((mode >> 1) & 7) - 3);
  const float offset = (mode & 16) ? 0.5f * scale : 0.0f;
  Decoder in{data + 2, size - 2};

  std::vector<pcl::PointXYZ> points;
  for (;;)
  {
    pcl::PointXYZ p;
    if (lattice)
    {
      std::int8_t c[3];
      if (!in.take(c, 3))
      {
        break;
      }
      p = pcl::PointXYZ(c[0] * scale, c[1] * scale, c[2] * scale);
    }
    else
    {
      float c[3];
      if (!in.take(c, sizeof c))
      {
        break;
      }
      p = pcl::PointXYZ(tame(c[0]), tame(c[1]), tame(c[2]));
    }
    points.push_back(p);
  }
  const std::size_t targets = points.size() * (std::size_t(data[1]) + 1) / 257;
  if (targets == 0 || targets == points.size())
  {
    return 0;
  }

  Cloud::Ptr target(new Cloud);
  target->points.assign(points.begin(), points.begin() + std::ptrdiff_t(targets));
  target->is_dense = false;
  std::vector<pcl::PointXYZ> queries(points.begin() + std::ptrdiff_t(targets), points.end());
  for (pcl::PointXYZ& q : queries)
  {
    q.x += offset;
    q.z -= offset;
  }

  const auto exact = orvalign::ExactNearestSearch::over(*target, nullptr);
  exact->linkNeighbours(0, exact->size());
  bool anyValid = false;
  for (const auto& p : target->points)
  {
    anyValid = anyValid || isFinite(p);
  }
  if (!anyValid)
  {
    pcl::index_t id;
    float sqr;
    if (exact->nearest(0, 0, 0, id, sqr))
    {
      std::abort(); // nothing to find, yet an answer
    }
    return 0;
  }

  pcl::KdTreeFLANN<pcl::PointXYZ> flann;
  flann.setInputCloud(target);
  pcl::Indices index(1);
  std::vector<float> distance(1);
  // Each query is asked twice, without a hint and with the one the previous query left, so
  // the hint's shortcut meets both near and far queries.
  orvalign::ExactNearestSearch::Hint hint = orvalign::ExactNearestSearch::noHint;
  for (const pcl::PointXYZ& q : queries)
  {
    for (int withHint = 0; withHint < 2; ++withHint)
    {
      pcl::index_t id = -1;
      float sqr = -1;
      const bool answered = exact->nearest(q.x, q.y, q.z, id, sqr, withHint ? &hint : nullptr);
      if (!isFinite(q))
      {
        if (answered)
        {
          std::abort(); // a non-finite query has no defined nearest
        }
        continue;
      }
      if (!answered)
      {
        if (exact->usable() && withinRange(q))
        {
          std::abort(); // a query the search must answer
        }
        continue;
      }
      flann.nearestKSearch(q, 1, index, distance);
      if (id != index[0] || std::memcmp(&sqr, &distance[0], sizeof sqr) != 0)
      {
        std::abort(); // differs from PCL
      }
    }
  }
  std::size_t valid = 0;
  for (const auto& p : target->points)
  {
    valid += isFinite(p);
  }
  if (exact->groupSideSearches() > 8 * (valid - exact->size()))
  {
    std::abort(); // a group of copies resolved more than once per side
  }
  return 0;
}
