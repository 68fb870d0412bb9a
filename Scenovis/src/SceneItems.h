#pragma once
// The records of what one view draws: one per item id, with the props that show it, the data it
// was drawn from and its colouring by value. The view owns them; picking, section planes and
// tool markers find here what an id stands for.

#include <Scenovis/ColourMap.h>
#include <Scenovis/SceneItem.h>

#include <QString>
#include <vtkActor.h>
#include <vtkDataSet.h>
#include <vtkProp.h>
#include <vtkScalarBarActor.h>
#include <vtkSmartPointer.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace scenovis
{

struct PickIndex;
struct ReducedDrawing;
struct SectionCache;

/// One item of a view.
struct ItemRecord
{
  int id = 0;
  ItemKind kind = ItemKind::Mesh;
  QString name;
  /// Meshes, pose sequences and trajectories: replaced by the next load, and kept recorded (off
  /// the screen) by clearVtkView.
  bool sceneObject = false;
  /// In the view's renderer; false once clearVtkView took a scene object out.
  bool shown = true;
  /// As the host set it with setVisible.
  bool visible = true;
  /// The data the item was drawn from: its points are the ones values and picks refer to.
  vtkSmartPointer<vtkDataSet> data;
  /// The actor that setColor and the values colour.
  vtkSmartPointer<vtkActor> actor;
  /// Every prop of the item in the view, `actor` and `bar` included.
  std::vector<vtkSmartPointer<vtkProp>> props;

  /// Colouring by value: the values are the point array "values" of `data`.
  bool hasValues = false;
  bool coloursByValue = false; // false after setColor, until a map is set again
  QString valueTitle;
  ColourMap colourMap;
  vtkSmartPointer<vtkScalarBarActor> bar;

  /// Picking and section planes: what they build from `data` once and keep with the item, so
  /// that it goes with it (ItemPicking.h, SectionPlane.h).
  std::shared_ptr<PickIndex> pickIndex;
  std::shared_ptr<SectionCache> section;
  /// The stand-in drawn while the camera moves (SceneReduction.h).
  std::shared_ptr<ReducedDrawing> reduced;
};

/// The items of one view, by id; ids are unique in the process and grow, so the map's order is
/// the order of drawing.
class ViewScene
{
public:
  /// Gives the record the next id of the process, keeps it and returns it.
  ItemRecord& add(ItemRecord record);
  /// Null for an id this view does not know.
  ItemRecord* find(int id);
  const ItemRecord* find(int id) const;
  void erase(int id) { records.erase(id); }

  std::map<int, ItemRecord>& all() { return records; }
  const std::map<int, ItemRecord>& all() const { return records; }

  /// The id of what the drawing call in progress (or the last one) added; 0 when it added
  /// nothing.
  int lastItem = 0;
  /// A drawing call begins: it has added nothing yet, for the thread it is carried out for.
  void startDrawing();
  /// The id of what the last drawing call carried out for the calling thread (callingThread())
  /// added: threads that draw into one view each get their own, as if alone.
  int lastItemOfCaller() const;
  /// clearVtkView: no thread's last drawing is on the screen any more.
  void forgetLastItems();
  /// The arrow length of the triads drawn from now on, in host units.
  double triadLength = 10.0;
  /// Whether frames during interaction draw the reduced scene (SceneReduction.h).
  bool reduceWhileInteracting = true;

private:
  std::map<int, ItemRecord> records;
  // Only threads whose last drawing call added something: a thread that ends leaves one entry.
  std::map<std::uint64_t, int> lastItems;
};

/// The extent of the data of the item's actors; not valid when none has a finite extent.
Bounds boundsOf(const ItemRecord& record);
/// The box around both; either may be not valid.
Bounds unite(const Bounds& a, const Bounds& b);

} // namespace scenovis
