#pragma once

// align's point-to-point estimate: PCL's SVD (Umeyama) wherever the pairs fix the rotation, so
// that default options give PCL's registration bit for bit, and exact closed forms elsewhere.
// Pairs on one line leave the turn about it undetermined and SVD picks one at random (its
// singular vectors); a single point leaves every turn. There the rotation is the smallest that
// brings the line onto its partner, or none. Under a restricted Freedom each step is the exact
// least-squares motion within it (slides: the mean offset; turns about a normal or an axis: the
// angle of the two-dimensional Procrustes problem across it).

#include "MotionSubspace.h"
#include "ParallelIcpSteps.h"

namespace orvalign
{

class PointToPointEstimation : public ParallelTransformationEstimationSVD<pcl::PointXYZ>
{
public:
  using Base = ParallelTransformationEstimationSVD<pcl::PointXYZ>;
  using Base::estimateRigidTransformation;
  using typename Base::Matrix4;

  /// `workers`: the ICP's, which copy the pairs into the estimate's matrices.
  PointToPointEstimation(std::shared_ptr<IcpWorkers> workers, const Freedom& freedom)
      : Base(std::move(workers)), freedom(freedom)
  {
  }

  void estimateRigidTransformation(const pcl::PointCloud<pcl::PointXYZ>& source,
                                   const pcl::PointCloud<pcl::PointXYZ>& target,
                                   const pcl::Correspondences& pairs,
                                   Matrix4& transform) const override;

  /// The exact least-squares motion taking the columns of `from` onto those of `to`, as the
  /// estimate computes it (exposed for the tests' reference).
  static Matrix4 solve(const Eigen::Matrix<float, 3, Eigen::Dynamic>& from,
                       const Eigen::Matrix<float, 3, Eigen::Dynamic>& to, const Freedom& freedom);

private:
  Freedom freedom;
};

} // namespace orvalign
