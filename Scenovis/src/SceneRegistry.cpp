/*
 * Presents the scene objects of all live views as one collection while storing nothing but the
 * list of views. Lookups walk that list and read the records in each view's scene, so there is no
 * second copy to keep in step. recordSceneObject makes an actor and its record together, and
 * clearSceneObjects takes the props off the screen before it drops the records. A view has to be
 * attached to be seen here and detached before it is destroyed, because the listed pointers are
 * dereferenced.
 */
#include "SceneRegistry.h"

#include "SceneItems.h"
#include "VTKWidget.h"

#include <algorithm>
#include <map>

namespace scenovis
{

namespace
{

/// The scene objects of every live view by id, which is the order of addition.
std::map<int, SceneRecord> allSceneObjects(const std::vector<VTKWidget*>& views)
{
  // Ids come from one process-wide counter, so keys of different views cannot collide and the map
  // merges them by age: ids 1 and 4 of one view and 2 of another come out as 1, 2, 4.
  std::map<int, SceneRecord> all;
  for (VTKWidget* view : views)
  {
    for (const auto& [id, record] : view->scene().all())
    {
      if (record.sceneObject)
      {
        all.emplace(id, SceneRecord{view, record.actor});
      }
    }
  }
  return all;
}

} // namespace

std::size_t SceneObjectList::size() const
{
  std::size_t n = 0;
  for (const VTKWidget* view : registry->views())
  {
    for (const auto& entry : view->scene().all())
    {
      n += entry.second.sceneObject ? 1 : 0;
    }
  }
  return n;
}

SceneRecord SceneObjectList::operator[](std::size_t index) const
{
  const std::vector<SceneRecord> all = records();
  // The whole list is rebuilt on each access, so a loop over many indices is cheaper on one
  // records() result.
  return index < all.size() ? all[index] : SceneRecord{};
}

std::vector<SceneRecord> SceneObjectList::records() const
{
  std::vector<SceneRecord> out;
  for (const auto& entry : allSceneObjects(registry->views()))
  {
    out.push_back(entry.second);
  }
  return out;
}

void SceneObjectList::clear()
{
  for (VTKWidget* view : registry->views())
  {
    // The registry member points to const and forget() is not a const method, so the call goes
    // through instance().
    SceneRegistry::instance()->forget(view);
  }
}

SceneRegistry* SceneRegistry::instance()
{
  // Never destroyed: viewers and their actors may outlive any static destruction order.
  static SceneRegistry* registry = new SceneRegistry;
  return registry;
}

std::vector<vtkSmartPointer<vtkActor>> SceneRegistry::actorsOf(const VTKWidget* view) const
{
  std::vector<vtkSmartPointer<vtkActor>> actors;
  // Asked by address: a widget that has gone has no records, and is not looked into.
  if (std::find(liveViews.begin(), liveViews.end(), view) == liveViews.end())
  {
    return actors;
  }
  for (const auto& entry : view->scene().all())
  {
    if (entry.second.sceneObject)
    {
      actors.push_back(entry.second.actor);
    }
  }
  return actors;
}

void SceneRegistry::forget(VTKWidget* view)
{
  auto& records = view->scene().all();
  for (auto it = records.begin(); it != records.end();)
  {
    // map::erase returns the following element, which keeps the iterator valid while items of
    // other kinds stay in place.
    it = it->second.sceneObject ? records.erase(it) : std::next(it);
  }
}

void SceneRegistry::attach(VTKWidget* view)
{
  // Attach a view once: size() counts per list entry, while records() is keyed by id.
  liveViews.push_back(view);
}

void SceneRegistry::detach(VTKWidget* view)
{
  liveViews.erase(std::remove(liveViews.begin(), liveViews.end(), view), liveViews.end());
}

vtkSmartPointer<vtkActor> recordSceneObject(VTKWidget* view, SceneRegistry* /*registry*/,
                                            const vtkSmartPointer<vtkPolyData>& polyData,
                                            double red, double green, double blue, ItemKind kind,
                                            const QString& name)
{
  vtkSmartPointer<vtkActor> actor = view->addPolyData(polyData);
  view->setActorColor(actor, red, green, blue);
  ItemRecord record;
  record.kind = kind;
  record.name = name;
  record.sceneObject = true;
  record.data = polyData;
  record.actor = actor;
  record.props = {actor};
  view->scene().add(std::move(record));
  return actor;
}

vtkSmartPointer<vtkActor> addSceneObject(VTKWidget* view, SceneRegistry* registry,
                                         const vtkSmartPointer<vtkPolyData>& polyData, double red,
                                         double green, double blue, ItemKind kind,
                                         const QString& name)
{
  vtkSmartPointer<vtkActor> actor =
      recordSceneObject(view, registry, polyData, red, green, blue, kind, name);
  view->resetCamera();
  return actor;
}

void clearSceneObjects(VTKWidget* view, SceneRegistry* registry)
{
  // Every prop of a scene object, its scalar bar included, leaves the view.
  std::vector<vtkSmartPointer<vtkProp>> gone;
  for (const auto& entry : view->scene().all())
  {
    // Objects that clearVtkView already took off the screen need no removal, but forget() below
    // still drops their records.
    if (entry.second.sceneObject && entry.second.shown)
    {
      gone.insert(gone.end(), entry.second.props.begin(), entry.second.props.end());
    }
  }
  view->removeProps(gone);
  registry->forget(view);
}

} // namespace scenovis
