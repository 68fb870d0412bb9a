#pragma once
// Tool paths handed over as pose sequences, drawn as scene objects through the pose positions.

#include <Scenovis/Scenovis.h>
#include <vtkSmartPointer.h>

class vtkPolyData;

/// The scene-object colour of tool paths; trajectories are drawn in it too.
constexpr double toolPathRed = 0.0, toolPathGreen = 0.86, toolPathBlue = 0.86;

/// One open poly line through the pose translations, in pose order, with double points (the
/// positions are not narrowed). Orientations are not read.
vtkSmartPointer<vtkPolyData> buildPosePolyline(const Scenovis::PoseList& poses);
