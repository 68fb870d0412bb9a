#include "PolylineRendering.h"

#include "ItemValues.h"
#include "PolyDataPrimitives.h"
#include "SceneColours.h"
#include "SceneItems.h"
#include "VTKWidget.h"

#include <vtkActor.h>
#include <vtkActor2D.h>
#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkDataSetMapper.h>
#include <vtkIdTypeArray.h>
#include <vtkLabelPlacementMapper.h>
#include <vtkLabeledDataMapper.h>
#include <vtkPointData.h>
#include <vtkPointSetToLabelHierarchy.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkQtLabelRenderStrategy.h>
#include <vtkTextProperty.h>
#include <vtkUnstructuredGrid.h>

#include <cmath>

namespace scenovis
{

namespace
{

/// The fixed look of every path line: polyline cyan, slightly translucent, 3 pixels wide.
vtkSmartPointer<vtkActor> makePathActor(const vtkSmartPointer<vtkUnstructuredGrid>& grid)
{
  auto mapper = vtkSmartPointer<vtkDataSetMapper>::New();
  mapper->SetInputData(grid);
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);

  vtkProperty* property = actor->GetProperty();
  property->EdgeVisibilityOn();
  property->SetLineWidth(3.0f);
  property->SetColor(polylineColour[0], polylineColour[1], polylineColour[2]);
  property->SetOpacity(0.85);
  return actor;
}

} // namespace

vtkSmartPointer<vtkUnstructuredGrid> buildPolylineGrid(const std::vector<QVector3D>& points)
{
  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  grid->SetPoints(buildFloatPoints(points));
  grid->SetCells(VTK_POLY_LINE, buildOpenPolylineCell(static_cast<vtkIdType>(points.size())));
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

int drawPolyline(VTKWidget* view, const std::vector<QVector3D>& points, bool showPointIds)
{
  if (points.empty())
  {
    return 0;
  }
  ItemRecord record;
  record.kind = ItemKind::Polyline;
  record.name = QStringLiteral("polyline");
  vtkSmartPointer<vtkUnstructuredGrid> grid = buildPolylineGrid(points);
  record.data = grid;
  record.actor = makePathActor(grid);
  record.props = {record.actor};
  view->addViewProp(record.actor);

  if (showPointIds)
  {
    vtkSmartPointer<vtkActor2D> labels = grid->GetNumberOfPoints() <= allIndexLabelsLimit
                                             ? buildAllIndexLabels(grid)
                                             : buildPlacedIndexLabels(grid);
    record.props.push_back(labels);
    view->addViewProp(labels);
  }
  return view->scene().add(std::move(record)).id;
}

int drawValuePolyline(VTKWidget* view, const std::vector<QVector3D>& points,
                      const std::vector<float>& values, const QString& title)
{
  const int id = drawPolyline(view, points, false);
  if (ItemRecord* record = view->scene().find(id))
  {
    record->name = QStringLiteral("polyline: %1").arg(title);
    setItemValues(view, *record, values, title, ColourMap());
  }
  return id;
}

vtkSmartPointer<vtkActor> drawPosePositionLine(VTKWidget* view, const std::vector<double*>& poses)
{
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
  if (path.empty())
  {
    return nullptr;
  }
  vtkSmartPointer<vtkActor> line = makePathActor(buildPolylineGrid(path));
  view->addViewProp(line);
  return line;
}

} // namespace scenovis
