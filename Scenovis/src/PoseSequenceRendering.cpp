#include "PoseSequenceRendering.h"

#include "PolylineRendering.h"
#include "SceneRegistry.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkPoints.h>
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
  const auto n = static_cast<vtkIdType>(poses.size());
  auto coordinates = vtkSmartPointer<vtkDoubleArray>::New();
  coordinates->SetNumberOfComponents(3);
  coordinates->SetNumberOfTuples(n);
  double* xyz = coordinates->GetPointer(0);
  for (const Eigen::Isometry3d& pose : poses)
  {
    const auto& t = pose.translation();
    *xyz++ = t.x();
    *xyz++ = t.y();
    *xyz++ = t.z();
  }
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetData(coordinates);

  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetLines(buildOpenPolylineCell(n));
  return polyData;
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
