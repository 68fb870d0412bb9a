#pragma once

// PCL's iterative closest point with a hook after every iteration, for progress, cancellation
// and the report of which convergence criterion ended the run. The loop itself stays PCL's, so
// with the same settings the iterations and pairs are exactly those of a bare PCL ICP.

#include "ParallelIcpSteps.h"

#include <pcl/registration/default_convergence_criteria.h>
#include <pcl/registration/icp.h>

#include <functional>

namespace orvalign
{

/// PCL's default convergence criteria, unchanged, plus:
/// - with exactFitConverges, a zero mean squared pair distance converges (absolute MSE): the
///   pose is then the exact answer, and on data far from the origin the float noise of the next
///   estimate would keep the 1e-12 absolute test from ever firing;
/// - `afterIteration` runs last in every iteration; returning false ends the run there.
/// With neither set, the criteria are PCL's own, decision for decision.
class ObservedConvergence : public pcl::registration::DefaultConvergenceCriteria<float>
{
public:
  using Base = pcl::registration::DefaultConvergenceCriteria<float>;

  ObservedConvergence(const int& iterations, const Matrix4& transform,
                      const pcl::Correspondences& correspondences)
      : Base(iterations, transform, correspondences)
  {
  }

  std::function<bool()> afterIteration;
  bool exactFitConverges = false;

  /// Whether afterIteration ended the run.
  bool stoppedByHook() const { return hookStopped; }

  bool hasConverged() override
  {
    const bool exact =
        exactFitConverges && !correspondences_.empty() && calculateMSE(correspondences_) == 0.0;
    bool done = Base::hasConverged();
    if (exact && (convergence_state_ == CONVERGENCE_CRITERIA_NOT_CONVERGED ||
                  convergence_state_ == CONVERGENCE_CRITERIA_ITERATIONS))
    {
      convergence_state_ = CONVERGENCE_CRITERIA_ABS_MSE;
      done = true;
    }
    if (afterIteration && !afterIteration())
    {
      hookStopped = true;
      // Any state but "not converged" ends PCL's loop; hookStopped tells the caller why.
      if (convergence_state_ == CONVERGENCE_CRITERIA_NOT_CONVERGED)
      {
        convergence_state_ = CONVERGENCE_CRITERIA_ITERATIONS;
      }
      done = true;
    }
    return done;
  }

private:
  bool hookStopped = false;
};

/// IterativeClosestPoint on one point type for both clouds with ObservedConvergence in place of
/// the default criteria, and read access to what the report needs. It owns the threads of its
/// per-point steps (ParallelTransformIcp); IcpSetup hands them to the search and the estimate.
template <typename PointT>
class ObservedIcp : public ParallelTransformIcp<pcl::IterativeClosestPoint<PointT, PointT, float>>
{
public:
  using Base = pcl::IterativeClosestPoint<PointT, PointT, float>;

  /// On up to `threads` threads, the caller's included.
  explicit ObservedIcp(unsigned threads = 1)
      : ParallelTransformIcp<pcl::IterativeClosestPoint<PointT, PointT, float>>(threads)
  {
    observed.reset(new ObservedConvergence(this->nr_iterations_, this->transformation_,
                                           *this->correspondences_));
    this->convergence_criteria_ = observed;
  }

  ObservedConvergence& convergence() { return *observed; }
  const ObservedConvergence& convergence() const { return *observed; }
  /// The pairs kept (after rejection) by the last iteration that ran.
  const pcl::Correspondences& keptPairs() const { return *this->correspondences_; }
  int iterationsDone() const { return this->nr_iterations_; }
  /// The transform reached so far; inside afterIteration, including that iteration's motion.
  const Eigen::Matrix4f& transformSoFar() const { return this->final_transformation_; }

private:
  std::shared_ptr<ObservedConvergence> observed;
};

} // namespace orvalign
