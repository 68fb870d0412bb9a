/*
 * Sorts the distances of measured points into bins and reports how many fell in each bin, below
 * the first edge and above the last. The bin-count overload takes its span from the data and
 * passes it to the lower/upper overload, which builds even edges; that one and the overload taking
 * explicit edges both check the edges and then share one counting routine. Rejected arguments come
 * back as text in the result's error field.
 */
#include <Orvalign/Deviation.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace orvalign
{
namespace
{

// Beyond this a "histogram" is a copy of the data; the cap also bounds what a bad count
// allocates.
constexpr std::size_t maxBins = 1000000;

DeviationHistogram failed(std::string why)
{
  DeviationHistogram h;
  h.error = std::move(why);
  return h;
}

// Returns an empty string when the edges are usable, otherwise the reason. The counting routine
// relies on this having passed: it needs two or more edges in strictly rising order.
std::string checkEdges(const std::vector<double>& edges)
{
  if (edges.size() < 2)
  {
    return "a histogram needs at least two bin edges";
  }
  for (std::size_t i = 0; i < edges.size(); ++i)
  {
    if (!std::isfinite(edges[i]))
    {
      return "a histogram's bin edges must be finite";
    }
    if (i > 0 && !(edges[i - 1] < edges[i]))
    {
      return "a histogram's bin edges must increase strictly";
    }
  }
  return {};
}

/// `bins` equal bins over [lower, upper]; the weighted form never overflows, and its ends are
/// exactly lower and upper.
std::vector<double> evenEdges(double lower, double upper, std::size_t bins)
{
  std::vector<double> edges(bins + 1);
  for (std::size_t i = 0; i <= bins; ++i)
  {
    const double t = double(i) / double(bins);
    // For 0 to 10 in 4 bins, i = 1 gives t = 0.25 and an edge at 2.5.
    edges[i] = i == bins ? upper : lower * (1 - t) + upper * t;
  }
  return edges;
}

DeviationHistogram count(const Measurement& measurement, std::vector<double> edges)
{
  DeviationHistogram h;
  h.counts.assign(edges.size() - 1, 0);
  for (const PointDeviation& p : measurement.points)
  {
    if (p.status != PointStatus::Measured)
    {
      continue;
    }
    const double d = p.distance;
    if (std::isnan(d))
    {
      continue; // a Measured distance is finite; no bin is read past the end all the same
    }
    // Counted before the distance is placed, so count equals below plus above plus the sum of the
    // bins.
    ++h.count;
    if (d < edges.front())
    {
      ++h.below;
    }
    else if (d > edges.back())
    {
      ++h.above;
    }
    else if (d == edges.back())
    {
      ++h.counts.back(); // the last bin is closed
    }
    else
    {
      // The first edge above d closes d's bin.
      const auto upper = std::upper_bound(edges.begin(), edges.end(), d);
      // With edges 0, 1, 2 and d = 1, the first edge above is at index 2, so d goes to bin 1: a
      // bin holds its lower edge but not its upper. The branches above keep the index from 1 to
      // the last edge.
      ++h.counts[std::size_t(upper - edges.begin()) - 1];
    }
  }
  h.edges = std::move(edges);
  return h;
}

} // namespace

DeviationHistogram deviationHistogram(const Measurement& measurement,
                                      const std::vector<double>& edges)
{
  try
  {
    const std::string why = checkEdges(edges);
    if (!why.empty())
    {
      return failed(why);
    }
    return count(measurement, edges);
  }
  catch (const std::bad_alloc&)
  {
    return failed("out of memory while counting the histogram");
  }
}

DeviationHistogram deviationHistogram(const Measurement& measurement, double lower, double upper,
                                      std::size_t bins)
{
  try
  {
    if (bins < 1 || bins > maxBins)
    {
      return failed("a histogram needs from 1 to 1000000 bins");
    }
    if (!std::isfinite(lower) || !std::isfinite(upper) || !(lower < upper))
    {
      return failed("a histogram's span needs finite lower < upper");
    }
    std::vector<double> edges = evenEdges(lower, upper, bins);
    // Rounding can make neighbouring edges equal when the span holds too few distinct doubles.
    if (!checkEdges(edges).empty())
    {
      return failed("a histogram's span is too narrow for that many bins");
    }
    return count(measurement, std::move(edges));
  }
  catch (const std::bad_alloc&)
  {
    return failed("out of memory while counting the histogram");
  }
}

DeviationHistogram deviationHistogram(const Measurement& measurement, std::size_t bins)
{
  // Checked here as well as in the call below, so a bad bin count is an error even when no point
  // is measured.
  if (bins < 1 || bins > maxBins)
  {
    return failed("a histogram needs from 1 to 1000000 bins");
  }
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const PointDeviation& p : measurement.points)
  {
    if (p.status == PointStatus::Measured)
    {
      // With this argument order a NaN distance loses the comparison and leaves the range
      // unchanged.
      lo = std::min(lo, p.distance);
      hi = std::max(hi, p.distance);
    }
  }
  // The limits are still crossed when nothing was measured; that gives an empty result with no
  // error.
  if (lo > hi)
  {
    return {};
  }
  // Equal distances have no width to divide, so 2.0 alone is binned over 1.5 to 2.5.
  if (lo == hi)
  {
    lo -= 0.5;
    hi += 0.5;
  }
  return deviationHistogram(measurement, lo, hi, bins);
}

} // namespace orvalign
