#pragma once
// Colouring points by a value: the colour range taken from the values, the two colour maps and
// the lookup table that carries them to VTK.

#include <vtkSmartPointer.h>

#include <vector>

class vtkLookupTable;

namespace scenovis
{

/// The values a colour map spans, and which map.
struct ValueRange
{
  float low = 0.0f;
  float high = 1.0f;
  bool diverging = false; // blue-white-red with white at zero; else sequential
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

} // namespace scenovis
