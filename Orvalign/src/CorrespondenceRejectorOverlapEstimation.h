#pragma once

// Trimmed ICP that estimates the overlap itself: each iteration keeps the closest fraction x of
// the pairs that minimises e(x) / x^lambda, where e(x) is the mean squared distance of that
// fraction (Chetverikov et al., "Robust Euclidean alignment of 3D point sets: the trimmed
// iterative closest point algorithm", 2005). A larger lambda favours keeping more pairs. PCL has
// the fixed-fraction rejector (CorrespondenceRejectorTrimmed) but no estimator.

#include <pcl/registration/correspondence_rejection.h>

namespace orvalign
{

class CorrespondenceRejectorOverlapEstimation : public pcl::registration::CorrespondenceRejector
{
public:
  using Ptr = std::shared_ptr<CorrespondenceRejectorOverlapEstimation>;

  CorrespondenceRejectorOverlapEstimation();

  /// The search interval of the fraction is [minimumOverlap, 1]; 0.4 by default.
  void setMinimumOverlap(double fraction) { minimumOverlap = fraction; }
  /// lambda of the objective; 2 by default.
  void setExponent(double lambda) { exponent = lambda; }

  /// The fraction kept by the last rejection (1 before the first).
  double estimatedOverlap() const { return lastOverlap; }

  /// Keeps the n closest pairs, n / original.size() being the best fraction, in their input
  /// order; among equal distances the earlier pair ranks first. `remaining` may be `original`.
  void getRemainingCorrespondences(const pcl::Correspondences& original,
                                   pcl::Correspondences& remaining) override;

protected:
  void applyRejection(pcl::Correspondences& correspondences) override
  {
    getRemainingCorrespondences(*input_correspondences_, correspondences);
  }

private:
  double minimumOverlap = 0.4;
  double exponent = 2.0;
  double lastOverlap = 1.0;
};

} // namespace orvalign
