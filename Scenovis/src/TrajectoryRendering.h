#pragma once
// Planned trajectories of the planning library, drawn as scene objects through their points.

#include <tova_path_planning/TrajectoryInfo.h>
#include <vtkSmartPointer.h>

class SceneRegistry;
class VTKWidget;
class vtkPolyData;

namespace scenovis
{

/// One open poly line through the trajectory's path points, in order, with double points. Only
/// x, y and z of each path point are read.
vtkSmartPointer<vtkPolyData>
buildTrajectoryPolyline(const tova_path_planning::TrajectoryInfo& trajectory);

/// Adds the line of buildTrajectoryPolyline as a scene object of `view` in the tool-path colour
/// and fits the camera; nothing for a trajectory without path points.
void addTrajectory(VTKWidget* view, SceneRegistry* registry,
                   const tova_path_planning::TrajectoryInfo& trajectory);

} // namespace scenovis
