#include "PointToPlaneEstimation.h"

#include "NonFiniteTransform.h"

#include <pcl/cloud_iterator.h>

#include <Eigen/Eigenvalues>
#include <Eigen/LU>

#include <cmath>

namespace orvalign
{

namespace
{

/// The minimum-norm solution of the normal equations restricted to the allowed motions, with
/// no update along the directions they leave undetermined (Jacobi-balanced, so the rank test
/// holds in any unit). Returns the coordinates in `basis` and counts the undetermined ones.
Eigen::VectorXd restrictedSolve(const Matrix6d& normal, const Vector6d& rhs,
                                const MotionBasis& basis, double floorFraction, int& undetermined)
{
  const Eigen::MatrixXd h = basis.transpose() * normal * basis;
  const Eigen::VectorXd g = basis.transpose() * rhs;
  Eigen::VectorXd balance = h.diagonal();
  for (Eigen::Index i = 0; i < balance.size(); ++i)
  {
    balance(i) = balance(i) > 0 ? 1 / std::sqrt(balance(i)) : 1.0;
  }
  const Eigen::MatrixXd balanced = balance.asDiagonal() * h * balance.asDiagonal();
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(balanced);
  if (eigen.info() != Eigen::Success)
  {
    throw NonFiniteTransform();
  }
  const Eigen::VectorXd& values = eigen.eigenvalues();
  const Eigen::Index m = values.size();
  const double floor = values(m - 1) * floorFraction;
  undetermined = 0;
  Eigen::VectorXd z = Eigen::VectorXd::Zero(m);
  const Eigen::VectorXd b = balance.cwiseProduct(g);
  for (Eigen::Index i = 0; i < m; ++i)
  {
    if (!(values(i) > floor) || !(values(m - 1) > 0))
    {
      ++undetermined;
      continue;
    }
    const auto v = eigen.eigenvectors().col(i);
    z += v * (v.dot(b) / values(i));
  }
  return balance.cwiseProduct(z);
}

} // namespace

void PointToPlaneEstimation::estimateRigidTransformation(const Cloud& source, const Cloud& target,
                                                         Matrix4& transform) const
{
  if (source.size() != target.size())
  {
    throw std::invalid_argument("point-to-plane estimate: the clouds differ in size");
  }
  pcl::ConstCloudIterator<Point> s(source), t(target);
  estimate(s, t, transform);
}

void PointToPlaneEstimation::estimateRigidTransformation(const Cloud& source,
                                                         const pcl::Indices& sourceIndices,
                                                         const Cloud& target,
                                                         Matrix4& transform) const
{
  if (sourceIndices.size() != target.size())
  {
    throw std::invalid_argument("point-to-plane estimate: the clouds differ in size");
  }
  pcl::ConstCloudIterator<Point> s(source, sourceIndices), t(target);
  estimate(s, t, transform);
}

void PointToPlaneEstimation::estimateRigidTransformation(const Cloud& source,
                                                         const pcl::Indices& sourceIndices,
                                                         const Cloud& target,
                                                         const pcl::Indices& targetIndices,
                                                         Matrix4& transform) const
{
  if (sourceIndices.size() != targetIndices.size())
  {
    throw std::invalid_argument("point-to-plane estimate: the clouds differ in size");
  }
  pcl::ConstCloudIterator<Point> s(source, sourceIndices), t(target, targetIndices);
  estimate(s, t, transform);
}

double PointToPlaneEstimation::weight(RobustKernel kernel, double scale, double r)
{
  const double a = std::abs(r);
  switch (kernel)
  {
  case RobustKernel::None:
    return 1;
  case RobustKernel::Huber:
    return a <= scale ? 1 : scale / a;
  case RobustKernel::Tukey:
  {
    if (!(a < scale))
    {
      return 0;
    }
    const double q = 1 - (r / scale) * (r / scale);
    return q * q;
  }
  }
  return 1;
}

void PointToPlaneEstimation::estimateRigidTransformation(const Cloud& source, const Cloud& target,
                                                         const pcl::Correspondences& pairs,
                                                         Matrix4& transform) const
{
  pcl::ConstCloudIterator<Point> s(source, pairs, true), t(target, pairs, false);
  if (kernel == RobustKernel::None)
  {
    estimate(s, t, transform);
    return;
  }
  // The residuals of the pose the source has reached: PCL's ICP hands over the moved source.
  std::vector<double> weights(pairs.size());
  for (std::size_t k = 0; k < pairs.size(); ++k)
  {
    const Point& p = source[std::size_t(pairs[k].index_query)];
    const Point& q = target[std::size_t(pairs[k].index_match)];
    const double r = double(q.normal_x) * (double(p.x) - q.x) +
                     double(q.normal_y) * (double(p.y) - q.y) +
                     double(q.normal_z) * (double(p.z) - q.z);
    weights[k] = std::isfinite(r) ? weight(kernel, scale, r) : 0.0;
  }
  estimate(s, t, transform, &weights);
}

void PointToPlaneEstimation::estimate(pcl::ConstCloudIterator<Point>& source_it,
                                      pcl::ConstCloudIterator<Point>& target_it, Matrix4& transform,
                                      const std::vector<double>* weights) const
{
  // The normal equations exactly as PCL's TransformationEstimationPointToPlaneLLS sums them
  // (float products, double sums, the same order), so that well-posed pairs give its estimate.
  // Each term is multiplied by its pair's weight, exactly 1 without a kernel.
  Matrix6d ATA = Matrix6d::Zero();
  Vector6d ATb = Vector6d::Zero();
  Eigen::Vector3d sum = Eigen::Vector3d::Zero(); // of the paired source points
  std::size_t pairs = 0;
  double weightSum = 0;
  std::size_t k = 0; // the pair's place, for its weight
  for (; source_it.isValid() && target_it.isValid(); ++source_it, ++target_it, ++k)
  {
    const double w = weights ? (*weights)[k] : 1.0;
    if (!(w > 0) || !std::isfinite(source_it->x) || !std::isfinite(source_it->y) ||
        !std::isfinite(source_it->z) || !std::isfinite(target_it->x) ||
        !std::isfinite(target_it->y) || !std::isfinite(target_it->z) ||
        !std::isfinite(target_it->normal_x) || !std::isfinite(target_it->normal_y) ||
        !std::isfinite(target_it->normal_z))
    {
      continue;
    }
    const float& sx = source_it->x;
    const float& sy = source_it->y;
    const float& sz = source_it->z;
    const float& dx = target_it->x;
    const float& dy = target_it->y;
    const float& dz = target_it->z;
    const float& nx = target_it->normal[0];
    const float& ny = target_it->normal[1];
    const float& nz = target_it->normal[2];

    double a = nz * sy - ny * sz;
    double b = nx * sz - nz * sx;
    double c = ny * sx - nx * sy;

    ATA.coeffRef(0) += a * a * w;
    ATA.coeffRef(1) += a * b * w;
    ATA.coeffRef(2) += a * c * w;
    ATA.coeffRef(3) += a * nx * w;
    ATA.coeffRef(4) += a * ny * w;
    ATA.coeffRef(5) += a * nz * w;
    ATA.coeffRef(7) += b * b * w;
    ATA.coeffRef(8) += b * c * w;
    ATA.coeffRef(9) += b * nx * w;
    ATA.coeffRef(10) += b * ny * w;
    ATA.coeffRef(11) += b * nz * w;
    ATA.coeffRef(14) += c * c * w;
    ATA.coeffRef(15) += c * nx * w;
    ATA.coeffRef(16) += c * ny * w;
    ATA.coeffRef(17) += c * nz * w;
    ATA.coeffRef(21) += nx * nx * w;
    ATA.coeffRef(22) += nx * ny * w;
    ATA.coeffRef(23) += nx * nz * w;
    ATA.coeffRef(28) += ny * ny * w;
    ATA.coeffRef(29) += ny * nz * w;
    ATA.coeffRef(35) += nz * nz * w;

    double d = nx * dx + ny * dy + nz * dz - nx * sx - ny * sy - nz * sz;
    ATb.coeffRef(0) += a * d * w;
    ATb.coeffRef(1) += b * d * w;
    ATb.coeffRef(2) += c * d * w;
    ATb.coeffRef(3) += nx * d * w;
    ATb.coeffRef(4) += ny * d * w;
    ATb.coeffRef(5) += nz * d * w;
    sum += Eigen::Vector3d(sx, sy, sz) * w;
    weightSum += w;
    ++pairs;
  }
  ATA.coeffRef(6) = ATA.coeff(1);
  ATA.coeffRef(12) = ATA.coeff(2);
  ATA.coeffRef(13) = ATA.coeff(8);
  ATA.coeffRef(18) = ATA.coeff(3);
  ATA.coeffRef(19) = ATA.coeff(9);
  ATA.coeffRef(20) = ATA.coeff(15);
  ATA.coeffRef(24) = ATA.coeff(4);
  ATA.coeffRef(25) = ATA.coeff(10);
  ATA.coeffRef(26) = ATA.coeff(16);
  ATA.coeffRef(27) = ATA.coeff(22);
  ATA.coeffRef(30) = ATA.coeff(5);
  ATA.coeffRef(31) = ATA.coeff(11);
  ATA.coeffRef(32) = ATA.coeff(17);
  ATA.coeffRef(33) = ATA.coeff(23);
  ATA.coeffRef(34) = ATA.coeff(29);

  if (!allFinite(ATA) || !allFinite(ATb))
  {
    throw NonFiniteTransform();
  }
  if (pairs == 0 || !(ATA(3, 3) + ATA(4, 4) + ATA(5, 5) > 0))
  {
    // No pair with a usable normal: nothing is determined.
    unconstrained = 6;
    transform = Matrix4::Identity();
    return;
  }

  // PCL turns about the origin. A scan far from it would then pay for a tilt with a slide along
  // the plane; about the pairs' centroid c the turn moves the plane's points along its normal
  // only. The same equations in y = (w, u), x = (w, u + c x w), summed afresh: centring the
  // sums above would cancel their large terms and bury the rank in rounding.
  const Eigen::Vector3d c = sum / weightSum;
  Matrix6d centred = Matrix6d::Zero();
  Vector6d centredRhs = Vector6d::Zero();
  source_it.reset();
  target_it.reset();
  k = 0;
  for (; source_it.isValid() && target_it.isValid(); ++source_it, ++target_it, ++k)
  {
    const double w = weights ? (*weights)[k] : 1.0;
    const Eigen::Vector3d s(source_it->x, source_it->y, source_it->z);
    const Eigen::Vector3d t(target_it->x, target_it->y, target_it->z);
    const Eigen::Vector3d n(target_it->normal_x, target_it->normal_y, target_it->normal_z);
    if (!(w > 0) || !allFinite(s) || !allFinite(t) || !allFinite(n))
    {
      continue;
    }
    Vector6d row;
    row << (s - c).cross(n), n;
    centred.selfadjointView<Eigen::Lower>().rankUpdate(row, w);
    centredRhs += row * (n.dot(t - s) * w);
  }
  centred.triangularView<Eigen::StrictlyUpper>() = centred.transpose();
  if (freedom.kind != Freedom::Kind::Full)
  {
    int undetermined = 0;
    const Eigen::VectorXd y = restrictedSolve(centred, centredRhs, allowedMotions(freedom, c),
                                              relativeEigenvalueFloor, undetermined);
    unconstrained = undetermined;
    transform = allowedMotionMatrix(freedom, y, c).cast<float>();
    return;
  }
  // The turn columns carry a length (point x normal), the slide columns none: balanced to the
  // same scale, the rank test holds in any unit.
  const double turns = centred.trace() - centred.bottomRightCorner<3, 3>().trace();
  const double slides = centred.bottomRightCorner<3, 3>().trace();
  const double scale = turns > 0 ? std::sqrt(slides / turns) : 1.0;
  Vector6d balance;
  balance << scale, scale, scale, 1, 1, 1;
  const Matrix6d balanced = balance.asDiagonal() * centred * balance.asDiagonal();
  const Eigen::SelfAdjointEigenSolver<Matrix6d> eigen(balanced);
  if (eigen.info() != Eigen::Success)
  {
    throw NonFiniteTransform();
  }
  const Vector6d& values = eigen.eigenvalues(); // ascending
  const double floor = values(5) * relativeEigenvalueFloor;
  int undetermined = 0;
  while (undetermined < 6 && values(undetermined) <= floor)
  {
    ++undetermined;
  }
  unconstrained = undetermined;

  if (undetermined == 0)
  {
    // PCL's own solve, so that pairs that fix the pose give PCL's estimate bit for bit.
    const Vector6d x = static_cast<Vector6d>(ATA.inverse() * ATb);
    constructTransformationMatrix(x(0), x(1), x(2), x(3), x(4), x(5), transform);
    return;
  }
  // The minimum-norm solution in the balanced, centred variables: no update along the
  // directions the pairs leave undetermined.
  const Vector6d rhs = balance.cwiseProduct(centredRhs);
  Vector6d z = Vector6d::Zero();
  for (int i = undetermined; i < 6; ++i)
  {
    const auto v = eigen.eigenvectors().col(i);
    z += v * (v.dot(rhs) / values(i));
  }
  const Vector6d y = balance.cwiseProduct(z);
  // The turn about c itself, not its first-order stand-in: R (s - c) + c + u.
  constructTransformationMatrix(y(0), y(1), y(2), 0, 0, 0, transform);
  const Eigen::Vector3d r = transform.topLeftCorner<3, 3>().cast<double>() * c;
  transform.topRightCorner<3, 1>() = (y.tail<3>() + c - r).cast<float>();
}

} // namespace orvalign
