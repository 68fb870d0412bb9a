/*
 * Sums point-to-plane pairs into a 6 x 6 system and turns it into one rigid step. Each add folds a
 * pair into running sums, so no pair is stored; solve only reads them and can be repeated after
 * further adds. Turns are expressed about the given centroid until solve converts its results to
 * the origin.
 */
#include "PointToPlaneStep.h"

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace orvalign
{
namespace
{

Eigen::Vector3d toEigen(Vec3 v)
{
  return {v.x, v.y, v.z};
}

Vec3 toVec(const Eigen::Vector3d& v)
{
  return {v.x(), v.y(), v.z()};
}

} // namespace

// A zero, negative or non-finite radius becomes 1, since add and solve divide by it.
PointToPlaneSystem::PointToPlaneSystem(Vec3 c, double r)
    : centroid(c), radius(r > 0 && std::isfinite(r) ? r : 1.0)
{
}

void PointToPlaneSystem::add(Vec3 p, Vec3 c, Vec3 n)
{
  const Vec3 local = p - centroid;
  // Dividing by the radius makes the turn unknown omega * radius, which solve divides back.
  const Vec3 arm = cross(local, n) * (1.0 / radius);
  Eigen::Matrix<double, 6, 1> j;
  j << arm.x, arm.y, arm.z, n.x, n.y, n.z;
  const double r = dot(n, p - c);
  // Only the lower triangle is summed; solve mirrors it.
  a.selfadjointView<Eigen::Lower>().rankUpdate(j);
  g += j * r;
  const Eigen::Vector3d l = toEigen(local);
  spread += l * l.transpose();
  residual2 += r * r;
  farthest = std::max(farthest, norm(local));
  ++count;
}

PointToPlaneStep PointToPlaneSystem::solve() const
{
  PointToPlaneStep step;
  if (count == 0)
  {
    return step;
  }
  const Eigen::Matrix<double, 6, 6> full = a.selfadjointView<Eigen::Lower>();
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> eigen(full);
  const auto& values = eigen.eigenvalues(); // ascending
  const auto& vectors = eigen.eigenvectors();
  const double stiffest = values(5);
  Eigen::Matrix<double, 6, 1> x = Eigen::Matrix<double, 6, 1>::Zero();
  const Eigen::Matrix3d covariance = spread / double(count);
  for (int i = 0; i < 6; ++i)
  {
    const Eigen::Matrix<double, 6, 1> v = vectors.col(i);
    // With a stiffest curvature of 200, directions at 0.0002 or less are free.
    if (stiffest > 0 && values(i) > freeCurvatureRatio * stiffest)
    {
      x -= v * (v.dot(g) / values(i));
      continue;
    }
    // Free: the motion about the centroid, moved to the origin, scaled to 1 RMS over the points.
    const Eigen::Vector3d omega = v.head<3>() / radius, shift = v.tail<3>();
    // Mean of |omega x l|^2 over the points, from their covariance alone.
    const double turn2 =
        omega.dot((covariance.trace() * Eigen::Matrix3d::Identity() - covariance) * omega);
    const double rms = std::sqrt(std::max(0.0, turn2) + shift.squaredNorm());
    if (!(rms > 0))
    {
      continue;
    }
    const Eigen::Vector3d atOrigin = shift - omega.cross(toEigen(centroid));
    step.free.push_back({toVec(omega / rms), toVec(atOrigin / rms)});
  }
  // This also discards the free directions gathered above.
  if (!x.allFinite())
  {
    return PointToPlaneStep{};
  }
  const Eigen::Vector3d omega = x.head<3>() / radius, shift = x.tail<3>();
  const double angle = omega.norm();
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  if (angle > 0)
  {
    rotation = Eigen::AngleAxisd(angle, omega / angle).toRotationMatrix();
  }
  // About the centroid: x -> R (x - m) + m + t.
  const Eigen::Vector3d m = toEigen(centroid);
  step.motion.topLeftCorner<3, 3>() = rotation;
  step.motion.topRightCorner<3, 1>() = m + shift - rotation * m;
  // Triangle inequality: angle 0.01, farthest 2 and shift 0.03 give 0.05.
  step.largestMove = angle * farthest + shift.norm();
  // |r + J x|^2 summed: r^2 + 2 x.g + x^T A x.
  const double after = residual2 + 2 * x.dot(g) + x.dot(full * x);
  // Rounding can push a near-zero sum below zero, hence the clamp.
  step.rmsAfter = std::sqrt(std::max(0.0, after) / double(count));
  return step;
}

} // namespace orvalign
