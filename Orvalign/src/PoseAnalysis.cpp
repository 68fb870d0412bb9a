#include "PoseAnalysis.h"

#include <Eigen/Eigenvalues>
#include <Eigen/QR>

#include <cmath>
#include <limits>

namespace orvalign
{

LocalShape localShape(const Eigen::Vector3d& at, const std::vector<Eigen::Vector3d>& neighbours)
{
  LocalShape shape;
  shape.rows = 3;
  if (neighbours.size() < 2)
  {
    return shape;
  }
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (const Eigen::Vector3d& p : neighbours)
  {
    mean += p;
  }
  mean /= double(neighbours.size());
  Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
  for (const Eigen::Vector3d& p : neighbours)
  {
    scatter += (p - mean) * (p - mean).transpose();
  }
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(scatter);
  const Eigen::Vector3d& values = eigen.eigenvalues(); // ascending
  // Float coordinates resolve about 1e-7 of their magnitude: a spread below that is one point,
  // and a second axis that small beside the first is a line.
  const double resolution = 1e-7 * (mean.norm() + std::sqrt(values(2)));
  if (!(values(2) > resolution * resolution * double(neighbours.size())))
  {
    return shape;
  }
  shape.directions = eigen.eigenvectors();
  shape.rows = values(1) <= 1e-8 * values(2) ? 2 : 1;
  if (shape.rows == 2 || neighbours.size() < 10)
  {
    return shape;
  }
  // The plane of the neighbours tilts where they lie to one side of a curved surface (at a
  // scan's border): a quadric height field over it, h = a u^2 + b uv + c v^2 + d u + e v + f,
  // has the surface's own slope at the point.
  const Eigen::Vector3d n = eigen.eigenvectors().col(0), e1 = eigen.eigenvectors().col(1),
                        e2 = eigen.eigenvectors().col(2);
  const double size = std::sqrt(values(2) / double(neighbours.size()));
  Eigen::Matrix<double, 6, 6> normal = Eigen::Matrix<double, 6, 6>::Zero();
  Eigen::Matrix<double, 6, 1> rhs = Eigen::Matrix<double, 6, 1>::Zero();
  for (const Eigen::Vector3d& p : neighbours)
  {
    const Eigen::Vector3d d = (p - at) / size;
    const double u = d.dot(e2), v = d.dot(e1), h = d.dot(n);
    Eigen::Matrix<double, 6, 1> row;
    row << u * u, u * v, v * v, u, v, 1;
    normal += row * row.transpose();
    rhs += row * h;
  }
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> fit(normal);
  if (fit.info() != Eigen::Success || !(fit.eigenvalues()(0) > 1e-9 * fit.eigenvalues()(5)))
  {
    return shape;
  }
  const Eigen::Matrix<double, 6, 1> c =
      fit.eigenvectors() * (fit.eigenvectors().transpose() * rhs).cwiseQuotient(fit.eigenvalues());
  const Eigen::Vector3d slope = (n - c(3) * e2 - c(4) * e1).normalized();
  if (slope.allFinite())
  {
    shape.directions.col(0) = slope;
  }
  return shape;
}

namespace
{

/// Orthonormal columns spanning those of `m` (m has full column rank).
Eigen::MatrixXd orthonormalColumns(const Eigen::MatrixXd& m)
{
  const Eigen::HouseholderQR<Eigen::MatrixXd> qr(m);
  return qr.householderQ() * Eigen::MatrixXd::Identity(m.rows(), m.cols());
}

} // namespace

PoseAnalysis analysePose(const std::vector<PosePair>& pairs, const Freedom& freedom,
                         double threshold)
{
  PoseAnalysis out;
  for (const PosePair& p : pairs)
  {
    out.centre += p.source;
  }
  if (!pairs.empty())
  {
    out.centre /= double(pairs.size());
  }
  const MotionBasis allowed = allowedMotions(freedom, out.centre);

  Matrix6d normal = Matrix6d::Zero();
  Vector6d gradient = Vector6d::Zero();
  double squares = 0;
  std::size_t rows = 0;
  double gyration = 0;
  for (const PosePair& p : pairs)
  {
    const Eigen::Vector3d arm = p.source - out.centre;
    gyration += arm.squaredNorm();
    for (int k = 0; k < p.shape.rows; ++k)
    {
      const Eigen::Vector3d n = p.shape.directions.col(k);
      Vector6d row;
      row << arm.cross(n), n;
      normal.selfadjointView<Eigen::Lower>().rankUpdate(row);
      const double r = n.dot(p.source - p.target);
      squares += r * r;
      gradient -= row * r;
      ++rows;
    }
  }
  normal.triangularView<Eigen::StrictlyUpper>() = normal.transpose();
  out.scale = pairs.empty() || !(gyration > 0) ? 1.0 : std::sqrt(gyration / double(pairs.size()));

  // In balanced variables (turns as the slides of points at the scale) the eigenvalues compare
  // across units; the allowed motions in them, orthonormalised, are the coordinates of the
  // analysis.
  Vector6d balance;
  balance << Eigen::Vector3d::Constant(1 / out.scale), Eigen::Vector3d::Ones();
  const Eigen::MatrixXd allowedBalanced = balance.cwiseInverse().asDiagonal() * allowed;
  const Eigen::MatrixXd q = orthonormalColumns(allowedBalanced);
  const Eigen::MatrixXd restricted =
      q.transpose() * balance.asDiagonal() * normal * balance.asDiagonal() * q;
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(restricted);
  const Eigen::VectorXd& values = eigen.eigenvalues();
  const Eigen::Index m = values.size();
  const double largest = m ? values(m - 1) : 0;

  Eigen::Index freeCount = 0;
  while (freeCount < m && !(values(freeCount) > threshold * largest && largest > 0))
  {
    ++freeCount;
  }
  const std::size_t dof = std::size_t(m - freeCount);
  out.residualVariance = rows > dof ? squares / double(rows - dof) : 0;

  out.free = balance.asDiagonal() * q * eigen.eigenvectors().leftCols(freeCount);
  Eigen::MatrixXd inverse = Eigen::MatrixXd::Zero(m, m);
  for (Eigen::Index i = freeCount; i < m; ++i)
  {
    const Eigen::VectorXd v = eigen.eigenvectors().col(i);
    inverse += v * v.transpose() / values(i);
  }
  const Eigen::MatrixXd lift = balance.asDiagonal() * q;
  out.covariance = out.residualVariance * lift * inverse * lift.transpose();
  // The step the inliers alone would still take, in their own sigmas: delta^T H delta / s^2
  // over the constrained allowed motions. Point-to-point runs are judged by the same surface
  // fit: their own fixed point lies off it by the target's sampling.
  const Eigen::VectorXd step = inverse * (lift.transpose() * gradient);
  const double quadratic = step.dot(restricted * step);
  out.inlierStepSigmas = out.residualVariance > 0 ? std::sqrt(quadratic / out.residualVariance)
                                                  : (quadratic > 0 ? HUGE_VAL : 0.0);
  if (!std::isfinite(out.inlierStepSigmas))
  {
    out.inlierStepSigmas = std::numeric_limits<double>::max();
  }

  for (Eigen::Index c = 0; c < out.free.cols(); ++c)
  {
    const Vector6d f = out.free.col(c);
    const double size = f.head<3>().norm() * out.scale + f.tail<3>().norm();
    for (int i = 0; i < 6; ++i)
    {
      const double part = i < 3 ? std::abs(f(i)) * out.scale : std::abs(f(i));
      out.touchedByFree(i) = out.touchedByFree(i) || part > 1e-6 * size;
    }
  }
  return out;
}

} // namespace orvalign
