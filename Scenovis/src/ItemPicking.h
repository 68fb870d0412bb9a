#pragma once
// Picking what is under a pixel: a ray from the camera through the pixel against a static
// locator per item, built once on the item's first pick and again only when its points change.

#include "SceneItems.h"

#include <Scenovis/Pick.h>

#include <vtkSmartPointer.h>
#include <vtkStaticCellLocator.h>
#include <vtkStaticPointLocator.h>

class vtkPlane;

namespace scenovis
{

class VTKWidget;

/// An item's locator: cells for a mesh, points for clouds and paths.
struct PickIndex
{
  vtkSmartPointer<vtkStaticCellLocator> cells;
  vtkSmartPointer<vtkStaticPointLocator> points;
  vtkMTimeType builtAt = 0;
};

/// Whether the item takes part in picking (every kind but triad sets) and has data to pick.
bool pickable(const ItemRecord& record);

/// Builds the item's locator unless the one it has is still current; the first pick of an item
/// does this itself.
void buildPickIndex(ItemRecord& record);

/// The nearest pickable, visible item under the display point (x, y): VTK display coordinates,
/// device pixels from the bottom left of the render window. Points and path points count
/// within `pointTolerance` device pixels of the ray. With `keep`, only what lies where the
/// plane's function is >= 0 counts (the side a section plane leaves on screen). A Pick with
/// item 0 when nothing is hit.
Pick pickAtDisplay(VTKWidget* view, double x, double y, double pointTolerance, vtkPlane* keep);

} // namespace scenovis
