#pragma once

#include <Scenovis/SceneItem.h>

#include <QString>
#include <vtkActor.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <cstddef>
#include <vector>

namespace scenovis
{

class SceneRegistry;
class VTKWidget;

/// One scene object: its actor and the render widget that shows it.
struct SceneRecord
{
  VTKWidget* view = nullptr;
  vtkSmartPointer<vtkActor> actor;
};

/// The scene objects of every live view, as one list in order of addition. It holds nothing of
/// its own: each view keeps its records, and the list is read from them on every call.
class SceneObjectList
{
public:
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  /// The record at `index`, counted over all views in order of addition; a null record past
  /// the end.
  SceneRecord operator[](std::size_t index) const;
  /// Every record, in order of addition.
  std::vector<SceneRecord> records() const;
  /// Forgets the scene objects of every view without touching what the views show.
  void clear();

private:
  friend class SceneRegistry;
  explicit SceneObjectList(const SceneRegistry* registry) : registry(registry) {}
  const SceneRegistry* registry;
};

/// The process-wide interface to the scene objects (meshes, pose sequences, trajectories) of
/// every viewer. The records themselves live in each view (VTKWidget::scene()), so that a mesh
/// load in one viewer takes out and forgets only that viewer's objects, and a widget that goes
/// away takes its records with it.
class SceneRegistry
{
public:
  /// The process's registry, created on the first call (GUI thread only) and kept until the
  /// process ends.
  static SceneRegistry* instance();

  /// The actors recorded for `view`, in order of addition; none for a widget that has gone.
  std::vector<vtkSmartPointer<vtkActor>> actorsOf(const VTKWidget* view) const;
  /// Drops the scene-object records of `view` without touching what it shows.
  void forget(VTKWidget* view);

  /// Called by every view as it is made and as it goes.
  void attach(VTKWidget* view);
  void detach(VTKWidget* view);
  const std::vector<VTKWidget*>& views() const { return liveViews; }

  /// Every scene-object record of every live view, in order of addition.
  SceneObjectList sceneActors{this};

  SceneRegistry(const SceneRegistry&) = delete;
  SceneRegistry& operator=(const SceneRegistry&) = delete;

private:
  SceneRegistry() = default;
  ~SceneRegistry() = default;
  std::vector<VTKWidget*> liveViews;
};

/// Shows the poly data as a surface with the fixed material in the given colour and records it
/// for `view` as a scene-object item of `kind` named `name`; the camera stays. A call that adds
/// many objects fits once after the last: each fit visits every prop of the view.
vtkSmartPointer<vtkActor> recordSceneObject(VTKWidget* view, SceneRegistry* registry,
                                            const vtkSmartPointer<vtkPolyData>& polyData,
                                            double red, double green, double blue,
                                            ItemKind kind = ItemKind::Mesh,
                                            const QString& name = QStringLiteral("mesh"));

/// recordSceneObject, then fits the camera to the whole scene.
vtkSmartPointer<vtkActor> addSceneObject(VTKWidget* view, SceneRegistry* registry,
                                         const vtkSmartPointer<vtkPolyData>& polyData, double red,
                                         double green, double blue, ItemKind kind = ItemKind::Mesh,
                                         const QString& name = QStringLiteral("mesh"));

/// Takes the objects recorded for `view` out of it and forgets them; the records of other
/// widgets stay, on their screens and in the registry.
void clearSceneObjects(VTKWidget* view, SceneRegistry* registry);

} // namespace scenovis
