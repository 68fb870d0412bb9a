#include "PolylineRendering.h"

#include "AxisGlyphs.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <vtkActor.h>
#include <vtkActor2D.h>
#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkDataSetMapper.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkLabelPlacementMapper.h>
#include <vtkLabeledDataMapper.h>
#include <vtkNamedColors.h>
#include <vtkPointData.h>
#include <vtkPointSetToLabelHierarchy.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkQtLabelRenderStrategy.h>
#include <vtkTextProperty.h>
#include <vtkUnstructuredGrid.h>

#include <cmath>
#include <numeric>

namespace
{

/// The fixed look of every path line: cyan, slightly translucent, 3 pixels wide.
vtkSmartPointer<vtkActor> makePathActor(const vtkSmartPointer<vtkUnstructuredGrid>& grid)
{
  auto mapper = vtkSmartPointer<vtkDataSetMapper>::New();
  mapper->SetInputData(grid);
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);

  auto colours = vtkSmartPointer<vtkNamedColors>::New();
  vtkProperty* property = actor->GetProperty();
  property->EdgeVisibilityOn();
  property->SetLineWidth(3.0f);
  property->SetColor(colours->GetColor3d("cyan").GetData());
  property->SetOpacity(0.85);
  return actor;
}

} // namespace

vtkSmartPointer<vtkCellArray> buildOpenPolylineCell(vtkIdType count)
{
  auto offsets = vtkSmartPointer<vtkIdTypeArray>::New();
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
  writeXyz(coordinates->GetPointer(0));
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetData(coordinates);

  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetLines(buildOpenPolylineCell(count));
  return polyData;
}

vtkSmartPointer<vtkUnstructuredGrid> buildPolylineGrid(const std::vector<QVector3D>& points)
{
  const auto n = static_cast<vtkIdType>(points.size());
  auto coordinates = vtkSmartPointer<vtkFloatArray>::New();
  coordinates->SetNumberOfComponents(3);
  coordinates->SetNumberOfTuples(n);
  float* xyz = coordinates->GetPointer(0);
  for (const QVector3D& p : points)
  {
    *xyz++ = p.x();
    *xyz++ = p.y();
    *xyz++ = p.z();
  }
  auto pointSet = vtkSmartPointer<vtkPoints>::New();
  pointSet->SetData(coordinates);

  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  grid->SetPoints(pointSet);
  grid->SetCells(VTK_POLY_LINE, buildOpenPolylineCell(n));
  return grid;
}

vtkSmartPointer<vtkActor2D> buildAllIndexLabels(vtkUnstructuredGrid* grid)
{
  auto mapper = vtkSmartPointer<vtkLabeledDataMapper>::New();
  mapper->SetInputData(grid);
  auto labels = vtkSmartPointer<vtkActor2D>::New();
  labels->SetMapper(mapper);
  return labels;
}

vtkSmartPointer<vtkActor2D> buildPlacedIndexLabels(vtkUnstructuredGrid* grid)
{
  // The anchors are the finite points with their indices: a point at NaN or infinity has no
  // place on the screen, and would spoil the bounds the label hierarchy divides.
  vtkPoints* points = grid->GetPoints();
  const vtkIdType n = points->GetNumberOfPoints();
  auto anchorPoints = vtkSmartPointer<vtkPoints>::New();
  anchorPoints->SetDataTypeToFloat();
  anchorPoints->Allocate(n);
  auto ids = vtkSmartPointer<vtkIdTypeArray>::New();
  ids->SetName("PointIds");
  ids->Allocate(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))
    {
      anchorPoints->InsertNextPoint(p);
      ids->InsertNextValue(i);
    }
  }
  auto anchors = vtkSmartPointer<vtkPolyData>::New();
  anchors->SetPoints(anchorPoints);
  anchors->GetPointData()->AddArray(ids);

  auto hierarchy = vtkSmartPointer<vtkPointSetToLabelHierarchy>::New();
  hierarchy->SetInputData(anchors);
  hierarchy->SetLabelArrayName("PointIds");
  // The same font, size and style as the labels of small paths.
  auto look = vtkSmartPointer<vtkLabeledDataMapper>::New();
  hierarchy->GetTextProperty()->ShallowCopy(look->GetLabelTextProperty());

  auto mapper = vtkSmartPointer<vtkLabelPlacementMapper>::New();
  mapper->SetInputConnection(hierarchy->GetOutputPort());
  // Qt paints all labels of a frame into one image; VTK's default strategy draws every label
  // as a text texture of its own, which costs about as much per label as the labels of small
  // paths do.
  mapper->SetRenderStrategy(vtkSmartPointer<vtkQtLabelRenderStrategy>::New());
  auto labels = vtkSmartPointer<vtkActor2D>::New();
  labels->SetMapper(mapper);
  return labels;
}

void Scenovis::renderPolyline(const std::vector<QVector3D>& points, bool showPointIds)
{
  if (!view || points.empty())
  {
    return;
  }
  vtkSmartPointer<vtkUnstructuredGrid> grid = buildPolylineGrid(points);
  view->addViewProp(makePathActor(grid));

  if (showPointIds)
  {
    view->addViewProp(grid->GetNumberOfPoints() <= allIndexLabelsLimit
                          ? buildAllIndexLabels(grid)
                          : buildPlacedIndexLabels(grid));
  }
}

void Scenovis::renderSprayPath(const std::vector<double*>& poses)
{
  if (!view || poses.empty())
  {
    return;
  }
  // Null entries carry no pose: the triads skip them, and so does the line.
  std::vector<QVector3D> path;
  path.reserve(poses.size());
  for (const double* m : poses)
  {
    if (m)
    {
      path.emplace_back(static_cast<float>(m[3]), static_cast<float>(m[7]),
                        static_cast<float>(m[11]));
    }
  }

  drawPoseAxes(view, poses);
  if (!path.empty())
  {
    view->addViewProp(makePathActor(buildPolylineGrid(path)));
  }
}
