#pragma once

// A measurement made of given signed distances, for the tests of what is computed from one.

#include <Orvalign/Deviation.h>

#include <vector>

namespace orvalign::test
{

/// The distances as Measured points, between a point beyond the limit and one not measured:
/// those take no part, whatever their fields hold.
inline Measurement withDistances(const std::vector<double>& distances)
{
  Measurement m;
  for (double d : distances)
  {
    PointDeviation p;
    p.distance = d;
    p.status = PointStatus::Measured;
    m.points.push_back(p);
    ++m.measured;
  }
  PointDeviation beyond;
  beyond.status = PointStatus::BeyondMaxDistance;
  beyond.distance = 1e9;
  m.points.insert(m.points.begin(), beyond);
  m.points.push_back(PointDeviation{});
  return m;
}

} // namespace orvalign::test
