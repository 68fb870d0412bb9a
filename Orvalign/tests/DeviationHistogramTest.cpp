// The histogram of a measurement's distances and the JSON forms of it and of the statistics, on
// a handful of distances whose every bin is counted by hand.

#include "MeasuredDistances.h"

#include <Orvalign/Deviation.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace orvalign::test
{
namespace
{

// Ten distances with values on edges, on both sides of every range below, and a repeat.
const std::vector<double> fixture = {-3, -1, -0.5, 0, 0.25, 0.5, 1, 1, 2, 5};

struct Expected
{
  std::vector<double> edges;
  std::vector<std::size_t> counts;
  std::size_t below, above;
};

void expectBins(const DeviationHistogram& h, const Expected& e, std::size_t count)
{
  ASSERT_TRUE(h.error.empty()) << h.error;
  EXPECT_EQ(h.edges, e.edges);
  EXPECT_EQ(h.counts, e.counts);
  EXPECT_EQ(h.below, e.below);
  EXPECT_EQ(h.above, e.above);
  EXPECT_EQ(h.count, count);
}

TEST(DeviationHistogram, CountsBetweenGivenEdges)
{
  const Measurement m = withDistances(fixture);
  const struct
  {
    const char* name;
    Expected expected;
  } cases[] = {
      // [-1, 0) holds -1 and -0.5; the last bin is closed, so 1 is in [0, 1].
      {"two bins", {{-1, 0, 1}, {2, 5}, 1, 2}},
      // Unequal widths: [-1, -0.5) -1; [-0.5, 0.5) -0.5 0 0.25; [0.5, 2] 0.5 1 1 2.
      {"unequal", {{-1, -0.5, 0.5, 2}, {1, 3, 4}, 1, 1}},
      // A single bin around every value.
      {"one bin over all", {{-10, 10}, {10}, 0, 0}},
      // Every value left of the bins, or right of them.
      {"all above", {{-10, -5}, {0}, 0, 10}},
      {"all below", {{6, 7, 8}, {0, 0}, 10, 0}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    expectBins(deviationHistogram(m, c.expected.edges), c.expected, 10);
  }
}

TEST(DeviationHistogram, EvenBinsOverABandOrTheData)
{
  const Measurement m = withDistances(fixture);
  // The band [-1, 1] in four: [-1, -0.5) -1; [-0.5, 0) -0.5; [0, 0.5) 0 0.25; [0.5, 1] 0.5 1 1.
  expectBins(deviationHistogram(m, -1.0, 1.0, 4), {{-1, -0.5, 0, 0.5, 1}, {1, 1, 2, 3}, 1, 2}, 10);
  // The data's span [-3, 5] in four of width 2: [-3, -1) -3; [-1, 1) five; [1, 3) 1 1 2; [3, 5] 5.
  expectBins(deviationHistogram(m, std::size_t(4)), {{-3, -1, 1, 3, 5}, {1, 5, 3, 1}, 0, 0}, 10);
  // One repeated value: numpy's unit span around it, the value in the closed last bin.
  expectBins(deviationHistogram(withDistances({2, 2, 2}), std::size_t(2)),
             {{1.5, 2, 2.5}, {0, 3}, 0, 0}, 3);
  // Nothing measured: no bins, and no error.
  const DeviationHistogram none = deviationHistogram(withDistances({}), std::size_t(3));
  EXPECT_TRUE(none.error.empty());
  EXPECT_TRUE(none.edges.empty() && none.counts.empty());
  EXPECT_EQ(none.count, 0u);
}

// Over the tolerance band, the histogram's outer counts are the statistics' below and above,
// and its bins add up to inside: on distances that fall on the band's ends and on inner edges.
TEST(DeviationHistogram, AgreesWithTheStatisticsOnTheBand)
{
  std::mt19937 random(7);
  std::uniform_int_distribution<int> step(-40, 40);
  std::vector<double> d;
  for (int i = 0; i < 2000; ++i)
  {
    d.push_back(0.0125 * step(random)); // exact multiples of the bin width 0.05 among them
  }
  const Measurement m = withDistances(d);
  for (const std::size_t bins : {1, 7, 8, 40})
  {
    SCOPED_TRACE(bins);
    const DeviationStats s = deviationStats(m, -0.2, 0.3);
    const DeviationHistogram h = deviationHistogram(m, -0.2, 0.3, bins);
    ASSERT_TRUE(h.error.empty()) << h.error;
    ASSERT_EQ(h.counts.size(), bins);
    EXPECT_EQ(h.edges.front(), -0.2);
    EXPECT_EQ(h.edges.back(), 0.3);
    EXPECT_EQ(h.below, s.below);
    EXPECT_EQ(h.above, s.above);
    std::size_t inside = 0;
    for (const std::size_t c : h.counts)
    {
      inside += c;
    }
    EXPECT_EQ(inside, s.inside);
    EXPECT_EQ(h.count, s.count);
  }
}

TEST(DeviationHistogram, InvalidRequestsCountNothing)
{
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Measurement m = withDistances(fixture);
  const struct
  {
    const char* name;
    DeviationHistogram h;
  } cases[] = {
      {"no edges", deviationHistogram(m, std::vector<double>{})},
      {"one edge", deviationHistogram(m, std::vector<double>{1})},
      {"repeated edge", deviationHistogram(m, std::vector<double>{0, 1, 1})},
      {"decreasing edges", deviationHistogram(m, std::vector<double>{1, 0})},
      {"NaN edge", deviationHistogram(m, std::vector<double>{0, nan})},
      {"infinite edge", deviationHistogram(m, std::vector<double>{-inf, 0})},
      {"no bins", deviationHistogram(m, -1.0, 1.0, 0)},
      {"too many bins", deviationHistogram(m, -1.0, 1.0, 1000001)},
      {"empty band", deviationHistogram(m, 1.0, 1.0, 2)},
      {"reversed band", deviationHistogram(m, 1.0, -1.0, 2)},
      {"infinite band", deviationHistogram(m, -inf, 1.0, 2)},
      {"band too narrow", deviationHistogram(m, 1.0, std::nextafter(1.0, 2.0), 4)},
      {"no bins over the data", deviationHistogram(m, std::size_t(0))},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.h.error.empty());
    EXPECT_TRUE(c.h.edges.empty() && c.h.counts.empty());
    EXPECT_EQ(c.h.count + c.h.below + c.h.above, 0u);
  }
}

/// The number after `"key": ` in `json`, read back.
double numberAfter(const std::string& json, const std::string& key)
{
  const std::size_t at = json.find("\"" + key + "\": ");
  EXPECT_NE(at, std::string::npos) << key;
  return at == std::string::npos ? std::nan("")
                                 : std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

TEST(DeviationJson, StatisticsAsOneObject)
{
  // Figures exact in binary: the whole text is known.
  const DeviationStats s = deviationStats(withDistances({-1, 1}), -0.5, 0.5, {25, 62.5});
  EXPECT_EQ(toJson(s), "{\"count\": 2, \"below\": 1, \"inside\": 0, \"above\": 1, "
                       "\"fractionBelow\": 0.5, \"fractionInside\": 0, \"fractionAbove\": 0.5, "
                       "\"min\": -1, \"max\": 1, \"mean\": 0, \"rms\": 1, \"stddev\": 1, "
                       "\"percentiles\": {\"25\": -0.5, \"62.5\": 0.25}}");

  // Figures that are not: each reads back to the same double, and the keys stay short.
  const DeviationStats odd = deviationStats(withDistances(fixture), -0.1, 0.1, {5, 99.9});
  const std::string json = toJson(odd);
  for (const auto& [key, value] :
       {std::pair<std::string, double>{"fractionAbove", odd.fractionAbove},
        {"mean", odd.mean},
        {"rms", odd.rms},
        {"stddev", odd.stddev},
        {"5", odd.percentileValues[0]},
        {"99.9", odd.percentileValues[1]}})
  {
    EXPECT_EQ(numberAfter(json, key), value) << key << " in " << json;
  }

  // No distance: null for each figure that is not a number; an error is named.
  const std::string empty = toJson(deviationStats(withDistances({}), -1, 1, {50}));
  EXPECT_NE(empty.find("\"min\": null, \"max\": null, \"mean\": null, \"rms\": null, "
                       "\"stddev\": null, \"percentiles\": {\"50\": null}}"),
            std::string::npos)
      << empty;
  const std::string failed = toJson(deviationStats(withDistances({}), 1, -1));
  EXPECT_NE(failed.find(", \"error\": \"the tolerance band needs lower <= upper, neither NaN\"}"),
            std::string::npos)
      << failed;
}

TEST(DeviationJson, HistogramAsOneObject)
{
  const Measurement m = withDistances(fixture);
  EXPECT_EQ(toJson(deviationHistogram(m, {-1, -0.5, 0.5, 2})),
            "{\"edges\": [-1, -0.5, 0.5, 2], \"counts\": [1, 3, 4], \"below\": 1, \"above\": 1, "
            "\"count\": 10}");
  // An edge that is not exact in binary reads back to itself.
  const std::string thirds = toJson(deviationHistogram(m, -1.0, 0.0, 3));
  EXPECT_NE(thirds.find("[-1, " + std::string("-0.66666666666666674, -0.33333333333333337, 0]")),
            std::string::npos)
      << thirds;
  EXPECT_EQ(toJson(deviationHistogram(m, std::vector<double>{1})),
            "{\"edges\": [], \"counts\": [], \"below\": 0, \"above\": 0, \"count\": 0, "
            "\"error\": \"a histogram needs at least two bin edges\"}");
}

} // namespace
} // namespace orvalign::test
