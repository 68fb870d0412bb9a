#pragma once

// PCL's linear least-squares point-to-plane estimate, solved so that it cannot turn singular.
// PCL inverts the 6 x 6 normal equations outright: pairs on one plane leave three motions (two
// slides along it, the turn about its normal) undetermined, the inverse fills the transform
// with NaN, and the moved source aborts PCL's k-d tree. Here the equations are decomposed first
// (eigenvalues, rotation and translation columns balanced); motions the pairs do not determine
// get no update, the minimum-norm solution, instead of an invented slide. Under a restricted
// Freedom the same equations are solved within the allowed motions only, and the step is the
// exact motion of that kind (a turn about the given axis itself, not a first-order stand-in).

#include "MotionSubspace.h"

#include <pcl/point_types.h>
#include <pcl/registration/transformation_estimation_point_to_plane_lls.h>

#include <vector>

namespace orvalign
{

class PointToPlaneEstimation
    : public pcl::registration::TransformationEstimationPointToPlaneLLS<pcl::PointNormal,
                                                                        pcl::PointNormal, float>
{
public:
  using Point = pcl::PointNormal;
  using Cloud = pcl::PointCloud<Point>;
  using typename TransformationEstimationPointToPlaneLLS::Matrix4;

  PointToPlaneEstimation() = default;
  explicit PointToPlaneEstimation(const Freedom& freedom) : freedom(freedom) {}
  /// With a robust kernel: the pairs overload weighs each pair by `kernel` of its residual
  /// n . (s - t) at scale `scale` (Options::robustKernel); the overloads without pairs and
  /// RobustKernel::None weigh every pair 1.
  PointToPlaneEstimation(const Freedom& freedom, RobustKernel kernel, double scale)
      : freedom(freedom), kernel(kernel), scale(scale)
  {
  }

  /// The weight `kernel` gives a residual `r` at `scale`.
  static double weight(RobustKernel kernel, double scale, double r);

  /// Directions whose eigenvalue falls below this fraction of the largest are undetermined:
  /// their singular value is within 1e-5 of the largest, about what float coordinates and float
  /// normals resolve, so an update along them would be rounding noise amplified.
  static constexpr double relativeEigenvalueFloor = 1e-10;

  void estimateRigidTransformation(const Cloud& source, const Cloud& target,
                                   Matrix4& transform) const override;
  void estimateRigidTransformation(const Cloud& source, const pcl::Indices& sourceIndices,
                                   const Cloud& target, Matrix4& transform) const override;
  void estimateRigidTransformation(const Cloud& source, const pcl::Indices& sourceIndices,
                                   const Cloud& target, const pcl::Indices& targetIndices,
                                   Matrix4& transform) const override;
  void estimateRigidTransformation(const Cloud& source, const Cloud& target,
                                   const pcl::Correspondences& pairs,
                                   Matrix4& transform) const override;

  /// Of the six rigid motions (three turns, three slides), how many the pairs of the last
  /// estimate left undetermined: 0 for pairs that fix the pose, 3 for a plane, 6 for no pair.
  int unconstrainedMotions() const { return unconstrained; }

private:
  /// `weights`: per pair in the iterators' order, or null for 1 each.
  void estimate(pcl::ConstCloudIterator<Point>& source, pcl::ConstCloudIterator<Point>& target,
                Matrix4& transform, const std::vector<double>* weights = nullptr) const;

  Freedom freedom;
  RobustKernel kernel = RobustKernel::None;
  double scale = 1;
  mutable int unconstrained = 0;
};

} // namespace orvalign
