#include "TrajectoryRendering.h"

#include "PolylineRendering.h"
#include "PoseSequenceRendering.h"
#include "SceneRegistry.h"
#include <Scenovis/Scenovis.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cstddef>

namespace
{

// Holds for the bundled stand-in; checked here again for a host's own copy of the header.
using PathPoint = decltype(tova_path_planning::TrajectoryInfo::pathPoints)::value_type;
static_assert(sizeof(PathPoint) == 72 && offsetof(PathPoint, x) == 0 &&
                  offsetof(PathPoint, y) == 8 && offsetof(PathPoint, z) == 16,
              "a path point is 72 bytes beginning with x, y, z as doubles");

void renderTrajectory(VTKWidget* view, SceneRegistry* registry,
                      const tova_path_planning::TrajectoryInfo& trajectory)
{
  if (!view || trajectory.pathPoints.empty())
  {
    return;
  }
  addSceneObject(view, registry, buildTrajectoryPolyline(trajectory), toolPathRed, toolPathGreen,
                 toolPathBlue);
}

} // namespace

vtkSmartPointer<vtkPolyData>
buildTrajectoryPolyline(const tova_path_planning::TrajectoryInfo& trajectory)
{
  const auto& records = trajectory.pathPoints;
  const auto n = static_cast<vtkIdType>(records.size());
  auto coordinates = vtkSmartPointer<vtkDoubleArray>::New();
  coordinates->SetNumberOfComponents(3);
  coordinates->SetNumberOfTuples(n);
  double* xyz = coordinates->GetPointer(0);
  for (const auto& record : records)
  {
    *xyz++ = record.x;
    *xyz++ = record.y;
    *xyz++ = record.z;
  }
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetData(coordinates);

  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetLines(buildOpenPolylineCell(n));
  return polyData;
}

void Scenovis::renderContourTrajectory(const tova_path_planning::TrajectoryInfo& trajectory)
{
  renderTrajectory(view, registry, trajectory);
}

void Scenovis::renderZigzagTrajectory(const tova_path_planning::TrajectoryInfo& trajectory)
{
  renderTrajectory(view, registry, trajectory);
}
