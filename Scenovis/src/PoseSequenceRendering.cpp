#include "PoseSequenceRendering.h"

#include "PolylineRendering.h"
#include "SceneRegistry.h"

#include <vtkPolyData.h>

namespace
{

void renderPoseSequence(VTKWidget* view, SceneRegistry* registry, const Scenovis::PoseList& poses)
{
  if (!view || poses.empty())
  {
    return;
  }
  addSceneObject(view, registry, buildPosePolyline(poses), toolPathRed, toolPathGreen,
                 toolPathBlue);
}

} // namespace

vtkSmartPointer<vtkPolyData> buildPosePolyline(const Scenovis::PoseList& poses)
{
  return buildOpenPolyline(static_cast<vtkIdType>(poses.size()),
                           [&poses](double* xyz)
                           {
                             for (const Eigen::Isometry3d& pose : poses)
                             {
                               const auto& t = pose.translation();
                               *xyz++ = t.x();
                               *xyz++ = t.y();
                               *xyz++ = t.z();
                             }
                           });
}

void Scenovis::renderGrindingSurfacing(const PoseList& poses)
{
  renderPoseSequence(view, registry, poses);
}

void Scenovis::renderSprayPainting(const PoseList& poses)
{
  renderPoseSequence(view, registry, poses);
}

void Scenovis::renderTireMachining(const PoseList& poses)
{
  renderPoseSequence(view, registry, poses);
}
