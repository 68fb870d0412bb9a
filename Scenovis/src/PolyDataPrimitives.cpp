/*
 * Builds VTK point sets and poly-line cells by filling their arrays directly rather than inserting
 * points one at a time. The open polyline combines a double point set, filled by the caller's
 * function, with a single cell over all its points.
 */
#include "PolyDataPrimitives.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <numeric>

namespace scenovis
{

vtkSmartPointer<vtkCellArray> buildOpenPolylineCell(vtkIdType count)
{
  auto offsets = vtkSmartPointer<vtkIdTypeArray>::New();
  // One cell needs two offsets, its start and its end in the connectivity: for a count of 3 the
  // offsets are 0, 3 and the connectivity is 0, 1, 2.
  offsets->SetNumberOfValues(2);
  offsets->SetValue(0, 0);
  offsets->SetValue(1, count);
  auto connectivity = vtkSmartPointer<vtkIdTypeArray>::New();
  connectivity->SetNumberOfValues(count);
  std::iota(connectivity->GetPointer(0), connectivity->GetPointer(0) + count, vtkIdType(0));

  auto cells = vtkSmartPointer<vtkCellArray>::New();
  cells->SetData(offsets, connectivity);
  return cells;
}

vtkSmartPointer<vtkPolyData> buildOpenPolyline(vtkIdType count,
                                               const std::function<void(double* xyz)>& writeXyz)
{
  auto coordinates = vtkSmartPointer<vtkDoubleArray>::New();
  coordinates->SetNumberOfComponents(3);
  coordinates->SetNumberOfTuples(count);
  // Called once, after the array has its full size; the callback must fill all 3 * count values,
  // since the new array is not initialised.
  writeXyz(coordinates->GetPointer(0));
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetData(coordinates);

  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetLines(buildOpenPolylineCell(count));
  return polyData;
}

vtkSmartPointer<vtkPoints> buildFloatPoints(const std::vector<QVector3D>& points)
{
  auto coordinates = vtkSmartPointer<vtkFloatArray>::New();
  // Set before the tuple count, which allocates three floats per point for the loop below to fill.
  coordinates->SetNumberOfComponents(3);
  coordinates->SetNumberOfTuples(static_cast<vtkIdType>(points.size()));
  float* xyz = coordinates->GetPointer(0);
  for (const QVector3D& p : points)
  {
    *xyz++ = p.x();
    *xyz++ = p.y();
    *xyz++ = p.z();
  }
  auto pointSet = vtkSmartPointer<vtkPoints>::New();
  pointSet->SetData(coordinates);
  return pointSet;
}

} // namespace scenovis
