/*
 * Turns a display point into a world-space segment between the near and far clipping planes, cuts
 * it to the kept side of a section plane, and tests what remains against the locator of each
 * visible, shown and pickable record. The hit with the smallest parameter along that shared
 * segment wins. Locators are built on demand and stored in the records, so a pick can modify the
 * scene's records although it draws nothing.
 */
#include "ItemPicking.h"

#include "VTKWidget.h"

#include <vtkCamera.h>
#include <vtkDataArray.h>
#include <vtkFloatArray.h>
#include <vtkGenericCell.h>
#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPlane.h>
#include <vtkPointData.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRenderWindow.h>

#include <array>
#include <cmath>
#include <limits>

namespace scenovis
{

namespace
{

// Tells the host how to read Pick::element, which is a cell id for a mesh and a point id for the
// other pickable kinds.
PickElement elementOf(ItemKind kind)
{
  switch (kind)
  {
  case ItemKind::Mesh:
    return PickElement::Triangle;
  case ItemKind::PointCloud:
    return PickElement::Point;
  case ItemKind::Polyline:
  case ItemKind::Trajectory:
    return PickElement::PathPoint;
  case ItemKind::PoseSequence:
  case ItemKind::SprayPath:
  case ItemKind::ToolPath:
    return PickElement::PoseIndex;
  case ItemKind::Axes:
    break;
  }
  return PickElement::None;
}

// The time of the points alone, where there are some: new scalars on the same data set then leave
// the locator current, since they move no geometry.
vtkMTimeType pointsTime(vtkDataSet* data)
{
  auto* pointSet = vtkPointSet::SafeDownCast(data);
  return pointSet && pointSet->GetPoints() ? pointSet->GetPoints()->GetMTime() : data->GetMTime();
}

std::array<double, 3> worldAt(vtkRenderer* renderer, double x, double y, double z)
{
  renderer->SetDisplayPoint(x, y, z);
  renderer->DisplayToWorld();
  const double* w = renderer->GetWorldPoint();
  // World points come back homogeneous; a zero w is replaced by 1 so that the division stays
  // finite.
  const double h = w[3] != 0.0 ? w[3] : 1.0;
  return {w[0] / h, w[1] / h, w[2] / h};
}

/// The part [t0, t1] of the segment a + t (b - a) where the plane's function is >= 0; false when
/// there is none.
bool keptPart(vtkPlane* keep, const double a[3], const double b[3], double& t0, double& t1)
{
  t0 = 0.0;
  t1 = 1.0;
  if (!keep)
  {
    return true;
  }
  const double da = keep->EvaluateFunction(const_cast<double*>(a));
  const double db = keep->EvaluateFunction(const_cast<double*>(b));
  if (da < 0.0 && db < 0.0)
  {
    return false;
  }
  // The function is linear along the segment, so the crossing lies at da / (da - db). With da = -1
  // and db = 3 it is -1 / -4 = 0.25 and [0.25, 1] is kept; with da = 3 and db = -1 it is 0.75 and
  // [0, 0.75] is kept.
  if (da < 0.0)
  {
    t0 = da / (da - db);
  }
  else if (db < 0.0)
  {
    t1 = da / (da - db);
  }
  return t0 <= t1;
}

/// World length of one device pixel at the camera's focal point.
double worldPerPixel(vtkRenderer* renderer)
{
  vtkCamera* camera = renderer->GetActiveCamera();
  const int* size = renderer->GetSize();
  const double height = size[1] > 0 ? size[1] : 1.0;
  // The parallel scale is half the view's height in world units; in perspective the half height is
  // distance * tan(angle / 2). At distance 100, angle 90 degrees and 1000 pixels, the span is 200
  // and a pixel is 0.2 long.
  const double span = camera->GetParallelProjection()
                          ? 2.0 * camera->GetParallelScale()
                          : 2.0 * camera->GetDistance() *
                                std::tan(vtkMath::RadiansFromDegrees(camera->GetViewAngle()) / 2.0);
  return span / height;
}

// NaN stands for a missing array or a point id outside it, so a caller needs no check of its own.
float valueAt(const ItemRecord& record, vtkIdType point)
{
  auto* values = record.data->GetPointData()->GetArray("values");
  return values && point >= 0 && point < values->GetNumberOfTuples()
             ? static_cast<float>(values->GetComponent(point, 0))
             : std::numeric_limits<float>::quiet_NaN();
}

} // namespace

bool pickable(const ItemRecord& record)
{
  // A mesh is picked by its cells, so points without cells are not enough for it.
  return record.kind != ItemKind::Axes && record.data && record.data->GetNumberOfPoints() > 0 &&
         (record.kind != ItemKind::Mesh || record.data->GetNumberOfCells() > 0);
}

void buildPickIndex(ItemRecord& record)
{
  if (!pickable(record))
  {
    return;
  }
  if (!record.pickIndex)
  {
    record.pickIndex = std::make_shared<PickIndex>();
  }
  PickIndex& index = *record.pickIndex;
  const vtkMTimeType now = pointsTime(record.data);
  // builtAt holds the points' time and not the moment of the build, so equal times mean that the
  // locator is current.
  if ((index.cells || index.points) && index.builtAt >= now)
  {
    return;
  }
  if (record.kind == ItemKind::Mesh)
  {
    auto locator = vtkSmartPointer<vtkStaticCellLocator>::New();
    locator->SetDataSet(record.data);
    locator->BuildLocator();
    index.cells = locator;
  }
  else
  {
    auto locator = vtkSmartPointer<vtkStaticPointLocator>::New();
    locator->SetDataSet(record.data);
    locator->BuildLocator();
    index.points = locator;
  }
  index.builtAt = now;
}

Pick pickAtDisplay(VTKWidget* view, double x, double y, double pointTolerance, vtkPlane* keep)
{
  Pick best;
  vtkRenderer* renderer = view->getRenderer();
  const std::array<double, 3> near = worldAt(renderer, x, y, 0.0);
  const std::array<double, 3> far = worldAt(renderer, x, y, 1.0);
  double bestT = std::numeric_limits<double>::infinity();
  double t0 = 0.0;
  double t1 = 1.0;
  if (!keptPart(keep, near.data(), far.data(), t0, t1))
  {
    return best;
  }
  double a[3];
  double b[3];
  for (int i = 0; i < 3; ++i)
  {
    // Both ends are measured from the uncut near point, because t0 and t1 are parameters of the
    // whole segment.
    a[i] = near[i] + t0 * (far[i] - near[i]);
    b[i] = near[i] + t1 * (far[i] - near[i]);
  }
  // The locator wants a world distance, so the pixel tolerance is converted once, at the focal
  // point's depth.
  const double tolerance = pointTolerance * worldPerPixel(renderer);

  for (auto& [id, record] : view->scene().all())
  {
    if (!record.visible || !record.shown || !pickable(record))
    {
      continue;
    }
    // Must come before pickIndex is dereferenced below; for a pickable record it leaves a locator
    // in place.
    buildPickIndex(record);
    double t = 0.0;
    double hit[3];
    vtkIdType element = -1;
    float value = std::numeric_limits<float>::quiet_NaN();
    if (record.pickIndex->cells)
    {
      double pcoords[3];
      int subId = 0;
      vtkNew<vtkGenericCell> cell;
      if (!record.pickIndex->cells->IntersectWithLine(a, b, 0.0, t, hit, pcoords, subId, element,
                                                      cell))
      {
        continue;
      }
      // Cells that are not triangles keep the NaN value, as the weights below hold for three
      // corners.
      if (record.coloursByValue && cell->GetNumberOfPoints() == 3)
      {
        // A triangle's parametric coordinates (r, s) weigh its corners 1 - r - s, r and s.
        const double weights[3] = {1.0 - pcoords[0] - pcoords[1], pcoords[0], pcoords[1]};
        double blended = 0.0;
        for (int corner = 0; corner < 3; ++corner)
        {
          // With r = s = 0.25 and corner values 2, 4 and 6 the blend is 1 + 1 + 1.5 = 3.5. A NaN
          // corner makes the result NaN.
          blended += weights[corner] * valueAt(record, cell->GetPointId(corner));
        }
        value = static_cast<float>(blended);
      }
    }
    else
    {
      double onLine[3];
      // hit receives the data point itself and onLine its nearest place on the ray, so the pick
      // reports a real point of the item.
      if (!record.pickIndex->points->IntersectWithLine(a, b, tolerance, t, onLine, hit, element))
      {
        continue;
      }
      if (record.coloursByValue)
      {
        value = valueAt(record, element);
      }
    }
    // t runs along the same segment a to b for each item, so the values compare directly. On a tie
    // the record visited first stays.
    if (t < bestT)
    {
      bestT = t;
      best.item = id;
      best.kind = record.kind;
      best.point = QVector3D(float(hit[0]), float(hit[1]), float(hit[2]));
      best.elementKind = elementOf(record.kind);
      best.element = element;
      best.hasValue = record.coloursByValue;
      best.value = record.coloursByValue ? value : std::numeric_limits<float>::quiet_NaN();
    }
  }
  return best;
}

} // namespace scenovis
