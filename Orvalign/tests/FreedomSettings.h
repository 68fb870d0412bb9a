#pragma once

// Options::freedom as the tests of restricted motions and the benchmark of locked motions write
// it: from Eigen vectors, and back.

#include <Orvalign/Registration.h>

#include <Eigen/Core>

#include <array>

namespace orvalign::test
{

inline Eigen::Vector3d vec(const std::array<double, 3>& a)
{
  return {a[0], a[1], a[2]};
}

inline Freedom freedomOf(Freedom::Kind kind, Eigen::Vector3d direction = {0, 0, 1},
                         Eigen::Vector3d point = {0, 0, 0}, bool slide = false)
{
  Freedom f;
  f.kind = kind;
  f.direction = {direction.x(), direction.y(), direction.z()};
  f.point = {point.x(), point.y(), point.z()};
  f.slideAlongAxis = slide;
  return f;
}

} // namespace orvalign::test
