#pragma once
// Point clouds drawn straight into the view, one actor per cloud, optionally coloured by a value
// per point through a colour map shown in the view's scalar bar.

#include "SceneColours.h"

#include <QString>
#include <QVector3D>
#include <vtkSmartPointer.h>

#include <vector>

class vtkActor;
class vtkPolyData;
class vtkScalarBarActor;

namespace scenovis
{

class VTKWidget;

struct ValueRange;

/// The size of a cloud's points on screen, in pixels at the widget's own resolution.
constexpr float pointCloudPointSize = 6.0f;

/// The points as floats, and the values as the float point scalars named "values" when there
/// are any (the caller has checked that there is one per point). No cells: the mapper draws
/// every point.
vtkSmartPointer<vtkPolyData> buildPointCloud(const std::vector<QVector3D>& points,
                                             const std::vector<float>& values);

/// The cloud's actor: fixed-size points, round where the driver allows, in the plain colour or,
/// when `range` is given, coloured by the point scalars through that range's map.
vtkSmartPointer<vtkActor> makePointCloudActor(const vtkSmartPointer<vtkPolyData>& cloud,
                                              const ValueRange* range);

/// The newest scalar bar of the view (of the item drawn last with values), which the view's
/// props list holds; null when it has none.
vtkScalarBarActor* findScalarBar(VTKWidget* view);

/// Adds the cloud to the view as an item: plain without values; with values, coloured through
/// `givenRange` or, when it is null, through the values' robust range, with the item's own
/// scalar bar titled `valueTitle` (cut to longestDrawnText characters, see drawnTextUtf8).
/// Nothing for an empty list. A value count other than the point count, or memory running out,
/// draws nothing and gives one qWarning; no exception leaves. Returns the item's id, 0 for none.
int drawPointCloud(VTKWidget* view, const std::vector<QVector3D>& points,
                   const std::vector<float>& values, const QString& valueTitle,
                   const ValueRange* givenRange);

} // namespace scenovis
