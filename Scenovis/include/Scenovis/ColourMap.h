#pragma once

namespace scenovis
{

/// How the values of an item become colours, and what its scalar bar shows.
///
/// Every map gives NaN and infinite values grey (0.5, 0.5, 0.5), and the scalar bar shows a
/// grey "NaN" swatch below the bar.
struct ColourMap
{
  enum class Kind
  {
    /// From the values themselves: their 2nd to 98th percentile, diverging (blue, white at zero,
    /// red) when they have both signs, else sequential (dark violet to yellow). Values beyond
    /// the range take the end colours, as renderPointCloud() has always drawn them.
    FromValues,
    /// Blue below zero, white at zero, red above, over [low, high]. Values below \c low are
    /// black and values above \c high magenta, each with its swatch under the bar.
    Diverging,
    /// Dark violet at \c low to yellow at \c high; black below, magenta above, as Diverging.
    Sequential,
    /// Bands of one colour each: [low, high] green (in tolerance), below it blue and above it red.
    /// With \c warning > 0, a warning band of that width on either side: [low - warning, low)
    /// sky blue and (high, high + warning] amber; blue and red begin beyond them. The bar shows
    /// the bands with a label at every edge, and each band's colour starts exactly at its label.
    ToleranceBands
  };
  Kind kind = Kind::FromValues;
  double low = 0.0;     ///< host units of the values; ignored by FromValues
  double high = 1.0;    ///< host units of the values; ignored by FromValues
  double warning = 0.0; ///< ToleranceBands only: the width of each warning band, 0 for none

  /// The map of \a kind over [\a low, \a high].
  static ColourMap range(Kind kind, double low, double high)
  {
    ColourMap map;
    map.kind = kind;
    map.low = low;
    map.high = high;
    return map;
  }
  /// Tolerance bands around [\a low, \a high], with warning bands of \a warning (0: none).
  static ColourMap toleranceBands(double low, double high, double warning = 0.0)
  {
    ColourMap map = range(Kind::ToleranceBands, low, high);
    map.warning = warning;
    return map;
  }
};

} // namespace scenovis
