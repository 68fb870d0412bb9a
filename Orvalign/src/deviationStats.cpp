/*
 * Summarises the measured distances: extremes, mean, RMS, spread, shares below, inside and above a
 * tolerance band, and the requested percentiles. The distances are copied into a local array,
 * passed over once for the totals and again for the spread, which needs the finished mean, then
 * sorted for the percentiles. Invalid arguments are reported through the error field.
 */
#include <Orvalign/Deviation.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace orvalign
{
namespace
{

/// Neumaier's compensated sum: the mean of a million distances stays exact to rounding.
class Sum
{
public:
  void add(double x)
  {
    const double t = sum + x;
    // Recovers what rounding dropped from the smaller operand: adding 1 to 1e16 leaves t at 1e16,
    // and the lost 1 goes into compensation. The parentheses matter, since algebraically the term
    // is zero.
    compensation += std::abs(sum) >= std::abs(x) ? (sum - t) + x : (x - t) + sum;
    sum = t;
  }
  double value() const { return sum + compensation; }

private:
  double sum = 0, compensation = 0;
};

DeviationStats failed(std::string why)
{
  DeviationStats s;
  s.error = std::move(why);
  return s;
}

} // namespace

DeviationStats deviationStats(const Measurement& measurement, double lower, double upper,
                              const std::vector<double>& percentiles)
{
  try
  {
    // Infinite limits are accepted and leave that side of the band open.
    if (std::isnan(lower) || std::isnan(upper) || lower > upper)
    {
      return failed("the tolerance band needs lower <= upper, neither NaN");
    }
    for (const double p : percentiles)
    {
      // Written as a negation so that NaN is rejected too.
      if (!(p >= 0 && p <= 100))
      {
        return failed("a percentile outside [0, 100]");
      }
    }
    DeviationStats s;
    s.percentiles = percentiles;
    // These stay NaN when no point is measured.
    s.percentileValues.assign(percentiles.size(), std::numeric_limits<double>::quiet_NaN());
    std::vector<double> d;
    d.reserve(measurement.measured);
    for (const PointDeviation& p : measurement.points)
    {
      if (p.status == PointStatus::Measured)
      {
        d.push_back(p.distance);
      }
    }
    s.count = d.size();
    if (d.empty())
    {
      return s;
    }
    Sum sum, squares;
    s.min = s.max = d[0];
    for (const double x : d)
    {
      sum.add(x);
      squares.add(x * x);
      s.min = std::min(s.min, x);
      s.max = std::max(s.max, x);
      s.below += x < lower ? 1 : 0;
      s.above += x > upper ? 1 : 0;
    }
    const double n = double(s.count);
    // Cannot go negative: with lower <= upper no distance is on both sides. Values equal to a
    // limit count as inside.
    s.inside = s.count - s.below - s.above;
    s.fractionBelow = s.below / n;
    s.fractionInside = s.inside / n;
    s.fractionAbove = s.above / n;
    s.mean = sum.value() / n;
    s.rms = std::sqrt(squares.value() / n);
    // Two passes: the spread about the mean, free of the cancellation of mean(d^2) - mean^2.
    Sum spread;
    for (const double x : d)
    {
      spread.add((x - s.mean) * (x - s.mean));
    }
    // Divides by n, not n - 1, so a single distance gives 0.
    s.stddev = std::sqrt(spread.value() / n);

    std::sort(d.begin(), d.end());
    for (std::size_t i = 0; i < percentiles.size(); ++i)
    {
      // Interpolates linearly between sorted neighbours: for 5 values the 90th percentile has rank
      // 3.6, which is d[3] plus 0.6 of the step to d[4].
      const double rank = percentiles[i] / 100 * (n - 1);
      const auto below = static_cast<std::size_t>(std::floor(rank));
      // At 100 the rank is already the last index, so the upper neighbour is clamped to it.
      const std::size_t above = std::min(below + 1, d.size() - 1);
      const double t = rank - double(below);
      s.percentileValues[i] = t == 0 ? d[below] : d[below] + t * (d[above] - d[below]);
    }
    return s;
  }
  catch (const std::bad_alloc&)
  {
    return failed("out of memory while computing the statistics");
  }
}

} // namespace orvalign
