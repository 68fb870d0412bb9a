#pragma once

// What the data say about a pose once the registration has ended: which allowed motions they
// cannot fix, and how uncertain the others are. Each inlier pair constrains the moved source
// point along the directions in which the target is not locally flat or straight: along the
// normal of a surface, across a line, in every direction at an isolated point. The 6 x 6
// point-to-plane normal matrix of those rows, with the residual variance, is the pose's
// covariance (Censi; Bonnabel et al.); its small eigenvalues are the free motions.

#include "MotionSubspace.h"

#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace orvalign
{

/// The target's shape around a point, from the principal axes of its neighbours.
struct LocalShape
{
  /// 1: a surface (the normal in directions.col(0)); 2: a line (the two directions across it);
  /// 3: an isolated point (all three axes).
  int rows = 0;
  Eigen::Matrix3d directions = Eigen::Matrix3d::Identity();
};

/// The shape of the target around its point `at` from its `neighbours` (at least one point;
/// a single point or copies of one are an isolated point). A surface's normal is the slope at
/// `at` of a quadric fitted over the neighbours' plane, not that plane's own normal.
LocalShape localShape(const Eigen::Vector3d& at, const std::vector<Eigen::Vector3d>& neighbours);

/// One inlier pair at the returned pose.
struct PosePair
{
  Eigen::Vector3d source; ///< moved by the pose
  Eigen::Vector3d target;
  LocalShape shape; ///< of the target around `target`
};

struct PoseAnalysis
{
  Eigen::Vector3d centre = Eigen::Vector3d::Zero(); ///< the moved source points' centroid
  /// The allowed motions the pairs do not fix, as (w, u) about the centre, one per column.
  MotionBasis free;
  /// Of (w, u) about the centre: sigma^2 times the pseudo-inverse of the normal matrix on the
  /// constrained allowed motions.
  Matrix6d covariance = Matrix6d::Zero();
  double residualVariance = 0;
  /// The length, in its own sigmas (Mahalanobis), of the step that the inlier pairs alone
  /// would still take from the pose: small at their least-squares pose, large where pairs the
  /// verdict counts as outliers pulled the registration away from it.
  double inlierStepSigmas = 0;
  /// Whether a turn or slide along each axis (rx, ry, rz, tx, ty, tz) has a free component.
  Eigen::Matrix<bool, 6, 1> touchedByFree = Eigen::Matrix<bool, 6, 1>::Constant(false);
  /// The length that balances turns against slides (the pairs' radius of gyration).
  double scale = 1;
};

/// Analyses the pairs; `threshold` is Options::degeneracyThreshold. No pair: every allowed
/// motion is free.
PoseAnalysis analysePose(const std::vector<PosePair>& pairs, const Freedom& freedom,
                         double threshold);

} // namespace orvalign
