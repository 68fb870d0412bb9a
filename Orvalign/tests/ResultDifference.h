#pragma once

// Field-by-field comparison of registration results, bit for bit, for tests that require a run
// to give exactly the result of another (a NaN equals a NaN of the same bits).

#include <Orvalign/Registration.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace orvalign::test
{

template <typename T> bool sameBitsOf(const T& a, const T& b)
{
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <typename T> bool sameBitsOf(const std::vector<T>& a, const std::vector<T>& b)
{
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

/// The name of the first field that differs, or empty.
inline std::string firstDifferent(std::initializer_list<std::pair<const char*, bool>> sameFields)
{
  for (const auto& [name, same] : sameFields)
  {
    if (!same)
    {
      return name;
    }
  }
  return {};
}

/// The first field of the pose and the run in which `a` differs from `b` (empty: none): what a
/// result keeps under Concern::Unassessed, when only the verdict is missing.
inline std::string registrationDifference(const Result& a, const Result& b)
{
  return firstDifferent({{"transform", sameBitsOf(a.transform, b.transform)},
                         {"stop", a.stop == b.stop},
                         {"criterion", a.criterion == b.criterion},
                         {"iterations", a.iterations == b.iterations},
                         {"rms", sameBitsOf(a.rms, b.rms)},
                         {"overlapUsed", sameBitsOf(a.overlapUsed, b.overlapUsed)},
                         {"sourcePoints", a.sourcePoints == b.sourcePoints},
                         {"targetPoints", a.targetPoints == b.targetPoints},
                         {"correspondences", a.correspondences == b.correspondences},
                         {"error", a.error == b.error},
                         {"warnings", a.warnings == b.warnings}});
}

/// The first field in which `a` differs from `b`, empty when none does. threadsUsed is left
/// out: it counts the threads that woke in time, which the result never depends on.
inline std::string resultDifference(const Result& a, const Result& b)
{
  if (std::string run = registrationDifference(a, b); !run.empty())
  {
    return run;
  }
  return firstDifferent({{"unconstrainedMotions", a.unconstrainedMotions == b.unconstrainedMotions},
                         {"freeMotions", a.freeMotions == b.freeMotions},
                         {"fitness", sameBitsOf(a.fitness, b.fitness)},
                         {"accepted", a.accepted == b.accepted},
                         {"concerns", a.concerns == b.concerns},
                         {"targetSpacing", sameBitsOf(a.targetSpacing, b.targetSpacing)},
                         {"inlierDistance", sameBitsOf(a.inlierDistance, b.inlierDistance)},
                         {"inlierStep", sameBitsOf(a.inlierStep, b.inlierStep)},
                         {"covariance", sameBitsOf(a.covariance, b.covariance)},
                         {"covarianceCentre", sameBitsOf(a.covarianceCentre, b.covarianceCentre)},
                         {"sigmaDegrees", sameBitsOf(a.sigmaDegrees, b.sigmaDegrees)},
                         {"sigmaTranslation", sameBitsOf(a.sigmaTranslation, b.sigmaTranslation)},
                         {"residuals", sameBitsOf(a.residuals, b.residuals)},
                         {"movedSource", sameBitsOf(a.movedSource, b.movedSource)}});
}

/// Empty when `a` is `b`, or `b` with only its verdict missing: Concern::Unassessed, which a
/// run reports when memory ran out after the registration, with the pose and the run intact.
/// Otherwise what differs.
inline std::string sameOrUnassessed(const Result& a, const Result& b)
{
  if (a.concerns == std::vector<Concern>{Concern::Unassessed} && b.concerns != a.concerns)
  {
    if (a.accepted)
    {
      return "an unassessed result is accepted";
    }
    const std::string differs = registrationDifference(a, b);
    return differs.empty() ? "" : "an unassessed result whose " + differs + " differs";
  }
  const std::string differs = resultDifference(a, b);
  return differs.empty() ? "" : "a result whose " + differs + " differs";
}

} // namespace orvalign::test
