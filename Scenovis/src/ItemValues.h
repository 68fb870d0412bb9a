#pragma once
// Items coloured by a value per point: the values on the item's data, its colour map on its
// mapper, and its own scalar bar, stacked with the other items' bars at the view's right edge.

#include "SceneItems.h"
#include "ValueColouring.h"

#include <QString>

#include <vector>

namespace scenovis
{

class VTKWidget;

/// Puts `values` (one per point of the record's data, checked by the caller) on the data as its
/// point scalars "values", and colours the item through `map` (valid, see validColourMap) with
/// its bar titled `title`.
void setItemValues(VTKWidget* view, ItemRecord& record, const std::vector<float>& values,
                   const QString& title, const ColourMap& map);

/// Colours an item that has values through `map` and shows its bar; the map is valid.
void applyColourMap(VTKWidget* view, ItemRecord& record, const ColourMap& map);

/// applyColourMap with a table built by the caller (renderPointCloud's given range keeps the end
/// colours beyond it, which no ColourMap asks for).
void applyBuiltColourMap(VTKWidget* view, ItemRecord& record, const ColourMap& map,
                         const BuiltColourMap& built);

/// Back to one colour: the mapper ignores the values, the bar is hidden; the values are kept.
void stopValueColouring(VTKWidget* view, ItemRecord& record);

/// Stacks the bars of the visible items that colour by value from the top of the right edge, in
/// drawing order, each in an equal share of the height; hides the others' bars.
void layoutScalarBars(VTKWidget* view);

} // namespace scenovis
