#include "SceneRegistry.h"

#include "VTKWidget.h"

SceneRegistry* SceneRegistry::instance()
{
  // Never destroyed: viewers and their actors may outlive any static destruction order.
  static SceneRegistry* registry = new SceneRegistry;
  return registry;
}

vtkSmartPointer<vtkActor> addSceneObject(VTKWidget* view, SceneRegistry* registry,
                                         const vtkSmartPointer<vtkPolyData>& polyData, double red,
                                         double green, double blue)
{
  vtkSmartPointer<vtkActor> actor = view->addPolyData(polyData);
  view->setActorColor(actor, red, green, blue);
  registry->sceneActors.push_back(actor);
  view->resetCamera();
  return actor;
}

void clearSceneObjects(VTKWidget* view, SceneRegistry* registry)
{
  for (const auto& actor : registry->sceneActors)
  {
    view->removeActor(actor);
  }
  registry->sceneActors.clear();
}
