/*
 * Turns a list of poses into one open line through their positions and puts that line into a view
 * as a scene object, with the camera fitted afterwards.
 */
#include "PoseSequenceRendering.h"

#include "PolyDataPrimitives.h"
#include "SceneColours.h"
#include "SceneItems.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"

#include <vtkPolyData.h>

namespace scenovis
{

vtkSmartPointer<vtkPolyData> buildPosePolyline(const Scenovis::PoseList& poses)
{
  // The point count is fixed before the callback runs, so the callback must write exactly three
  // doubles per pose: 4 poses fill 12 values.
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

int addPoseSequence(VTKWidget* view, SceneRegistry* registry, const Scenovis::PoseList& poses,
                    const QString& name)
{
  if (poses.empty())
  {
    return 0;
  }
  addSceneObject(view, registry, buildPosePolyline(poses), toolPathColour[0], toolPathColour[1],
                 toolPathColour[2], ItemKind::PoseSequence, name);
  // addSceneObject returns the actor, not the id, so the id is read from lastItem, which
  // ViewScene::add has just set.
  return view->scene().lastItem;
}

} // namespace scenovis
