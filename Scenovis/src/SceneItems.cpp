#include "SceneItems.h"

#include "ViewerThread.h"
#include "vtkScenovisTriadMapper.h"

#include <vtkMapper.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace scenovis
{

namespace
{
// Process-wide, so that an id of one viewer never names an item of another.
std::atomic<int> nextItemId{1};
} // namespace

ItemRecord& ViewScene::add(ItemRecord record)
{
  record.id = nextItemId.fetch_add(1);
  lastItem = record.id;
  lastItems[callingThread()] = record.id;
  const int id = record.id;
  return records.emplace(id, std::move(record)).first->second;
}

void ViewScene::startDrawing()
{
  lastItem = 0;
  lastItems.erase(callingThread());
}

int ViewScene::lastItemOfCaller() const
{
  const auto it = lastItems.find(callingThread());
  return it == lastItems.end() ? 0 : it->second;
}

void ViewScene::forgetLastItems()
{
  lastItem = 0;
  lastItems.clear();
}

ItemRecord* ViewScene::find(int id)
{
  const auto it = records.find(id);
  return it == records.end() ? nullptr : &it->second;
}

const ItemRecord* ViewScene::find(int id) const
{
  const auto it = records.find(id);
  return it == records.end() ? nullptr : &it->second;
}

Bounds boundsOf(const ItemRecord& record)
{
  // The union of the data of the item's actors: a spray path's triads count with its line.
  Bounds bounds;
  for (const auto& prop : record.props)
  {
    auto* actor = vtkActor::SafeDownCast(prop);
    // Instanced triads hold one triad as input; their mapper knows the extent of the arrows.
    auto* triads = vtkScenovisTriadMapper::SafeDownCast(actor ? actor->GetMapper() : nullptr);
    vtkDataSet* data =
        actor && actor->GetMapper() ? actor->GetMapper()->GetInputAsDataSet() : nullptr;
    if (!triads && (!data || data->GetNumberOfPoints() == 0))
    {
      continue;
    }
    const double* b = triads ? triads->GetPointBounds() : data->GetBounds();
    bool finite = true;
    for (int i = 0; i < 6; ++i)
    {
      // VTK marks an infinite extent with VTK_DOUBLE_MAX; NaN fails the comparison too.
      finite = finite && std::abs(b[i]) < VTK_DOUBLE_MAX;
    }
    for (int i = 0; i < 3 && finite; ++i)
    {
      finite = b[2 * i] <= b[2 * i + 1];
    }
    if (!finite)
    {
      continue;
    }
    for (int i = 0; i < 3; ++i)
    {
      bounds.min[i] = bounds.valid ? std::min(bounds.min[i], b[2 * i]) : b[2 * i];
      bounds.max[i] = bounds.valid ? std::max(bounds.max[i], b[2 * i + 1]) : b[2 * i + 1];
    }
    bounds.valid = true;
  }
  return bounds;
}

Bounds unite(const Bounds& a, const Bounds& b)
{
  if (!a.valid || !b.valid)
  {
    return a.valid ? a : b;
  }
  Bounds out = a;
  for (int i = 0; i < 3; ++i)
  {
    out.min[i] = std::min(a.min[i], b.min[i]);
    out.max[i] = std::max(a.max[i], b.max[i]);
  }
  return out;
}

} // namespace scenovis
