#pragma once

#include <vtkActor.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <vector>

class VTKWidget;

/// The process-wide record of scene objects (meshes, pose sequences, trajectories), shared by
/// every viewer, so that the next mesh load can take them out of the view.
class SceneRegistry
{
public:
  /// The process's registry, created empty on the first call (GUI thread only) and kept until
  /// the process ends.
  static SceneRegistry* instance();

  std::vector<vtkSmartPointer<vtkActor>> sceneActors;

  SceneRegistry(const SceneRegistry&) = delete;
  SceneRegistry& operator=(const SceneRegistry&) = delete;

private:
  SceneRegistry() = default;
  ~SceneRegistry() = default;
};

/// Shows the poly data as a surface with the fixed material in the given colour, records its
/// actor in the registry and fits the camera to the whole scene.
vtkSmartPointer<vtkActor> addSceneObject(VTKWidget* view, SceneRegistry* registry,
                                         const vtkSmartPointer<vtkPolyData>& polyData, double red,
                                         double green, double blue);

/// Takes every recorded scene object out of the view and forgets them all.
void clearSceneObjects(VTKWidget* view, SceneRegistry* registry);
