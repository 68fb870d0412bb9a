#include "PointToPointEstimation.h"

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include <cmath>

namespace orvalign
{
namespace
{

using Points = Eigen::Matrix<double, 3, Eigen::Dynamic>;

/// The turn about `axis` that best takes the parts of `from` across it onto those of `to`
/// (both already taken relative to their centres or to a point on the axis).
Eigen::Matrix3d turnAbout(const Eigen::Vector3d& axis, const Points& from, const Points& to)
{
  double sine = 0, cosine = 0;
  const Eigen::Matrix3d across = Eigen::Matrix3d::Identity() - axis * axis.transpose();
  for (Eigen::Index i = 0; i < from.cols(); ++i)
  {
    const Eigen::Vector3d s = across * from.col(i), t = across * to.col(i);
    sine += axis.dot(s.cross(t));
    cosine += s.dot(t);
  }
  return Eigen::AngleAxisd(std::atan2(sine, cosine), axis).toRotationMatrix();
}

Eigen::Matrix4f toFloat(const Eigen::Matrix3d& r, const Eigen::Vector3d& t)
{
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = r;
  m.topRightCorner<3, 1>() = t;
  return m.cast<float>();
}

/// The full rigid motion where the source points span less than a plane: the smallest turn
/// that brings a line of points onto the target's, none for a single point; PCL's SVD
/// (nullopt) otherwise.
bool degenerateFull(const Points& s, const Points& t, Eigen::Matrix4f& transform)
{
  const Eigen::Vector3d cs = s.rowwise().mean(), ct = t.rowwise().mean();
  const Points a = s.colwise() - cs, b = t.colwise() - ct;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(a * a.transpose());
  const Eigen::Vector3d values = eigen.eigenvalues();
  // Float coordinates resolve 1e-7 of their size; squared spreads compare at 1e-14.
  const double resolution = 1e-7 * (cs.norm() + std::sqrt(std::max(values(2), 0.0)));
  const bool point = !(values(2) > resolution * resolution * double(s.cols()));
  if (!point && values(1) > 1e-10 * values(2))
  {
    return false;
  }
  Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
  if (!point)
  {
    const Eigen::Vector3d line = eigen.eigenvectors().col(2);
    const Eigen::Vector3d partner = b * (a.transpose() * line);
    if (partner.norm() > 0)
    {
      r = Eigen::Quaterniond::FromTwoVectors(line, partner).toRotationMatrix();
    }
  }
  transform = toFloat(r, ct - r * cs);
  return true;
}

} // namespace

PointToPointEstimation::Matrix4
PointToPointEstimation::solve(const Eigen::Matrix<float, 3, Eigen::Dynamic>& from,
                              const Eigen::Matrix<float, 3, Eigen::Dynamic>& to,
                              const Freedom& freedom)
{
  if (from.cols() == 0)
  {
    return Matrix4::Identity();
  }
  const Points s = from.cast<double>(), t = to.cast<double>();
  const Eigen::Vector3d cs = s.rowwise().mean(), ct = t.rowwise().mean();
  const Eigen::Vector3d a =
      Eigen::Vector3d(freedom.direction[0], freedom.direction[1], freedom.direction[2])
          .normalized();
  const Eigen::Vector3d p(freedom.point[0], freedom.point[1], freedom.point[2]);
  switch (freedom.kind)
  {
  case Freedom::Kind::Full:
  {
    Matrix4 transform;
    if (!degenerateFull(s, t, transform))
    {
      transform = pcl::umeyama(from, to, false);
    }
    return transform;
  }
  case Freedom::Kind::Translation:
    return toFloat(Eigen::Matrix3d::Identity(), ct - cs);
  case Freedom::Kind::Planar:
  {
    // Along the normal nothing moves; across it, the Procrustes turn about the normal and the
    // slide between the centres.
    const Eigen::Matrix3d r = turnAbout(a, s.colwise() - cs, t.colwise() - ct);
    const Eigen::Matrix3d across = Eigen::Matrix3d::Identity() - a * a.transpose();
    return toFloat(r, across * (ct - r * cs));
  }
  case Freedom::Kind::Axis:
  {
    // Relative to a point of the axis: the turn across it, and the mean offset along it.
    const Eigen::Matrix3d r = turnAbout(a, s.colwise() - p, t.colwise() - p);
    const double slide = freedom.slideAlongAxis ? a.dot(ct - cs) : 0.0;
    return toFloat(r, p - r * p + slide * a);
  }
  }
  return Matrix4::Identity();
}

void PointToPointEstimation::estimateRigidTransformation(
    const pcl::PointCloud<pcl::PointXYZ>& source, const pcl::PointCloud<pcl::PointXYZ>& target,
    const pcl::Correspondences& pairs, Matrix4& transform) const
{
  Eigen::Matrix<float, 3, Eigen::Dynamic> from, to;
  gather(source, target, pairs, from, to);
  transform = solve(from, to, freedom);
}

} // namespace orvalign
