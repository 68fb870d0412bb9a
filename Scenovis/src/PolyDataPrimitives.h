#pragma once
// The pieces every drawing's poly data is made of: float point sets and open poly-line cells.

#include <QVector3D>
#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <functional>
#include <vector>

class vtkCellArray;
class vtkPoints;
class vtkPolyData;

namespace scenovis
{

/// One poly-line cell visiting points 0 to count - 1 in order, open at the end.
vtkSmartPointer<vtkCellArray> buildOpenPolylineCell(vtkIdType count);

/// A poly data of `count` double points and one open poly line through them in order, its only
/// cell. `writeXyz` fills the 3 * count coordinates in place.
vtkSmartPointer<vtkPolyData> buildOpenPolyline(vtkIdType count,
                                               const std::function<void(double* xyz)>& writeXyz);

/// The points as one float point set, in list order.
vtkSmartPointer<vtkPoints> buildFloatPoints(const std::vector<QVector3D>& points);

} // namespace scenovis
