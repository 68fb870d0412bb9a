#pragma once
// The reduced scene drawn while the user moves the camera: every few triads, an evenly strided
// part of big clouds, a clustered proxy of big meshes; every still frame draws the full scene.

#include <vtkMapper.h>
#include <vtkSmartPointer.h>
#include <vtkType.h>

namespace scenovis
{

class VTKWidget;

/// What a frame during interaction draws at most, summed over the view's visible items.
struct ReductionBudget
{
  vtkIdType cloudPoints = 1'000'000;
  /// A mesh part above this many triangles is drawn as its clustered proxy.
  vtkIdType meshTriangles = 200'000;
  vtkIdType triads = 20'000;
};

/// The stand-in of one cloud or mesh part, kept with its item (ItemRecord::reduced) so that it
/// goes with it; rebuilt when the item's data or the stride changes.
struct ReducedDrawing
{
  vtkSmartPointer<vtkMapper> full;
  vtkSmartPointer<vtkMapper> proxy;
  vtkMTimeType dataTime = 0;
  vtkIdType stride = 0;
};

/// Called before every render of the view. With `interactive` (the window renders at VTK's
/// interactive rate, which the interactor style sets from the press to the release of a drag and
/// for a wheel step), puts the reduced drawings of the view's big items in place, building an
/// item's proxy at its first interactive frame; without, puts the full drawings back. Items
/// within the budget are left as they are, and so is every item when the view's scene has the
/// reduction turned off.
void applySceneReduction(VTKWidget* view, bool interactive,
                         const ReductionBudget& budget = ReductionBudget());

} // namespace scenovis
