// The statistics of a measurement against a tolerance band, on distances whose every figure is
// known by hand.

#include "MeasuredDistances.h"

#include <Orvalign/Deviation.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvalign::test
{
namespace
{

TEST(DeviationStats, FiguresOfAKnownSet)
{
  const Measurement m = withDistances({2, -3, 1, 5, 0, -1});
  const DeviationStats s = deviationStats(m, -1, 1, {0, 5, 50, 95, 100});
  ASSERT_TRUE(s.error.empty()) << s.error;
  EXPECT_EQ(s.count, 6u);
  EXPECT_EQ(s.below, 1u);  // -3
  EXPECT_EQ(s.inside, 3u); // -1, 0, 1: the band's ends are inside
  EXPECT_EQ(s.above, 2u);  // 2, 5
  EXPECT_DOUBLE_EQ(s.fractionBelow, 1.0 / 6);
  EXPECT_DOUBLE_EQ(s.fractionInside, 0.5);
  EXPECT_DOUBLE_EQ(s.fractionAbove, 1.0 / 3);
  EXPECT_EQ(s.min, -3);
  EXPECT_EQ(s.max, 5);
  EXPECT_DOUBLE_EQ(s.mean, 4.0 / 6);
  EXPECT_DOUBLE_EQ(s.rms, std::sqrt(40.0 / 6));
  EXPECT_DOUBLE_EQ(s.stddev, std::sqrt(40.0 / 6 - 16.0 / 36));
  // Sorted: -3 -1 0 1 2 5; rank p / 100 * 5.
  const std::vector<double> expected = {-3, -2.5, 0.5, 4.25, 5};
  ASSERT_EQ(s.percentileValues.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
  {
    EXPECT_DOUBLE_EQ(s.percentileValues[i], expected[i]) << s.percentiles[i] << "th";
  }
}

// A part 1e6 mm from the origin's distances, 0.001 mm apart: a naive sum of squares loses the
// spread; the mean and the deviation must still come out exact to rounding.
TEST(DeviationStats, ExactOnLargeOffsets)
{
  std::vector<double> d;
  for (int i = 0; i < 100001; ++i)
  {
    d.push_back(1e6 + 0.001 * (i - 50000));
  }
  const DeviationStats s = deviationStats(withDistances(d), -0.1, 0.1, {50});
  EXPECT_NEAR(s.mean, 1e6, 1e-9);
  // The spread of 0.001 * (-50000 .. 50000): 0.001 * sqrt(n^2 - 1) / sqrt(12) with n = 100001.
  EXPECT_NEAR(s.stddev, 0.001 * std::sqrt((100001.0 * 100001.0 - 1) / 12), 1e-8);
  EXPECT_EQ(s.percentileValues[0], d[50000]);
  EXPECT_EQ(s.above, d.size());
}

TEST(DeviationStats, EmptyAndInvalidRequests)
{
  const DeviationStats empty = deviationStats(withDistances({}), -1, 1);
  EXPECT_TRUE(empty.error.empty());
  EXPECT_EQ(empty.count, 0u);
  EXPECT_EQ(empty.fractionInside, 0);
  EXPECT_TRUE(std::isnan(empty.mean) && std::isnan(empty.min) && std::isnan(empty.stddev));
  ASSERT_EQ(empty.percentileValues.size(), 5u);
  EXPECT_TRUE(std::isnan(empty.percentileValues[2]));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Measurement m = withDistances({1, 2, 3});
  EXPECT_FALSE(deviationStats(m, 1, -1).error.empty());
  EXPECT_FALSE(deviationStats(m, nan, 1).error.empty());
  EXPECT_FALSE(deviationStats(m, -1, 1, {50, 101}).error.empty());
  EXPECT_FALSE(deviationStats(m, -1, 1, {nan}).error.empty());
  const DeviationStats oneSided = deviationStats(m, -inf, 2);
  EXPECT_TRUE(oneSided.error.empty());
  EXPECT_EQ(oneSided.inside, 2u);
  EXPECT_EQ(oneSided.above, 1u);
}

} // namespace
} // namespace orvalign::test
