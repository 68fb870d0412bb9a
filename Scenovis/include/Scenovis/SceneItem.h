#pragma once

#include <QString>

#include <array>

namespace scenovis
{

/// The kind of drawing an item of a view is, named after the call that drew it.
enum class ItemKind
{
  Mesh,         ///< one part of openVtkFile() or setVtkMesh()
  PoseSequence, ///< renderGrindingSurfacing(), renderSprayPainting(), renderTireMachining()
  Trajectory,   ///< renderContourTrajectory(), renderZigzagTrajectory()
  Polyline,     ///< renderPolyline(), with its index labels when asked for
  SprayPath,    ///< renderSprayPath(): the triads and the line through them
  Axes,         ///< addAxis()
  PointCloud,   ///< renderPointCloud()
  ToolPath      ///< setToolPath(): the path line; its trail and tool marker go with it
};

/// An axis-aligned box in host units. \c valid is false when there is nothing with a finite
/// extent in it; \c min and \c max are then zero and mean nothing.
struct Bounds
{
  std::array<double, 3> min{{0.0, 0.0, 0.0}};
  std::array<double, 3> max{{0.0, 0.0, 0.0}};
  bool valid = false;
};

/// What Scenovis::items() tells about one drawing of the view.
struct Item
{
  /// The drawing's handle, unique in the process: no two viewers ever give out the same id.
  int id = 0;
  ItemKind kind = ItemKind::Mesh;
  /// A short English name for a host's list, e.g. "mesh part.off" or "grinding path".
  QString name;
  /// The extent of the data it was drawn from, visible or not; not valid when no coordinate of
  /// it is finite, or it has no points.
  Bounds bounds;
  /// True when it is on the screen: not hidden by setVisible(), and not taken off the screen by
  /// clearVtkView() (a scene object stays listed after a clear until the next load or remove()).
  bool visible = false;
};

} // namespace scenovis
