#include "PoseSequenceRendering.h"

#include "PolyDataPrimitives.h"
#include "SceneColours.h"
#include "SceneRegistry.h"

#include <vtkPolyData.h>

namespace scenovis
{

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

void addPoseSequence(VTKWidget* view, SceneRegistry* registry, const Scenovis::PoseList& poses)
{
  if (poses.empty())
  {
    return;
  }
  addSceneObject(view, registry, buildPosePolyline(poses), toolPathColour[0], toolPathColour[1],
                 toolPathColour[2]);
}

} // namespace scenovis
