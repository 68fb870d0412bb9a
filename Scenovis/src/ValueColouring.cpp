#include "ValueColouring.h"

#include <vtkColorTransferFunction.h>
#include <vtkLookupTable.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace scenovis
{

namespace
{

// A perceptually even dark-to-light ramp, violet to yellow, that never passes through the
// diverging map's white: a sequential picture cannot be mistaken for a signed one.
constexpr double sequentialStops[5][3] = {{0.267, 0.005, 0.329},
                                          {0.229, 0.322, 0.546},
                                          {0.128, 0.567, 0.551},
                                          {0.369, 0.789, 0.383},
                                          {0.993, 0.906, 0.144}};

void blend(const double* a, const double* b, double t, double* out)
{
  for (int i = 0; i < 3; ++i)
  {
    out[i] = a[i] + (b[i] - a[i]) * t;
  }
}

void sequentialColour(double t, double* out)
{
  const double position = std::clamp(t, 0.0, 1.0) * 4.0;
  const int stop = std::min(3, static_cast<int>(position));
  blend(sequentialStops[stop], sequentialStops[stop + 1], position - stop, out);
}

/// Widens a range of zero width, keeping its place: (v - 0.5, v + 0.5) for small v, else by a
/// thousandth of v, so that a cloud of one value shows the middle colour.
void giveWidth(ValueRange& range)
{
  if (range.high > range.low)
  {
    return;
  }
  const float half = std::max(0.5f, std::abs(range.low) * 1e-3f);
  range.low -= half;
  range.high += half;
}

} // namespace

ValueRange robustValueRange(const std::vector<float>& values)
{
  // Large clouds take their percentiles from an evenly strided sample of about a million
  // values: the same range to a few thousandths of a percentile, without a working copy as
  // large as the values themselves.
  constexpr std::size_t exactUpTo = 2000000;
  constexpr std::size_t sampleSize = 1000000;
  const std::size_t stride = values.size() <= exactUpTo ? 1 : values.size() / sampleSize;
  std::vector<float> finite;
  finite.reserve(values.size() / stride + 1);
  float smallest = std::numeric_limits<float>::infinity();
  float largest = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < values.size(); ++i)
  {
    const float v = values[i];
    if (std::isfinite(v))
    {
      smallest = std::min(smallest, v);
      largest = std::max(largest, v);
      if (i % stride == 0)
      {
        finite.push_back(v);
      }
    }
  }
  ValueRange range;
  if (finite.empty())
  {
    return range;
  }
  const bool bothSigns = smallest < 0.0f && largest > 0.0f;

  // Two partial sorts: the 2nd percentile, then the 98th within the part above it.
  const std::size_t last = finite.size() - 1;
  const auto lowIndex = static_cast<std::size_t>(std::floor(0.02 * static_cast<double>(last)));
  const auto highIndex = static_cast<std::size_t>(std::ceil(0.98 * static_cast<double>(last)));
  std::nth_element(finite.begin(), finite.begin() + lowIndex, finite.end());
  range.low = finite[lowIndex];
  std::nth_element(finite.begin() + lowIndex, finite.begin() + highIndex, finite.end());
  range.high = finite[highIndex];

  if (bothSigns)
  {
    float magnitude = std::max(std::abs(range.low), std::abs(range.high));
    if (!(magnitude > 0.0f))
    {
      magnitude = std::max(-smallest, largest);
    }
    range.low = -magnitude;
    range.high = magnitude;
    range.diverging = true;
  }
  giveWidth(range);
  return range;
}

bool givenValueRange(float low, float high, ValueRange& range)
{
  if (!std::isfinite(low) || !std::isfinite(high) || !(low < high))
  {
    return false;
  }
  range.low = low;
  range.high = high;
  range.diverging = low < 0.0f && high > 0.0f;
  return true;
}

vtkSmartPointer<vtkLookupTable> buildValueLookupTable(const ValueRange& range)
{
  constexpr int entries = 256;
  auto table = vtkSmartPointer<vtkLookupTable>::New();
  table->SetNumberOfTableValues(entries);
  table->SetTableRange(range.low, range.high);
  table->SetNanColor(nanValueColour[0], nanValueColour[1], nanValueColour[2], 1.0);
  for (int i = 0; i < entries; ++i)
  {
    // The value at the centre of the entry decides its colour.
    const double t = (i + 0.5) / entries;
    const double value = range.low + (range.high - range.low) * t;
    double rgb[3];
    if (range.diverging)
    {
      if (value < 0.0)
      {
        blend(divergingZeroColour, divergingLowColour, value / range.low, rgb);
      }
      else
      {
        blend(divergingZeroColour, divergingHighColour, value / range.high, rgb);
      }
    }
    else
    {
      sequentialColour(t, rgb);
    }
    table->SetTableValue(i, rgb[0], rgb[1], rgb[2], 1.0);
  }
  if (range.outOfRangeColours)
  {
    table->SetUseBelowRangeColor(1);
    table->SetBelowRangeColor(belowRangeColour[0], belowRangeColour[1], belowRangeColour[2], 1.0);
    table->SetUseAboveRangeColor(1);
    table->SetAboveRangeColor(aboveRangeColour[0], aboveRangeColour[1], aboveRangeColour[2], 1.0);
  }
  // Filled by hand, after every other setting: Build() keeps entries inserted after the last
  // change and would otherwise overwrite them with its own ramp.
  table->BuildSpecialColors();
  return table;
}

bool validColourMap(const ColourMap& map)
{
  if (map.kind == ColourMap::Kind::FromValues)
  {
    return true;
  }
  if (!std::isfinite(map.low) || !std::isfinite(map.high) || !(map.low < map.high))
  {
    return false;
  }
  if (map.kind != ColourMap::Kind::ToleranceBands)
  {
    // The table's range is float-based in the mapper; a range that float cannot hold is no range.
    return std::isfinite(static_cast<float>(map.low)) &&
           std::isfinite(static_cast<float>(map.high)) &&
           static_cast<float>(map.low) < static_cast<float>(map.high);
  }
  return std::isfinite(map.warning) && map.warning >= 0.0 &&
         std::isfinite(map.high + 3.0 * (map.high - map.low + map.warning)) &&
         std::isfinite(map.low - 3.0 * (map.high - map.low + map.warning));
}

std::vector<double> toleranceBandEdges(const ColourMap& map)
{
  std::vector<double> edges;
  if (map.warning > 0.0)
  {
    edges.push_back(map.low - map.warning);
  }
  edges.push_back(map.low);
  edges.push_back(map.high);
  if (map.warning > 0.0)
  {
    edges.push_back(map.high + map.warning);
  }
  return edges;
}

namespace
{

vtkSmartPointer<vtkScalarsToColors> buildToleranceBands(const ColourMap& map)
{
  const double pad = std::max(map.warning, 0.5 * (map.high - map.low));
  const double first = map.low - map.warning - pad;
  const double last = map.high + map.warning + pad;
  // Two points a hair apart make a step; the hair is far below anything a value or a pixel of
  // the bar resolves.
  const double hair = (last - first) * 1e-9;
  auto bands = vtkSmartPointer<vtkColorTransferFunction>::New();
  bands->SetColorSpaceToRGB();
  const auto point = [&bands](double x, const double* rgb)
  { bands->AddRGBPoint(x, rgb[0], rgb[1], rgb[2]); };
  point(first, belowToleranceColour);
  if (map.warning > 0.0)
  {
    point(map.low - map.warning - hair, belowToleranceColour);
    point(map.low - map.warning, belowWarningColour);
    point(map.low - hair, belowWarningColour);
  }
  else
  {
    point(map.low - hair, belowToleranceColour);
  }
  // Both ends of the tolerance band are in tolerance.
  point(map.low, inToleranceColour);
  point(map.high, inToleranceColour);
  if (map.warning > 0.0)
  {
    point(map.high + hair, aboveWarningColour);
    point(map.high + map.warning, aboveWarningColour);
    point(map.high + map.warning + hair, aboveToleranceColour);
  }
  else
  {
    point(map.high + hair, aboveToleranceColour);
  }
  point(last, aboveToleranceColour);
  bands->ClampingOn();
  bands->SetNanColor(nanValueColour[0], nanValueColour[1], nanValueColour[2]);
  return bands;
}

} // namespace

BuiltColourMap buildColourMap(const ColourMap& map, const std::vector<float>& values)
{
  BuiltColourMap built;
  switch (map.kind)
  {
  case ColourMap::Kind::FromValues:
    built.table = buildValueLookupTable(robustValueRange(values));
    break;
  case ColourMap::Kind::Diverging:
  case ColourMap::Kind::Sequential:
  {
    ValueRange range;
    range.low = static_cast<float>(map.low);
    range.high = static_cast<float>(map.high);
    range.diverging = map.kind == ColourMap::Kind::Diverging;
    range.outOfRangeColours = true;
    built.table = buildValueLookupTable(range);
    built.rangeSwatches = true;
    break;
  }
  case ColourMap::Kind::ToleranceBands:
    built.table = buildToleranceBands(map);
    built.labels = toleranceBandEdges(map);
    break;
  }
  return built;
}

} // namespace scenovis
