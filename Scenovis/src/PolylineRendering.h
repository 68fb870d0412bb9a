#pragma once
// Open cyan paths drawn straight into the view: point lists and spray paths.

#include <QString>
#include <QVector3D>
#include <vtkSmartPointer.h>

#include <vector>

class vtkActor;
class vtkActor2D;
class vtkUnstructuredGrid;

namespace scenovis
{

class VTKWidget;

/// The points (as floats) and one open poly-line cell through them, in list order.
vtkSmartPointer<vtkUnstructuredGrid> buildPolylineGrid(const std::vector<QVector3D>& points);

/// The most points whose every index label renderPolyline draws. Each label of
/// vtkLabeledDataMapper is its own text drawing in every frame; above this count they take more
/// than the line's own frame time again (measured in bench/paths), so larger paths show only
/// the labels that fit.
constexpr vtkIdType allIndexLabelsLimit = 50;

/// A label with its index at every point of the grid (vtkLabeledDataMapper in its default mode).
vtkSmartPointer<vtkActor2D> buildAllIndexLabels(vtkUnstructuredGrid* grid);

/// Index labels of the grid's finite points, placed anew in each frame so that none overlaps
/// another (vtkPointSetToLabelHierarchy into vtkLabelPlacementMapper): zooming in shows more of
/// them. Same font as buildAllIndexLabels.
vtkSmartPointer<vtkActor2D> buildPlacedIndexLabels(vtkUnstructuredGrid* grid);

/// Adds the points, in order, as one open cyan line 3 pixels wide, with their index labels when
/// `showPointIds` (all of them up to allIndexLabelsLimit points, else the placed ones), as a
/// polyline item; returns its id. Nothing, and 0, for an empty list; the camera does not move.
int drawPolyline(VTKWidget* view, const std::vector<QVector3D>& points, bool showPointIds);

/// The same line without labels, coloured by `values` (one per point, checked by the caller)
/// with its scalar bar titled `title`; 0 and nothing for an empty list.
int drawValuePolyline(VTKWidget* view, const std::vector<QVector3D>& points,
                      const std::vector<float>& values, const QString& title);

/// Adds the cyan line through the translations (elements 3, 7 and 11) of the non-null poses,
/// in list order, and returns its actor; nothing and null when no pose is left. The camera does
/// not move.
vtkSmartPointer<vtkActor> drawPosePositionLine(VTKWidget* view, const std::vector<double*>& poses);

} // namespace scenovis
