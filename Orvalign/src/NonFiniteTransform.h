#pragma once

// The guard between an iteration's estimate and the clouds it moves: a transform with a NaN or
// an infinity must never move the source, since the next search would hand NaN coordinates to
// PCL's k-d tree, whose FLANN assertion aborts the process.

#include <Eigen/Core>

#include <stdexcept>

namespace orvalign
{

/// Thrown out of the ICP loop when a transform about to move the source is not finite; the
/// entry points turn it into their error result.
struct NonFiniteTransform : std::runtime_error
{
  NonFiniteTransform()
      : std::runtime_error("an iteration's transform estimate is not finite (the estimate "
                           "diverged)")
  {
  }
};

template <typename Derived> bool allFinite(const Eigen::MatrixBase<Derived>& m)
{
  // Written so that NaN fails as well: (x - x) is 0 only for finite x.
  return ((m - m).array() == 0).all();
}

} // namespace orvalign
