#pragma once
// Colouring points by a value: the colour range taken from the values, the two colour maps and
// the lookup table that carries them to VTK.

#include <Scenovis/ColourMap.h>

#include <vtkSmartPointer.h>

#include <vector>

class vtkLookupTable;
class vtkScalarsToColors;

namespace scenovis
{

/// The values a colour map spans, and which map.
struct ValueRange
{
  float low = 0.0f;
  float high = 1.0f;
  bool diverging = false; // blue-white-red with white at zero; else sequential
  /// Values below and above the range in their own colours (black, magenta) instead of the
  /// end colours.
  bool outOfRangeColours = false;
};

/// From the 2nd to the 98th percentile of the finite values (of an evenly strided sample of a
/// million for more than two million values); made symmetric about zero and diverging when the
/// finite values have both signs. No finite value gives (0, 1); a range of one value is widened
/// so that the table has a width.
ValueRange robustValueRange(const std::vector<float>& values);

/// The host's range; diverging when it has both signs. False when it is not finite or empty.
bool givenValueRange(float low, float high, ValueRange& range);

/// A 256-entry table over the range: below zero blue to white, above white to red for a
/// diverging range (each side over its own span, so white stays at zero), the sequential map
/// otherwise. Values outside the range take the end colours, NaN is grey.
vtkSmartPointer<vtkLookupTable> buildValueLookupTable(const ValueRange& range);

/// The map's colours at its two ends and for NaN, red, green, blue from 0 to 1.
constexpr double divergingLowColour[3] = {0.02, 0.19, 0.80};
constexpr double divergingZeroColour[3] = {1.0, 1.0, 1.0};
constexpr double divergingHighColour[3] = {0.80, 0.03, 0.05};
constexpr double nanValueColour[3] = {0.5, 0.5, 0.5};
/// Values below and above a host's range, where the map marks them.
constexpr double belowRangeColour[3] = {0.0, 0.0, 0.0};
constexpr double aboveRangeColour[3] = {1.0, 0.0, 1.0};

/// The tolerance bands, from below to above.
constexpr double belowToleranceColour[3] = {0.10, 0.25, 0.85};
constexpr double belowWarningColour[3] = {0.35, 0.75, 1.00};
constexpr double inToleranceColour[3] = {0.13, 0.70, 0.30};
constexpr double aboveWarningColour[3] = {1.00, 0.80, 0.00};
constexpr double aboveToleranceColour[3] = {0.85, 0.10, 0.10};

/// A colour map made for VTK: the table the mapper and the bar share, the values the bar labels
/// (empty: VTK's evenly spaced labels), and whether the bar shows below- and above-range swatches.
struct BuiltColourMap
{
  vtkSmartPointer<vtkScalarsToColors> table;
  std::vector<double> labels;
  bool rangeSwatches = false;
};

/// Whether the host's map can be drawn: a finite range with low < high and, for bands, a
/// finite warning of at least 0.
bool validColourMap(const ColourMap& map);

/// The edges of the tolerance bands, ascending: low - warning (with a warning), low, high,
/// high + warning (with a warning).
std::vector<double> toleranceBandEdges(const ColourMap& map);

/// The table for a valid map; `values` give the range of ColourMap::Kind::FromValues.
///
/// Tolerance bands are a colour transfer function of steps, exact at every edge: low and high
/// are in tolerance, low - warning and high + warning in their warning bands. The table spans
/// the bands and as much again beyond the outer edges (at least half the tolerance band each
/// side), and is clamped, so that the outermost bands reach to infinity.
BuiltColourMap buildColourMap(const ColourMap& map, const std::vector<float>& values);

} // namespace scenovis
