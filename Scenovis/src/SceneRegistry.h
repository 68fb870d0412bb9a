#pragma once

#include <vtkActor.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <vector>

class VTKWidget;

/// One scene object: its actor and the render widget that shows it.
struct SceneRecord
{
  VTKWidget* view = nullptr;
  vtkSmartPointer<vtkActor> actor;
};

/// The process-wide record of scene objects (meshes, pose sequences, trajectories), shared by
/// every viewer. Each record names its widget, so that a mesh load in one viewer takes out and
/// forgets only that viewer's objects, and a widget that goes away takes its records with it.
class SceneRegistry
{
public:
  /// The process's registry, created empty on the first call (GUI thread only) and kept until
  /// the process ends.
  static SceneRegistry* instance();

  /// The actors recorded for `view`, in order of addition.
  std::vector<vtkSmartPointer<vtkActor>> actorsOf(const VTKWidget* view) const;
  /// Drops the records of `view` without touching the widget: called while it is destroyed.
  void forget(const VTKWidget* view);

  /// Every record of every widget, in order of addition.
  std::vector<SceneRecord> sceneActors;

  SceneRegistry(const SceneRegistry&) = delete;
  SceneRegistry& operator=(const SceneRegistry&) = delete;

private:
  SceneRegistry() = default;
  ~SceneRegistry() = default;
};

namespace scenovis
{

/// Shows the poly data as a surface with the fixed material in the given colour and records its
/// actor for `view` in the registry; the camera stays. A call that adds many objects fits once
/// after the last: each fit visits every prop of the view.
vtkSmartPointer<vtkActor> recordSceneObject(VTKWidget* view, SceneRegistry* registry,
                                            const vtkSmartPointer<vtkPolyData>& polyData,
                                            double red, double green, double blue);

/// recordSceneObject, then fits the camera to the whole scene.
vtkSmartPointer<vtkActor> addSceneObject(VTKWidget* view, SceneRegistry* registry,
                                         const vtkSmartPointer<vtkPolyData>& polyData, double red,
                                         double green, double blue);

/// Takes the objects recorded for `view` out of it and forgets them; the records of other
/// widgets stay, on their screens and in the registry.
void clearSceneObjects(VTKWidget* view, SceneRegistry* registry);

} // namespace scenovis
