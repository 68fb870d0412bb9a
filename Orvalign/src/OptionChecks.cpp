/*
 * Validates options and answers with the message of the first check that fails, or an empty string
 * when all pass. checkAlignOptions runs checkRunOptions first and adds its own limits, so a shared
 * option gets the same message from both. Range tests are mostly negated, as in !(x > 0), because
 * a NaN fails every comparison and is thereby refused.
 */
#include "OptionChecks.h"

#include "MotionSubspace.h"

#include <Eigen/Core>
#include <Eigen/LU>

#include <cmath>

namespace orvalign
{
namespace
{

// How far the initial guess's R may be from a rotation (largest element of R^T R - I).
constexpr double guessTolerance = 1e-3;

std::string checkInitialGuess(const std::array<float, 12>& guess)
{
  // Must come before the rotation test, whose comparisons are false for NaN and would let it
  // through.
  for (float v : guess)
  {
    if (!std::isfinite(v))
    {
      return "initialGuess has a non-finite element";
    }
  }
  Eigen::Matrix3d r;
  for (int i = 0; i < 3; ++i)
  {
    for (int c = 0; c < 3; ++c)
    {
      // The guess is a row-major 3 x 4 matrix: r(1, 2) is guess[6]. Elements 3, 7 and 11, the
      // translation, are only checked for being finite.
      r(i, c) = guess[std::size_t(4 * i + c)];
    }
  }
  const double drift = (r.transpose() * r - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
  // A uniform scale of 1.001 drifts by about 0.002 and is refused. A mirror has no drift, so only
  // its determinant of -1 gives it away.
  if (drift > guessTolerance || r.determinant() <= 0)
  {
    return "initialGuess is not a rigid transform: its R is not a rotation";
  }
  return {};
}

} // namespace

std::string checkRunOptions(const Options& options)
{
  if (options.threads < 0)
  {
    return "threads must be 0 or more, got " + std::to_string(options.threads);
  }
  // Infinity passes.
  if (!(options.maxCorrespondenceDistance > 0))
  {
    return "maxCorrespondenceDistance must be positive, got " +
           std::to_string(options.maxCorrespondenceDistance);
  }
  if (!(options.overlap >= 0 && options.overlap <= 1))
  {
    return "overlap must be 0 (estimate) or in (0, 1], got " + std::to_string(options.overlap);
  }
  if (!(options.convergenceTolerance >= 0 && std::isfinite(options.convergenceTolerance)))
  {
    return "convergenceTolerance must be 0 or more, got " +
           std::to_string(options.convergenceTolerance);
  }
  return checkInitialGuess(options.initialGuess);
}

std::string checkAlignOptions(const Options& options)
{
  if (std::string run = checkRunOptions(options); !run.empty())
  {
    return run;
  }
  // With None, robustScale and pointToPlane are not looked at.
  if (options.robustKernel != RobustKernel::None)
  {
    if (options.robustKernel != RobustKernel::Huber && options.robustKernel != RobustKernel::Tukey)
    {
      return "robustKernel is not one of None, Huber, Tukey";
    }
    if (!options.pointToPlane)
    {
      return "robustKernel weighs point-to-plane residuals: it needs pointToPlane";
    }
    if (!(options.robustScale > 0 && std::isfinite(options.robustScale)))
    {
      return "robustScale must be positive and finite, got " + std::to_string(options.robustScale);
    }
  }
  if (!(options.minFitness >= 0 && options.minFitness <= 1))
  {
    return "minFitness must be in [0, 1], got " + std::to_string(options.minFitness);
  }
  if (!(options.maxRms > 0))
  {
    return "maxRms must be positive (or infinity), got " + std::to_string(options.maxRms);
  }
  // Both ends are excluded, unlike minFitness above.
  if (!(options.degeneracyThreshold > 0 && options.degeneracyThreshold < 1))
  {
    return "degeneracyThreshold must be in (0, 1), got " +
           std::to_string(options.degeneracyThreshold);
  }
  if (!(options.maxInlierStep > 0))
  {
    return "maxInlierStep must be positive (or infinity), got " +
           std::to_string(options.maxInlierStep);
  }
  return checkFreedom(options.freedom);
}

} // namespace orvalign
