#pragma once

// The free motions of a pose analysis in words a machinist reads: slides named by their axes
// ("translation along x, y"), turns by their axis and, where it matters, a point on it
// ("rotation about the axis (0, 0, 1) through (5, 5, 0)").

#include "MotionSubspace.h"

#include <string>

namespace orvalign
{

/// Names the motions spanned by the columns of `free`, small motions (w, u) about `centre`;
/// `scale` is the length that balances turns against slides. Empty for no column.
std::string describeFreeMotions(const MotionBasis& free, const Eigen::Vector3d& centre,
                                double scale);

} // namespace orvalign
