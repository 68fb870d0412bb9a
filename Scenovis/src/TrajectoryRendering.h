#pragma once
// Planned trajectories of the planning library, drawn as scene objects through their points.

#include <QString>
#include <tova_path_planning/TrajectoryInfo.h>
#include <vtkSmartPointer.h>

class vtkPolyData;

namespace scenovis
{

class SceneRegistry;
class VTKWidget;

/// One open poly line through the trajectory's path points, in order, with double points. Only
/// x, y and z of each path point are read.
vtkSmartPointer<vtkPolyData>
buildTrajectoryPolyline(const tova_path_planning::TrajectoryInfo& trajectory);

/// Adds the line of buildTrajectoryPolyline as a scene object of `view` in the tool-path colour,
/// a trajectory item named `name`, and fits the camera; returns its id. Nothing, and 0, for a
/// trajectory without path points.
int addTrajectory(VTKWidget* view, SceneRegistry* registry,
                  const tova_path_planning::TrajectoryInfo& trajectory,
                  const QString& name = QStringLiteral("trajectory"));

} // namespace scenovis
