// The verdict on a result and what comes with it: the concerns that refuse it, the target's
// point spacing behind the fitness, the per-point residuals and the moved source, and a
// covariance that follows the noise.

#include "BumpyPart.h"
#include "TestSupport.h"

#include <Orvalign/Registration.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace orvalign::test
{
namespace
{

PointList noisy(const PointList& points, float sigma, unsigned seed)
{
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0, sigma);
  PointList out = points;
  for (auto& p : out)
  {
    for (int k = 0; k < 3; ++k)
    {
      p[k] += noise(random);
    }
  }
  return out;
}

TEST(Verdict, ConcernsNameEveryReasonToRefuse)
{
  const PointList target = bumpyPart(3000, 1);
  const PointList source = moved(bumpyPart(1500, 2), motion(3, {0.2f, 1, 0.3f}, {0.02f, 0, 0.01f}));
  // Half the scan and more lifted well clear of the surface: a pose that fits 40% of it.
  PointList lifted = source;
  for (std::size_t i = 0; i < lifted.size() * 6 / 10; ++i)
  {
    lifted[i][2] += 2;
  }
  // Point-to-plane to convergence, with one change.
  auto with = [](auto change)
  {
    Options o;
    o.pointToPlane = true;
    o.convergenceTolerance = 1e-7;
    o.maxIterations = 300;
    change(o);
    return o;
  };
  const struct
  {
    const char* what;
    PointList source;
    Options options;
    std::vector<Concern> concerns;
  } cases[] = {
      {"a good fit", source, with([](Options&) {}), {}},
      // Point-to-point stops off the surface fit by the target's sampling: refine before use.
      {"point-to-point",
       source,
       with([](Options& o) { o.pointToPlane = false; }),
       {Concern::NotConverged}},
      // One iteration from 8 degrees away: stopped while still moving.
      {"iteration limit",
       moved(bumpyPart(1500, 2), motion(8, {0.2f, 1, 0.3f}, {0.1f, 0, 0.05f})),
       with([](Options& o) { o.maxIterations = 1; }),
       {Concern::NotConverged}},
      {"most of the scan off the part",
       lifted,
       with([](Options& o) { o.overlap = 0.4; }),
       {Concern::LowFitness}},
      // Stopped by the limit where the pose no longer moves: converged in effect.
      {"iteration limit at the answer",
       source,
       with([](Options& o) { o.convergenceTolerance = 0; }),
       {}},
      {"RMS above the limit",
       source,
       with([](Options& o) { o.maxRms = 1e-9; }),
       {Concern::HighRms}},
      {"cancelled",
       source,
       with([](Options& o) { o.onIteration = [](const Iteration&) { return false; }; }),
       {Concern::NotConverged}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    const Result result = align(c.source, target, c.options);
    if (c.options.maxIterations == 1)
    {
      EXPECT_GT(result.inlierStep, c.options.maxInlierStep);
    }
    ASSERT_NE(result.stop, Stop::Error) << result.error;
    EXPECT_EQ(result.concerns, c.concerns);
    EXPECT_EQ(result.accepted, c.concerns.empty());
  }
  const Result failed = align(source, target,
                              []
                              {
                                Options o;
                                o.threads = -1;
                                return o;
                              }());
  EXPECT_FALSE(failed.accepted);
  EXPECT_EQ(failed.concerns, std::vector<Concern>{Concern::NotConverged});
}

// 3 x RMS let a pose far off score high: its RMS is large, and so was its inlier distance.
TEST(Verdict, FitnessFallsForAWrongPose)
{
  const PointList target = surfacePatch(3000);
  Options options;
  options.maxIterations = 1;
  options.initialGuess = motionRows(motion(125, {0.3f, 0.2f, 1}, {0.2f, 0.1f, 0}));
  const Result wrong = align(surfacePatch(1500), target, options);
  EXPECT_LT(wrong.fitness, 0.5);
  EXPECT_NE(std::find(wrong.concerns.begin(), wrong.concerns.end(), Concern::LowFitness),
            wrong.concerns.end());
  EXPECT_FALSE(wrong.accepted);
}

TEST(Verdict, SpacingIsTheMedianDistanceToTheNextDistinctPoint)
{
  PointList target = lattice(12, 10, 3);
  const Result once = align(lattice(12, 10, 3), target);
  EXPECT_DOUBLE_EQ(once.targetSpacing, 1.0);
  EXPECT_DOUBLE_EQ(once.inlierDistance, 3.0);
  // Every point twice: copies are not neighbours.
  const PointList copy = target;
  target.insert(target.end(), copy.begin(), copy.end());
  EXPECT_DOUBLE_EQ(align(copy, target).targetSpacing, 1.0);
  Options limited;
  limited.maxCorrespondenceDistance = 0.25;
  EXPECT_DOUBLE_EQ(align(copy, target, limited).inlierDistance, 0.25);
}

TEST(Verdict, ResidualsAndTheMovedSourceFollowTheInputOrder)
{
  const PointList target = surfacePatch(2000);
  PointList source = moved(surfacePatch(700), motion(2, {0, 1, 0.4f}, {0.01f, 0.02f, 0}));
  source[5] = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
  source[9] = {2e15f, 0, 0};
  for (bool pointToPlane : {false, true})
  {
    SCOPED_TRACE(pointToPlane ? "point-to-plane" : "point-to-point");
    Options options;
    options.pointToPlane = pointToPlane;
    options.keepResiduals = true;
    const Result result = align(source, target, options);
    ASSERT_EQ(result.residuals.size(), source.size());
    ASSERT_EQ(result.movedSource.size(), 3 * source.size());
    EXPECT_TRUE(std::isnan(result.residuals[5]));
    EXPECT_TRUE(std::isnan(result.residuals[9]));
    EXPECT_EQ(result.movedSource[27], 2e15f);
    const Eigen::Matrix4f m = [&]
    {
      Eigen::Matrix4f t = Eigen::Matrix4f::Identity();
      for (int r = 0; r < 3; ++r)
      {
        for (int c = 0; c < 4; ++c)
        {
          t(r, c) = result.transform[4 * r + c];
        }
      }
      return t;
    }();
    for (std::size_t i = 0; i < source.size(); i += 37)
    {
      if (i == 5 || i == 9)
      {
        continue;
      }
      const Eigen::Vector4f q = m * Eigen::Vector4f(source[i][0], source[i][1], source[i][2], 1);
      for (int k = 0; k < 3; ++k)
      {
        EXPECT_NEAR(result.movedSource[3 * i + k], q[k], 1e-5f);
      }
      // The brute-force nearest target point.
      float nearest = std::numeric_limits<float>::infinity();
      for (const auto& t : target)
      {
        nearest = std::min(nearest, (q.head<3>() - Eigen::Vector3f(t[0], t[1], t[2])).norm());
      }
      if (pointToPlane)
      {
        EXPECT_LE(result.residuals[i], nearest + 1e-5f);
      }
      else
      {
        EXPECT_NEAR(result.residuals[i], nearest, 1e-5f);
      }
    }
  }
  EXPECT_TRUE(align(source, target).residuals.empty());
}

// The predicted sigma grows with the noise, in proportion; the benchmark checks it against the
// spread of many runs.
TEST(Verdict, CovarianceScalesWithTheNoise)
{
  const PointList target = bumpyPart(4000, 3);
  const PointList clean = moved(bumpyPart(2500, 4), motion(2, {0.2f, 1, 0}, {0.01f, 0, 0.02f}));
  Options options;
  options.pointToPlane = true;
  options.convergenceTolerance = 1e-9;
  const Result low = align(noisy(clean, 0.001f, 1), target, options);
  const Result high = align(noisy(clean, 0.004f, 1), target, options);
  ASSERT_TRUE(low.accepted);
  ASSERT_TRUE(high.accepted);
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_GT(low.sigmaDegrees[i], 0);
    EXPECT_GT(low.sigmaTranslation[i], 0);
    EXPECT_NEAR(high.sigmaDegrees[i] / low.sigmaDegrees[i], 4, 1.2);
    EXPECT_NEAR(high.sigmaTranslation[i] / low.sigmaTranslation[i], 4, 1.2);
    EXPECT_DOUBLE_EQ(low.sigmaTranslation[i], std::sqrt(low.covariance[7 * (i + 3)]));
  }
}

// Float coordinates in a survey frame are coarser than the part: the result says so.
TEST(Verdict, WarnsWhereFloatCoordinatesAreTooCoarse)
{
  const PointList part = bumpyPart(2000, 5); // 2 units across
  const PointList nearby = moved(part, motion(1, {0, 0, 1}, {0.01f, 0, 0}));
  EXPECT_TRUE(align(nearby, part).warnings.empty());
  for (const Eigen::Vector3f& far :
       {Eigen::Vector3f(665187.52f, 5648349.9f, 241.77f), Eigen::Vector3f(0, 0, 1e4f)})
  {
    const Eigen::Affine3f away{Eigen::Translation3f(far)};
    const Result result = align(moved(nearby, away), moved(part, away));
    ASSERT_EQ(result.warnings.size(), 1u) << far.transpose();
    EXPECT_NE(result.warnings[0].find("from the origin"), std::string::npos) << result.warnings[0];
  }
}

} // namespace
} // namespace orvalign::test
