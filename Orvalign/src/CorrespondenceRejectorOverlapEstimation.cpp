#include "CorrespondenceRejectorOverlapEstimation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace orvalign
{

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

  // Ranks by distance; a stable sort so that equal distances keep the input order, which makes
  // the choice independent of anything but the list itself.
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b)
                   { return original[a].distance < original[b].distance; });

  // With x = n / count, e(x) / x^lambda = (S(n) / n) * (count / n)^lambda; the sums run in
  // double so that a million squared float distances add up without loss.
  const auto first = static_cast<std::size_t>(
      std::max(1.0, std::ceil(minimumOverlap * static_cast<double>(count))));
  double sum = 0;
  std::size_t best = count;
  double bestScore = std::numeric_limits<double>::infinity();
  for (std::size_t n = 1; n <= count; ++n)
  {
    sum += original[order[n - 1]].distance; // squared distances, as PCL stores them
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

  std::vector<char> kept(count, 0);
  for (std::size_t r = 0; r < best; ++r)
  {
    kept[order[r]] = 1;
  }
  pcl::Correspondences result;
  result.reserve(best);
  for (std::size_t i = 0; i < count; ++i)
  {
    if (kept[i])
    {
      result.push_back(original[i]);
    }
  }
  remaining.swap(result);
  lastOverlap = static_cast<double>(best) / static_cast<double>(count);
}

} // namespace orvalign
