#pragma once
// Open cyan paths drawn straight into the view: point lists and spray paths.

#include <QVector3D>
#include <vtkSmartPointer.h>

#include <functional>
#include <vector>

class vtkActor2D;
class vtkCellArray;
class vtkPolyData;
class vtkUnstructuredGrid;

/// One poly-line cell visiting points 0 to count - 1 in order, open at the end.
vtkSmartPointer<vtkCellArray> buildOpenPolylineCell(vtkIdType count);

/// A poly data of `count` double points and one open poly line through them in order, its only
/// cell. `writeXyz` fills the 3 * count coordinates in place.
vtkSmartPointer<vtkPolyData> buildOpenPolyline(vtkIdType count,
                                               const std::function<void(double* xyz)>& writeXyz);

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
