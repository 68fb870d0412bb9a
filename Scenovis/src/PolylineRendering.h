#pragma once
// Open cyan paths drawn straight into the view: point lists and spray paths.

#include <QVector3D>
#include <vtkSmartPointer.h>

#include <functional>
#include <vector>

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
