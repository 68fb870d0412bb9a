#pragma once
// Tool paths handed over as pose sequences, drawn as scene objects through the pose positions.

#include <Scenovis/Scenovis.h>
#include <vtkSmartPointer.h>

class vtkPolyData;

namespace scenovis
{

class SceneRegistry;
class VTKWidget;

/// One open poly line through the pose translations, in pose order, with double points (the
/// positions are not narrowed). Orientations are not read.
vtkSmartPointer<vtkPolyData> buildPosePolyline(const Scenovis::PoseList& poses);

/// Adds the line of buildPosePolyline as a scene object of `view` in the tool-path colour, a
/// pose-sequence item named `name`, and fits the camera; returns its id. Nothing, and 0, for an
/// empty list.
int addPoseSequence(VTKWidget* view, SceneRegistry* registry, const Scenovis::PoseList& poses,
                    const QString& name = QStringLiteral("tool path"));

} // namespace scenovis
