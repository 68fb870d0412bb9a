#pragma once

// The rigid motions a registration may use (Options::freedom), as a basis of small motions
// (w, u): a turn by the rotation vector w about a centre c, then a slide by u. The estimates of
// every iteration and the analysis of the returned pose both work in it, so a locked motion is
// neither solved for nor reported as free.

#include <Orvalign/Registration.h>

#include <Eigen/Core>

#include <string>

namespace orvalign
{

using Vector6d = Eigen::Matrix<double, 6, 1>;
using Matrix6d = Eigen::Matrix<double, 6, 6>;
using MotionBasis = Eigen::Matrix<double, 6, Eigen::Dynamic>;

/// The reason a freedom is unusable (a zero or non-finite direction or point), or empty.
std::string checkFreedom(const Freedom& freedom);

/// The allowed motions about `centre`, one orthonormal-free column each: 6 for Kind::Full, 3
/// for Translation and Planar, 1 or 2 for Axis. A turn about an axis through p is, about the
/// centre, (a, a x (c - p)).
MotionBasis allowedMotions(const Freedom& freedom, const Eigen::Vector3d& centre);

/// The turn about `centre` by the rotation vector w, then the slide u, as a 4 x 4 transform:
/// x -> R(w) (x - c) + c + u, with R the exact rotation (not its first-order stand-in).
Eigen::Matrix4d motionMatrix(const Vector6d& motion, const Eigen::Vector3d& centre);

/// The exact motion of the allowed kind with coordinates `y` in allowedMotions(freedom,
/// centre): for Kind::Axis the turn about the axis through the given point (and the slide along
/// it), so that the axis stays where it is; otherwise motionMatrix of the combined columns.
Eigen::Matrix4d allowedMotionMatrix(const Freedom& freedom, const Eigen::VectorXd& y,
                                    const Eigen::Vector3d& centre);

} // namespace orvalign
