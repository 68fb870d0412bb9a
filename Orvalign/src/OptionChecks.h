#pragma once

// The checks of Options that refuse a call before it runs, one place for every entry point that
// takes them, so that the same options get the same answer (and message) from each.

#include <Orvalign/Registration.h>

#include <string>

namespace orvalign
{

/// The reason the options every registration reads are unusable, or empty: threads,
/// maxCorrespondenceDistance, overlap, convergenceTolerance and initialGuess (finite, its R a
/// rotation within 1e-3). alignToSurface reads no more than these.
std::string checkRunOptions(const Options& options);

/// align's check: checkRunOptions, then the verdict's limits (minFitness, maxRms,
/// degeneracyThreshold, maxInlierStep) and the freedom.
std::string checkAlignOptions(const Options& options);

} // namespace orvalign
