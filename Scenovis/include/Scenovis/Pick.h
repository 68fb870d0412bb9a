#pragma once

#include <Scenovis/SceneItem.h>

#include <QMetaType>
#include <QVector3D>

#include <limits>

namespace scenovis
{

/// What an element index of a Pick counts.
enum class PickElement
{
  None,      ///< nothing was hit
  Triangle,  ///< a mesh part's triangle, 0-based among the triangles the part draws
  Point,     ///< a point of a cloud, in the order the host gave the points
  PathPoint, ///< a point of a polyline or trajectory, in path order
  PoseIndex  ///< a pose of a pose sequence, spray path or tool path, in pose order
};

/// What a click without drag on the view hit, as Scenovis::picked() reports it and
/// Scenovis::pickAt() returns it. A Pick is a plain value; copy it freely.
struct Pick
{
  /// The id of the item hit (see Scenovis::lastItem()); 0 when nothing was hit.
  int item = 0;
  ItemKind kind = ItemKind::Mesh;
  /// The point hit, in host units: on a mesh the point of the triangle under the pixel, on a
  /// cloud or path the data point itself (not the pixel's ray).
  QVector3D point;
  PickElement elementKind = PickElement::None;
  /// The index of the element hit, counted as elementKind says; -1 when nothing was hit.
  long long element = -1;
  /// True when the item is coloured by value (Scenovis::setValues() or a values overload): then
  /// \c value is the value at the element, on a triangle blended from its corners' values at the
  /// point hit. Otherwise \c value is NaN.
  bool hasValue = false;
  float value = std::numeric_limits<float>::quiet_NaN();
};

} // namespace scenovis

Q_DECLARE_METATYPE(scenovis::Pick)
