#include "CorrespondenceRejectorOverlapEstimation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

namespace orvalign
{

namespace
{

/// Sorts floats ascending in three counting passes over 11-bit digits of their bits, mapped so
/// that unsigned order is numeric order: a tenth of std::sort's time on a million distances.
void radixSort(std::vector<float>& values)
{
  const std::size_t n = values.size();
  std::vector<std::uint32_t> keys(n), spare(n);
  for (std::size_t i = 0; i < n; ++i)
  {
    std::uint32_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    keys[i] = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
  }
  for (int shift = 0; shift < 32; shift += 11)
  {
    std::array<std::size_t, 2049> start{};
    for (std::uint32_t key : keys)
    {
      ++start[((key >> shift) & 2047u) + 1];
    }
    std::partial_sum(start.begin(), start.end(), start.begin());
    for (std::uint32_t key : keys)
    {
      spare[start[(key >> shift) & 2047u]++] = key;
    }
    keys.swap(spare);
  }
  for (std::size_t i = 0; i < n; ++i)
  {
    const std::uint32_t bits = (keys[i] & 0x80000000u) != 0 ? keys[i] & 0x7fffffffu : ~keys[i];
    std::memcpy(&values[i], &bits, sizeof bits);
  }
}

} // namespace

CorrespondenceRejectorOverlapEstimation::CorrespondenceRejectorOverlapEstimation()
{
  rejection_name_ = "CorrespondenceRejectorOverlapEstimation";
}

void CorrespondenceRejectorOverlapEstimation::getRemainingCorrespondences(
    const pcl::Correspondences& original, pcl::Correspondences& remaining)
{
  const std::size_t count = original.size();
  if (count == 0)
  {
    remaining.clear();
    lastOverlap = 1.0;
    return;
  }

  // The score of every prefix needs the distances in ascending order, but not which pair each
  // came from: sorting the values alone is several times cheaper than ranking the pairs. Equal
  // distances are the same number, so the running sum is the same in any order of the ties.
  std::vector<float> sorted(count);
  for (std::size_t i = 0; i < count; ++i)
  {
    sorted[i] = original[i].distance;
  }
  radixSort(sorted);

  // With x = n / count, e(x) / x^lambda = (S(n) / n) * (count / n)^lambda; the sums run in
  // double so that a million squared float distances add up without loss.
  const auto first = static_cast<std::size_t>(
      std::max(1.0, std::ceil(minimumOverlap * static_cast<double>(count))));
  double sum = 0;
  std::size_t best = count;
  double bestScore = std::numeric_limits<double>::infinity();
  for (std::size_t n = 1; n <= count; ++n)
  {
    sum += sorted[n - 1]; // squared distances, as PCL stores them
    if (n < first)
    {
      continue;
    }
    const double fraction = static_cast<double>(n) / static_cast<double>(count);
    const double score = sum / static_cast<double>(n) / std::pow(fraction, exponent);
    // At equal scores the larger overlap wins: an exact fit must not lose its pairs.
    if (score <= bestScore)
    {
      bestScore = score;
      best = n;
    }
  }

  // The best pairs are those below the last kept distance and, of the pairs at exactly that
  // distance, the first in the list: the choice depends on nothing but the list itself.
  const float last = sorted[best - 1];
  const auto below = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), last) -
                                              sorted.begin());
  std::size_t tiesLeft = best - below;
  pcl::Correspondences result;
  result.reserve(best);
  for (std::size_t i = 0; i < count; ++i)
  {
    const float d = original[i].distance;
    if (d < last || (d == last && tiesLeft > 0))
    {
      tiesLeft -= d == last ? 1 : 0;
      result.push_back(original[i]);
    }
  }
  remaining.swap(result);
  lastOverlap = static_cast<double>(best) / static_cast<double>(count);
}

} // namespace orvalign
