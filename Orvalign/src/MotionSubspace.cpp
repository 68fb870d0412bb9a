/*
 * Turns a Freedom into a basis of small motions, and coordinates in that basis back into an exact
 * rigid transform. A freedom should pass checkFreedom first, since the basis is built from its
 * normalized direction. The coordinates must have one entry per basis column, in the same order.
 */
#include "MotionSubspace.h"

#include <Eigen/Geometry>

#include <cmath>

namespace orvalign
{
namespace
{

Eigen::Vector3d vec(const std::array<double, 3>& a)
{
  return {a[0], a[1], a[2]};
}

} // namespace

std::string checkFreedom(const Freedom& freedom)
{
  if (freedom.kind == Freedom::Kind::Full || freedom.kind == Freedom::Kind::Translation)
  {
    return {};
  }
  const Eigen::Vector3d d = vec(freedom.direction), p = vec(freedom.point);
  // Finite components can still have an infinite norm: 1e200 overflows when squared, and
  // normalizing would then fail to give a unit vector.
  if (!d.allFinite() || !(d.norm() > 0) || !std::isfinite(d.norm()))
  {
    return "freedom.direction must be finite and not zero";
  }
  if (!p.allFinite())
  {
    return "freedom.point must be finite";
  }
  return {};
}

MotionBasis allowedMotions(const Freedom& freedom, const Eigen::Vector3d& centre)
{
  MotionBasis basis;
  const Eigen::Vector3d a = vec(freedom.direction).normalized();
  switch (freedom.kind)
  {
  case Freedom::Kind::Full:
    basis = Matrix6d::Identity();
    break;
  case Freedom::Kind::Translation:
    basis = Matrix6d::Identity().rightCols<3>();
    break;
  case Freedom::Kind::Planar:
  {
    // Two slides across the normal and the turn about it; about the centre, the turn needs no
    // slide of its own, since any slide across the normal is allowed.
    const Eigen::Vector3d e1 = a.unitOrthogonal(), e2 = a.cross(e1);
    basis.setZero(6, 3);
    basis.col(0).head<3>() = a;
    basis.col(1).tail<3>() = e1;
    basis.col(2).tail<3>() = e2;
    break;
  }
  case Freedom::Kind::Axis:
    basis.setZero(6, freedom.slideAlongAxis ? 2 : 1);
    // With a = (0, 0, 1), the point at the origin and the centre at (5, 0, 0), the slide is (0, 5,
    // 0): the centre's velocity per radian.
    basis.col(0) << a, a.cross(centre - vec(freedom.point));
    if (freedom.slideAlongAxis)
    {
      basis.col(1).tail<3>() = a;
    }
    break;
  }
  return basis;
}

Eigen::Matrix4d motionMatrix(const Vector6d& motion, const Eigen::Vector3d& centre)
{
  const Eigen::Vector3d w = motion.head<3>();
  const double angle = w.norm();
  // A zero turn has no axis, and dividing by its angle would give NaN.
  const Eigen::Matrix3d r = angle > 0 ? Eigen::AngleAxisd(angle, w / angle).toRotationMatrix()
                                      : Eigen::Matrix3d::Identity();
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = r;
  m.topRightCorner<3, 1>() = centre - r * centre + motion.tail<3>();
  return m;
}

Eigen::Matrix4d allowedMotionMatrix(const Freedom& freedom, const Eigen::VectorXd& y,
                                    const Eigen::Vector3d& centre)
{
  // The slide in the axis column is first order only. In the example of allowedMotions, a half
  // turn would slide the centre by 5 pi along y, while the exact turn takes it to (-5, 0, 0). So
  // the axis case turns about its own point instead.
  if (freedom.kind != Freedom::Kind::Axis)
  {
    return motionMatrix(allowedMotions(freedom, centre) * y, centre);
  }
  const Eigen::Vector3d a = vec(freedom.direction).normalized(), p = vec(freedom.point);
  Vector6d aboutPoint = Vector6d::Zero();
  aboutPoint.head<3>() = y(0) * a;
  if (freedom.slideAlongAxis)
  {
    aboutPoint.tail<3>() = y(1) * a;
  }
  return motionMatrix(aboutPoint, p);
}

} // namespace orvalign
