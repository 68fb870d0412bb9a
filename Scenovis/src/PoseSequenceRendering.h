#pragma once
// Tool paths handed over as pose sequences, drawn as scene objects through the pose positions.

#include <Scenovis/Scenovis.h>
#include <vtkSmartPointer.h>

class SceneRegistry;
class VTKWidget;
class vtkPolyData;

namespace scenovis
{

/// One open poly line through the pose translations, in pose order, with double points (the
/// positions are not narrowed). Orientations are not read.
vtkSmartPointer<vtkPolyData> buildPosePolyline(const Scenovis::PoseList& poses);

/// Adds the line of buildPosePolyline as a scene object of `view` in the tool-path colour and
/// fits the camera; nothing for an empty list.
void addPoseSequence(VTKWidget* view, SceneRegistry* registry, const Scenovis::PoseList& poses);

} // namespace scenovis
