/*
 * Turns the path points of a planned trajectory into one open polyline and puts it into a view as
 * a scene object. The line is built first, then handed to addSceneObject, and the new item's id is
 * read back from the scene.
 */
#include "TrajectoryRendering.h"

#include "PolyDataPrimitives.h"
#include "SceneColours.h"
#include "SceneItems.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"

#include <vtkPolyData.h>

#include <cstddef>

namespace scenovis
{

namespace
{

// Holds for the bundled stand-in; checked here again for a host's own copy of the header.
using PathPoint = decltype(tova_path_planning::TrajectoryInfo::pathPoints)::value_type;
static_assert(sizeof(PathPoint) == 72 && alignof(PathPoint) == 8 && offsetof(PathPoint, x) == 0 &&
                  offsetof(PathPoint, y) == 8 && offsetof(PathPoint, z) == 16,
              "a path point is 72 bytes, 8-byte aligned, beginning with x, y, z as doubles");

} // namespace

vtkSmartPointer<vtkPolyData>
buildTrajectoryPolyline(const tova_path_planning::TrajectoryInfo& trajectory)
{
  const auto& records = trajectory.pathPoints;
  // The callback must write exactly three doubles per point counted here; both come from the same
  // vector, so they agree.
  return buildOpenPolyline(static_cast<vtkIdType>(records.size()),
                           [&records](double* xyz)
                           {
                             for (const auto& record : records)
                             {
                               *xyz++ = record.x;
                               *xyz++ = record.y;
                               *xyz++ = record.z;
                             }
                           });
}

int addTrajectory(VTKWidget* view, SceneRegistry* registry,
                  const tova_path_planning::TrajectoryInfo& trajectory, const QString& name)
{
  // Leaves before anything is added; going on to the end would give the caller an id for a line
  // without points.
  if (trajectory.pathPoints.empty())
  {
    return 0;
  }
  addSceneObject(view, registry, buildTrajectoryPolyline(trajectory), toolPathColour[0],
                 toolPathColour[1], toolPathColour[2], ItemKind::Trajectory, name);
  // Read straight after the add, before another item can become the last one.
  return view->scene().lastItem;
}

} // namespace scenovis
