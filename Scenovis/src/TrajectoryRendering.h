#pragma once
// Planned trajectories of the planning library, drawn as scene objects through their points.

#include <tova_path_planning/TrajectoryInfo.h>
#include <vtkSmartPointer.h>

class vtkPolyData;

/// One open poly line through the trajectory's path points, in order, with double points. Only
/// x, y and z of each path point are read.
vtkSmartPointer<vtkPolyData>
buildTrajectoryPolyline(const tova_path_planning::TrajectoryInfo& trajectory);
