#pragma once

// A bumpy part over [-1, 1]^2 sampled uniformly at random: a wave in each direction, a twist and
// one sharp bump off-centre, so that its points fix every rigid motion well and none of its
// nearest-neighbour pairs tie. The registration tests of the verdict and of restricted motions,
// and the benchmark of locked motions, register scans of it.

#include <cmath>
#include <random>
#include <vector>

namespace orvalign::test
{

inline std::vector<std::vector<float>> bumpyPart(int count, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> coordinate(-1, 1);
  std::vector<std::vector<float>> points;
  points.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i)
  {
    const float u = coordinate(random), v = coordinate(random);
    points.push_back(
        {u, v,
         0.25f * std::sin(3 * u + 1) + 0.2f * std::cos(2.5f * v) + 0.15f * u * v +
             0.2f * std::exp(-((u - 0.3f) * (u - 0.3f) + (v + 0.2f) * (v + 0.2f)) / 0.05f)});
  }
  return points;
}

} // namespace orvalign::test
