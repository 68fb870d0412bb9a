#pragma once

#include <array>

namespace scenovis
{

/// Where a view looks from and how it projects: what Scenovis::camera() returns and
/// Scenovis::setCamera() restores, e.g. to save a view the user turned with the mouse in a
/// session file and show the same picture when it is opened again. A plain value; copy it freely.
///
/// Coordinates are host units (millimetres by convention), in the scene's own frame. A camera
/// holds no reference to a view: one taken from a viewer may be set on another, whose picture is
/// then the same for the same scene and widget size.
///
/// The default value is the camera of a view that has never been drawn into, looking down the z
/// axis from (0, 0, 1) at the origin with y up, in perspective at 30 degrees.
struct Camera
{
  /// The eye: the point the view looks from.
  std::array<double, 3> position{{0.0, 0.0, 1.0}};
  /// The point the view looks at, which the mouse turns the camera about; it lies at the
  /// centre of the picture.
  std::array<double, 3> focalPoint{{0.0, 0.0, 0.0}};
  /// The direction that points up on screen, of unit length and perpendicular to the direction
  /// of view (setCamera() makes it so).
  std::array<double, 3> viewUp{{0.0, 1.0, 0.0}};
  /// True for a parallel (orthographic) projection, false for perspective.
  bool parallelProjection = false;
  /// Perspective only: the angle the view spans from the bottom to the top of the picture, in
  /// degrees, above 0 and below 180.
  double viewAngle = 30.0;
  /// Parallel projection only: half the height of the picture, in host units, above 0.
  double parallelScale = 1.0;
};

} // namespace scenovis
