// The overlap estimator alone: which fraction of the pairs it keeps for a known distribution of
// distances, and that the kept pairs come in their input order.

#include "CorrespondenceRejectorOverlapEstimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace orvalign::test
{
namespace
{

/// `count` pairs; pair i has squared distance distance(i) and query index i.
template <typename Distance> pcl::Correspondences pairs(int count, Distance distance)
{
  pcl::Correspondences out;
  for (int i = 0; i < count; ++i)
  {
    out.emplace_back(i, i, static_cast<float>(distance(i)));
  }
  return out;
}

TEST(OverlapEstimation, KeepsTheFractionThatMinimisesTheTrimmedErrorOverItsSquare)
{
  const struct
  {
    const char* what;
    pcl::Correspondences input;
    double fraction;
  } cases[] = {
      {"all equal: everything stays", pairs(100, [](int) { return 0.5; }), 1.0},
      {"all exact: everything stays", pairs(100, [](int) { return 0.0; }), 1.0},
      // Every third pair is an outlier 1e4 times farther: two thirds (67 of 100) are the part.
      {"a third far off", pairs(100, [](int i) { return i % 3 == 2 ? 100.0 : 0.01; }), 0.67},
      // Half far off: the estimate stops at the part, 50 of 100.
      {"half far off", pairs(100, [](int i) { return i < 50 ? 1e-4 * (i + 1) : 50.0 + i; }), 0.5},
      // The search ends at 0.4: with 80% far off, no fraction from 0.4 up beats keeping all.
      {"80% far off", pairs(100, [](int i) { return i < 20 ? 1e-6 : 1e3; }), 1.0},
      {"a single pair", pairs(1, [](int) { return 2.0; }), 1.0},
  };
  for (const auto& c : cases)
  {
    CorrespondenceRejectorOverlapEstimation rejector;
    pcl::Correspondences kept;
    rejector.getRemainingCorrespondences(c.input, kept);
    EXPECT_NEAR(rejector.estimatedOverlap(), c.fraction, 1e-12) << c.what;
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(c.fraction * c.input.size() + 0.5)) << c.what;
    for (std::size_t i = 1; i < kept.size(); ++i)
    {
      EXPECT_LT(kept[i - 1].index_query, kept[i].index_query) << c.what << ": input order";
    }
  }
}

TEST(OverlapEstimation, KeepsTheClosestPairsAndWorksInPlace)
{
  // Distances falling with the index: the kept pairs are the last ones.
  pcl::Correspondences list = pairs(10, [](int i) { return i < 4 ? 1e3 - i : 1e-3 * (10 - i); });
  CorrespondenceRejectorOverlapEstimation rejector;
  rejector.getRemainingCorrespondences(list, list);
  ASSERT_EQ(list.size(), 6u);
  for (std::size_t i = 0; i < list.size(); ++i)
  {
    EXPECT_EQ(list[i].index_query, static_cast<int>(i + 4));
  }

  pcl::Correspondences empty, out(3);
  rejector.getRemainingCorrespondences(empty, out);
  EXPECT_TRUE(out.empty());
}

// Where the kept fraction ends inside a run of equal distances, the pairs of that run that stay
// are the first ones in the list, whatever order the run's pairs come in: 30 exact pairs, 16 at
// distance 1 and 54 far off, shuffled, with the search starting at 40 of 100 pairs. The score
// rises from 40 to the end of the run, so 40 pairs stay: the 30 exact ones and the first 10 of
// the run.
TEST(OverlapEstimation, AtATieOnTheLastKeptDistanceTheFirstPairsOfTheTieStay)
{
  std::vector<float> distances;
  distances.insert(distances.end(), 30, 0.0f);
  distances.insert(distances.end(), 16, 1.0f);
  distances.insert(distances.end(), 54, 1000.0f);
  std::mt19937 random(7);
  std::shuffle(distances.begin(), distances.end(), random);
  const pcl::Correspondences input = pairs(100, [&](int i) { return distances[i]; });

  CorrespondenceRejectorOverlapEstimation rejector;
  pcl::Correspondences kept;
  rejector.getRemainingCorrespondences(input, kept);
  ASSERT_EQ(kept.size(), 40u);
  std::vector<int> expected;
  int tiesTaken = 0;
  for (int i = 0; i < 100; ++i)
  {
    if (distances[i] == 0.0f || (distances[i] == 1.0f && tiesTaken++ < 10))
    {
      expected.push_back(i);
    }
  }
  std::vector<int> got;
  for (const auto& pair : kept)
  {
    got.push_back(pair.index_query);
  }
  EXPECT_EQ(got, expected);
}

} // namespace
} // namespace orvalign::test
