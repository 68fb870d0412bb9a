#pragma once

// One Gauss-Newton step of point-to-plane registration in double precision: the 6 x 6 normal
// equations of the pairs, solved through their eigen-decomposition so that directions the pairs
// do not constrain stay still and are named, instead of being guessed by a singular solve.

#include "Vec3.h"

#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace orvalign
{

/// A direction of curvature below this share of the stiffest one is free.
constexpr double freeCurvatureRatio = 1e-6;

/// A small rigid motion x -> x + rotation x x + translation (about the origin).
struct Twist
{
  Vec3 rotation, translation;
};

struct PointToPlaneStep
{
  /// The motion that minimises sum (n . (R p + t - c))^2, linearised, in the constrained
  /// directions only; zero if no direction is constrained.
  Eigen::Matrix4d motion = Eigen::Matrix4d::Identity();
  /// The largest distance any pair's point moves by `motion`, to first order.
  double largestMove = 0;
  /// RMS of the linearised point-to-plane residuals after the motion.
  double rmsAfter = 0;
  /// The free directions, each scaled to move the pairs' points by 1 RMS.
  std::vector<Twist> free;
};

/// Accumulates pairs (point p, its closest surface point c, the unit normal n there) and solves.
class PointToPlaneSystem
{
public:
  /// Called with the centroid of the points to be added: the rotation is solved about it and
  /// scaled by their RMS radius, so that both halves of the system have the same units.
  PointToPlaneSystem(Vec3 centroid, double radius);
  void add(Vec3 p, Vec3 c, Vec3 n);
  PointToPlaneStep solve() const;

private:
  Vec3 centroid;
  double radius;
  Eigen::Matrix<double, 6, 6> a = Eigen::Matrix<double, 6, 6>::Zero();
  Eigen::Matrix<double, 6, 1> g = Eigen::Matrix<double, 6, 1>::Zero();
  Eigen::Matrix3d spread = Eigen::Matrix3d::Zero(); // sum of p~ p~^T
  double residual2 = 0;
  double farthest = 0;
  std::size_t count = 0;
};

} // namespace orvalign
