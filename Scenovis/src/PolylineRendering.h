#pragma once
// Open cyan paths drawn straight into the view: point lists and spray paths.

#include <QVector3D>
#include <vtkSmartPointer.h>

#include <vector>

class vtkCellArray;
class vtkUnstructuredGrid;

/// One poly-line cell visiting points 0 to count - 1 in order, open at the end.
vtkSmartPointer<vtkCellArray> buildOpenPolylineCell(vtkIdType count);

/// The points (as floats) and one open poly-line cell through them, in list order.
vtkSmartPointer<vtkUnstructuredGrid> buildPolylineGrid(const std::vector<QVector3D>& points);
