#include "SceneRegistry.h"

#include "VTKWidget.h"

#include <algorithm>

SceneRegistry* SceneRegistry::instance()
{
  // Never destroyed: viewers and their actors may outlive any static destruction order.
  static SceneRegistry* registry = new SceneRegistry;
  return registry;
}

std::vector<vtkSmartPointer<vtkActor>> SceneRegistry::actorsOf(const VTKWidget* view) const
{
  std::vector<vtkSmartPointer<vtkActor>> actors;
  for (const SceneRecord& record : sceneActors)
  {
    if (record.view == view)
    {
      actors.push_back(record.actor);
    }
  }
  return actors;
}

void SceneRegistry::forget(const VTKWidget* view)
{
  sceneActors.erase(std::remove_if(sceneActors.begin(), sceneActors.end(),
                                   [view](const SceneRecord& record)
                                   { return record.view == view; }),
                    sceneActors.end());
}

namespace scenovis
{

vtkSmartPointer<vtkActor> recordSceneObject(VTKWidget* view, SceneRegistry* registry,
                                            const vtkSmartPointer<vtkPolyData>& polyData,
                                            double red, double green, double blue)
{
  vtkSmartPointer<vtkActor> actor = view->addPolyData(polyData);
  view->setActorColor(actor, red, green, blue);
  registry->sceneActors.push_back({view, actor});
  return actor;
}

vtkSmartPointer<vtkActor> addSceneObject(VTKWidget* view, SceneRegistry* registry,
                                         const vtkSmartPointer<vtkPolyData>& polyData, double red,
                                         double green, double blue)
{
  vtkSmartPointer<vtkActor> actor = recordSceneObject(view, registry, polyData, red, green, blue);
  view->resetCamera();
  return actor;
}

void clearSceneObjects(VTKWidget* view, SceneRegistry* registry)
{
  view->removeActors(registry->actorsOf(view));
  registry->forget(view);
}

} // namespace scenovis
