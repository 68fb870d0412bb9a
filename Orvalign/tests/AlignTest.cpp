// orvalign::align: equality with pcTransformation under the defaults, the motions it recovers
// from partial scans, why it stops, its threads, and what it refuses.

#include "TestSupport.h"
#include "Workers.h"

#include <Orvalign/Orvalign.h>
#include <Orvalign/Registration.h>

#include <pcl/registration/icp.h>

#include <limits>
#include <random>
#include <string>
#include <thread>

namespace orvalign::test
{
namespace
{

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The list comes in by value, so the caller's points stay as they were and the shifted copy is
// returned. The fixed seed makes the noise the same on every run; x, y and z of each point take
// successive draws.
PointList withNoise(PointList points, float sigma, unsigned seed)
{
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, sigma);
  for (auto& p : points)
  {
    for (int c = 0; c < 3; ++c)
    {
      p[c] += noise(random);
    }
  }
  return points;
}

/// Bare PCL ICP as pcTransformation runs it, with the kept pairs of every iteration counted.
std::vector<std::size_t> pairsPerIteration(const PointList& src, const PointList& tgt,
                                           int maxIterations)
{
  using Cloud = pcl::PointCloud<pcl::PointXYZ>;
  Cloud::Ptr source(new Cloud), target(new Cloud);
  for (const auto& p : src)
  {
    source->push_back(pcl::PointXYZ(p[0], p[1], p[2]));
  }
  for (const auto& p : tgt)
  {
    target->push_back(pcl::PointXYZ(p[0], p[1], p[2]));
  }
  // Kept free of the library's own settings and workers, so its pair counts are a baseline
  // independent of the code under test. Only the iteration limit is set; the other criteria stay
  // at PCL's defaults.
  pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ, float> icp;
  icp.setMaximumIterations(maxIterations);
  std::vector<std::size_t> pairs;
  std::function<pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ,
                                           float>::UpdateVisualizerCallbackSignature>
      count = [&](const Cloud&, const pcl::Indices& s, const Cloud&, const pcl::Indices&)
  { pairs.push_back(s.size()); };
  // PCL's registration of the callback reads the clouds: they go in first.
  icp.setInputSource(source);
  icp.setInputTarget(target);
  icp.registerVisualizationCallback(count);
  Cloud aligned;
  icp.align(aligned);
  // PCL reports the start as well, before any pair exists.
  if (!pairs.empty())
  {
    // After this, entry k belongs to iteration k + 1, which is how the onIteration callback of
    // align numbers its steps. With the extra first entry left in, every comparison would be off
    // by one.
    pairs.erase(pairs.begin());
  }
  return pairs;
}

/// Rotation error in degrees and translation error between a result and the expected motion.
struct Error
{
  double degrees, translation;
};

// Rows holds a 3x4 matrix row by row: rotation element (i, j) sits at 4 * i + j and the
// translation in column 3. The product of the found rotation and the transposed expected one is
// the identity when they agree, and its trace is 1 + 2 cos(angle). A trace of 1 gives a cosine of
// 0, so 90 degrees.
Error errorOf(const Rows& rows, const Eigen::Affine3f& expected)
{
  Eigen::Matrix3d r;
  Eigen::Vector3d t;
  for (int i = 0; i < 3; ++i)
  {
    for (int j = 0; j < 3; ++j)
    {
      r(i, j) = rows[4 * i + j];
    }
    t(i) = rows[4 * i + 3];
  }
  const Eigen::Matrix3d delta = r * expected.rotation().cast<double>().transpose();
  // Rounding can push the trace slightly past 3, and acos of a value above 1 is NaN; the clamp
  // turns that case into an error of 0 degrees.
  const double cosAngle = std::clamp((delta.trace() - 1) / 2, -1.0, 1.0);
  return {std::acos(cosAngle) * 180 / M_PI, (t - expected.translation().cast<double>()).norm()};
}

::testing::AssertionResult sameResult(const Result& a, const Result& b)
{
  if (!sameBits(a.transform, b.transform))
  {
    return sameBits(a.transform, b.transform);
  }
  // Exact comparison on purpose: the same computation must give the same bits; NaN == NaN here.
  auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
  // threadsUsed is deliberately not part of the comparison, because serial and threaded runs are
  // compared through this function. overlapUsed is compared with plain !=, so unlike rms and
  // fitness a NaN there counts as a difference.
  if (a.stop != b.stop || a.iterations != b.iterations || !same(a.rms, b.rms) ||
      !same(a.fitness, b.fitness) || a.correspondences != b.correspondences ||
      a.overlapUsed != b.overlapUsed || a.targetPoints != b.targetPoints)
  {
    // overlapUsed and targetPoints are compared but not printed: when the values in this message
    // all agree, look at those two.
    return ::testing::AssertionFailure()
           << "stop " << stopName(a.stop) << "/" << stopName(b.stop) << ", iterations "
           << a.iterations << "/" << b.iterations << ", rms " << a.rms << "/" << b.rms
           << ", fitness " << a.fitness << "/" << b.fitness << ", pairs " << a.correspondences
           << "/" << b.correspondences;
  }
  // The verdict and the uncertainty come from the same pairs and the same sums.
  if (a.accepted != b.accepted || a.concerns != b.concerns || a.freeMotions != b.freeMotions ||
      a.unconstrainedMotions != b.unconstrainedMotions || !same(a.targetSpacing, b.targetSpacing) ||
      a.covariance != b.covariance || a.sigmaDegrees != b.sigmaDegrees ||
      a.sigmaTranslation != b.sigmaTranslation)
  {
    return ::testing::AssertionFailure()
           << "the verdicts or covariances differ: accepted " << a.accepted << "/" << b.accepted
           << ", free motions '" << a.freeMotions << "'/'" << b.freeMotions << "'";
  }
  return ::testing::AssertionSuccess();
}

/// A curved, bumpy surface over [-1, 1]^2 sampled uniformly at random. Random rather than on a
/// grid: a grid lets point-to-point ICP lock in one cell away from the answer.
PointList randomSurface(int count, unsigned seed)
{
  // Each point takes two draws, u and then v, so with one seed a shorter surface is the beginning
  // of a longer one. The height at u = v = 0 is 0.2, and the four amplitudes plus the u * v term
  // keep it within 0.75 of zero.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
  PointList points;
  for (int i = 0; i < count; ++i)
  {
    const float u = coordinate(random), v = coordinate(random);
    points.push_back({u, v,
                      0.3f * std::sin(2.0f * u) + 0.2f * std::cos(1.5f * v) + 0.1f * u * v +
                          0.15f * std::sin(5.0f * u) * std::cos(4.0f * v)});
  }
  return points;
}

/// A target surface and a scan of part of it: the target points with u below `keep` (of the
/// -1..1 range) with noise, plus `outliers` of that count scattered well above the surface, all
/// carried by the inverse of `motion` so that the answer is `motion`.
struct Scan
{
  PointList source, target;
  Eigen::Affine3f motion;
};

// With keep = 0.2 the scan covers u from -1 to 0.2, about 60% of the target: some 1800 of 3000
// points. With outliers = 0.1 about 180 more are added. The target itself stays free of noise, and
// the seed fixes the surface, the scatter and the noise.
Scan partialScan(float keep, float outliers, const Eigen::Affine3f& motion, unsigned seed,
                 int targetPoints = 3000)
{
  Scan scan;
  scan.motion = motion;
  scan.target = randomSurface(targetPoints, seed);
  PointList part;
  for (const auto& p : scan.target)
  {
    if (p[0] < keep)
    {
      part.push_back(p);
    }
  }
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
  // The fraction is taken of the covered part, not of the finished scan: 0.1 makes the outliers
  // 0.1 / 1.1, about 9%, of the source. The cast rounds down.
  const auto extra = static_cast<std::size_t>(outliers * part.size());
  for (std::size_t i = 0; i < extra; ++i)
  {
    // The heights run from 1.0 to 1.8, while the surface stays below 0.75, so no outlier can lie
    // on the surface by chance.
    part.push_back({coordinate(random), coordinate(random), 1.4f + 0.4f * coordinate(random)});
  }
  // Noise goes on before the inverse motion and reaches the outliers too. The motion has to be the
  // last step, or the transform that carries the source back onto the target would no longer be
  // exactly `motion`.
  scan.source = moved(withNoise(part, 0.002f, seed), motion.inverse());
  return scan;
}

TEST(Align, DefaultsRunTheRegistrationOfPcTransformation)
{
  const PointList patch = surfacePatch(800);
  const struct
  {
    const char* what;
    PointList src, tgt;
    int iterations;
  } cases[] = {
      {"small motion, noisy", withNoise(patch, 0.003f, 1),
       moved(patch, motion(4, {0.3f, 1, 0.2f}, {0.05f, -0.02f, 0.01f})), 50},
      {"larger motion, noisy", withNoise(patch, 0.01f, 2),
       moved(withNoise(patch, 0.01f, 3), motion(12, {1, 0.2f, 0.5f}, {0.1f, 0, 0.05f})), 80},
      {"lattice with ties", lattice(10, 8, 4),
       moved(lattice(10, 8, 4), motion(6, {0, 0, 1}, {0.3f, 0.2f, 0})), 30},
      {"unrelated clouds", patch, withNoise(lattice(10, 10, 8), 0.01f, 4), 40},
  };
  for (const auto& c : cases)
  {
    // pcTransformation takes its lists by non-const reference, so it gets copies and the later
    // calls read the untouched case.
    PointList s = c.src, t = c.tgt;
    Rows reference;
    // It returns false for lists of unequal length, so both clouds of a case need the same number
    // of points.
    ASSERT_TRUE(pcTransformation(s, t, reference.data(), c.iterations));
    const std::vector<std::size_t> referencePairs = pairsPerIteration(c.src, c.tgt, c.iterations);

    Options options;
    options.maxIterations = c.iterations;
    std::vector<std::size_t> pairs;
    // Returning true lets the run go on. The index check requires one call per iteration, in order
    // and counted from 1, so `pairs` lines up with the reference entry by entry.
    options.onIteration = [&](const Iteration& step)
    {
      EXPECT_EQ(step.index, static_cast<int>(pairs.size()) + 1) << c.what;
      pairs.push_back(step.correspondences);
      return true;
    };
    const Result result = align(c.src, c.tgt, options);
    // The transform is compared within a tolerance, while the pair counts below must match exactly
    // in every iteration. A run that paired points differently but ended close by would still
    // fail.
    EXPECT_TRUE(near(result.transform, reference, 1e-5f)) << c.what;
    EXPECT_EQ(pairs, referencePairs) << c.what;
    EXPECT_EQ(result.iterations, static_cast<int>(referencePairs.size())) << c.what;
    // A run that uses its whole budget must report IterationLimit; one that ends earlier can only
    // have converged, since the callback never cancels.
    EXPECT_EQ(result.stop,
              result.iterations < c.iterations ? Stop::Converged : Stop::IterationLimit)
        << c.what;
  }
}

TEST(Align, RecoversAKnownMotionFromAPartialScanWithOutliers)
{
  const Scan scan = partialScan(0.2f, 0.1f, motion(8, {0.4f, 1, 0.3f}, {0.06f, -0.04f, 0.03f}), 7);
  ASSERT_LT(scan.source.size(), scan.target.size());

  Options plain;
  plain.maxIterations = 200;
  const Error plainError = errorOf(align(scan.source, scan.target, plain).transform, scan.motion);
  // The fixture must defeat plain ICP, or the rows below would prove nothing.
  EXPECT_GT(plainError.degrees, 0.3) << "plain ICP already recovers the motion";

  const struct
  {
    const char* what;
    // A value of 0 asks align to estimate the overlap; 0.55 fixes it well below the 0.91 or so of
    // the scan that really lies on the target.
    double overlap;
    bool pointToPlane;
  } cases[] = {
      {"overlap 0.55", 0.55, false}, {"overlap auto", 0, false}, {"auto, point-to-plane", 0, true}};
  for (const auto& c : cases)
  {
    Options options = plain;
    options.overlap = c.overlap;
    options.pointToPlane = c.pointToPlane;
    const Result result = align(scan.source, scan.target, options);
    const Error error = errorOf(result.transform, scan.motion);
    EXPECT_LT(error.degrees, 0.1) << c.what;
    EXPECT_LT(error.translation, 0.002) << c.what;
    // About 1/1.1 of the scan is the part; the outliers must be among the rejected pairs.
    EXPECT_LT(result.overlapUsed, 0.93) << c.what;
    EXPECT_GT(result.fitness, 0.8) << c.what;
    EXPECT_LT(result.rms, 0.01) << c.what;
  }
}

TEST(Align, StopReasons)
{
  const PointList patch = surfacePatch(600);
  const PointList target = moved(patch, motion(10, {0.2f, 1, 0.4f}, {0.08f, 0.02f, -0.03f}));
  const PointList noisy = withNoise(patch, 0.002f, 5);
  // Far from the origin, where float noise of the estimate exceeds PCL's 1e-12 MSE test.
  const Eigen::Affine3f far = motion(0, {0, 0, 1}, {800, -500, 300});

  Options limit;
  limit.maxIterations = 3;
  const Result afterThree = align(noisy, target, limit);
  EXPECT_EQ(afterThree.stop, Stop::IterationLimit);
  EXPECT_EQ(afterThree.iterations, 3);
  EXPECT_EQ(afterThree.criterion, Criterion::None);

  Options cancel;
  int calls = 0;
  // The comma operator counts the call first and then returns the comparison: true for steps 1 and
  // 2, false for step 3. The run thus ends with three finished iterations and three calls.
  cancel.onIteration = [&](const Iteration& step) { return ++calls, step.index < 3; };
  const Result cancelled = align(noisy, target, cancel);
  EXPECT_EQ(cancelled.stop, Stop::Cancelled);
  EXPECT_EQ(cancelled.iterations, 3);
  EXPECT_EQ(calls, 3);
  // A cancel keeps the estimate of the iteration just reported: cancelling at step 3 gives the
  // same bits as a limit of 3 on the same input.
  EXPECT_TRUE(sameBits(cancelled.transform, afterThree.transform));

  Options converge;
  converge.maxIterations = 200;
  const Result converged = align(noisy, target, converge);
  EXPECT_EQ(converged.stop, Stop::Converged);
  EXPECT_NE(converged.criterion, Criterion::None);
  EXPECT_LT(converged.iterations, 200);

  // An 80 mm scan with 0.01 mm noise: PCL's default criteria wait for the float noise of each
  // estimate to vanish, the relative tolerance ends the run.
  const Eigen::Affine3f toMillimetres(Eigen::Scaling(40.0f));
  const PointList mmSource = moved(surfacePatch(400), toMillimetres);
  const PointList mmTarget =
      withNoise(moved(mmSource, motion(3, {0.2f, 0.4f, 1}, {1.2f, -0.7f, 0.5f})), 0.01f, 12);
  Options strict;
  strict.maxIterations = 150;
  EXPECT_EQ(align(mmSource, mmTarget, strict).stop, Stop::IterationLimit);
  // Only the relative tolerance differs from the strict run on the same clouds, so the earlier
  // stop and its criterion can be put down to that option alone.
  Options tolerant = strict;
  tolerant.convergenceTolerance = 1e-6;
  const Result relative = align(mmSource, mmTarget, tolerant);
  EXPECT_EQ(relative.stop, Stop::Converged);
  EXPECT_EQ(relative.criterion, Criterion::RelativeMse);
  EXPECT_LT(relative.iterations, 150);

  const struct
  {
    const char* what;
    PointList src, tgt;
    Rows guess;
    // Around 800 neighbouring floats are about 6e-5 apart, so the case far from the origin is
    // allowed 2e-4, roughly three such steps, where the patch near the origin is held to 1e-6.
    float tolerance; // float rounding of one estimate at the data's magnitude
  } exact[] = {
      {"identical lists", patch, patch, identityRows, 1e-6f},
      {"identical lists far from the origin", moved(patch, far), moved(patch, far), identityRows,
       2e-4f},
      {"the guess is the answer", patch, target,
       motionRows(motion(10, {0.2f, 1, 0.4f}, {0.08f, 0.02f, -0.03f})), 1e-5f},
  };
  // Each guess already solves its case, so the run may use at most two iterations and must end
  // where it started, within the rounding allowed for that case.
  for (const auto& c : exact)
  {
    Options options;
    options.initialGuess = c.guess;
    const Result result = align(c.src, c.tgt, options);
    EXPECT_EQ(result.stop, Stop::Converged) << c.what;
    EXPECT_LE(result.iterations, 2) << c.what;
    EXPECT_TRUE(near(result.transform, c.guess, c.tolerance)) << c.what;
  }

  // A shift of 0.5 along x and no rotation. It differs from the identity on purpose: the check
  // below can then tell a returned initial guess from a default transform.
  const Rows shifted = {1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0};
  const struct
  {
    const char* what;
    PointList src, tgt;
    double maxDistance;
  } tooFew[] = {
      {"two source points", {{0, 0, 0}, {1, 0, 0}}, patch, inf},
      {"three target points, one NaN", patch, {{0, 0, 0}, {1, 0, 0}, {nan, 0, 0}}, inf},
      {"empty target", patch, {}, inf},
  };
  for (const auto& c : tooFew)
  {
    Options options;
    options.initialGuess = shifted;
    const Result result = align(c.src, c.tgt, options);
    EXPECT_EQ(result.stop, Stop::TooFewPoints) << c.what;
    EXPECT_TRUE(sameBits(result.transform, shifted)) << c.what;
    EXPECT_EQ(result.correspondences, 0u) << c.what;
    EXPECT_EQ(result.iterations, 0) << c.what;
  }

  // Every pair farther than the limit: the run itself runs out of pairs.
  Options tight;
  // Unlike the cases above, both clouds have plenty of points here; it is the distance limit that
  // leaves fewer than three pairs.
  tight.maxCorrespondenceDistance = 1e-6;
  const Result starved = align(noisy, target, tight);
  EXPECT_EQ(starved.stop, Stop::TooFewPoints);
  EXPECT_LT(starved.correspondences, 3u);
}

TEST(Align, UnequalLengthsConstInputsAndBothOverloads)
{
  const Scan scan = partialScan(0.5f, 0, motion(5, {1, 0.3f, 0.2f}, {0.02f, 0.03f, 0}), 11);
  // Copies taken before the call, so the comparison after it shows that align left both inputs
  // alone.
  const PointList sourceBefore = scan.source, targetBefore = scan.target;
  const std::vector<std::vector<float>>& source = scan.source;
  const std::vector<std::vector<float>>& target = scan.target;
  ASSERT_NE(source.size(), target.size());

  Options options;
  options.overlap = 0;
  const Result lists = align(source, target, options);
  EXPECT_EQ(scan.source, sourceBefore);
  EXPECT_EQ(scan.target, targetBefore);
  EXPECT_EQ(lists.sourcePoints, source.size());
  EXPECT_EQ(lists.targetPoints, target.size());
  EXPECT_LT(errorOf(lists.transform, scan.motion).degrees, 0.1);

  std::vector<float> packedSource, packedTarget;
  for (const auto& p : source)
  {
    packedSource.insert(packedSource.end(), p.begin(), p.begin() + 3);
  }
  for (const auto& p : target)
  {
    packedTarget.insert(packedTarget.end(), p.begin(), p.begin() + 3);
  }
  // The packed form is three floats per point with nothing in between, and the counts are points,
  // not floats. Both overloads must agree bit for bit in the transform, not just closely.
  const Result packed =
      align(packedSource.data(), source.size(), packedTarget.data(), target.size(), options);
  EXPECT_TRUE(sameResult(packed, lists));

  // A fourth coordinate is ignored.
  PointList wide = source;
  for (auto& p : wide)
  {
    p.push_back(99.0f);
  }
  EXPECT_TRUE(sameResult(align(wide, target, options), lists));
}

TEST(Align, InvalidPointsFollowTheOneRule)
{
  const struct
  {
    // The limit of 1e15 is inclusive: 1e15 passes and 1.01e15 does not. A finite 3e38 is refused
    // like an infinity, while the denormal 1e-40 is accepted, so small values have no lower limit.
    float x, y, z;
    bool valid;
  } points[] = {{0, 0, 0, true},       {1e15f, -1e15f, 0, true}, {1.01e15f, 0, 0, false},
                {0, -3e38f, 0, false}, {0, 0, nan, false},       {inf, 0, 0, false},
                {0, -inf, 0, false},   {1e-40f, 0, 0, true}};
  for (const auto& p : points)
  {
    EXPECT_EQ(isValidPoint(p.x, p.y, p.z), p.valid) << p.x << " " << p.y << " " << p.z;
  }

  const PointList patch = surfacePatch(400);
  const PointList target = moved(patch, motion(5, {0, 1, 0}, {0.02f, 0, 0}));
  PointList spoiled = patch;
  // Inserted in the middle rather than at the end, so that the points behind it move by one index.
  // Dropping it must restore the order of the rest to give the result of the clean run.
  spoiled.insert(spoiled.begin() + 10, {3e38f, -3e38f, 3e38f});
  spoiled.push_back({nan, 0, 0});
  PointList spoiledTarget = target;
  spoiledTarget.push_back({0, 2e15f, 0});
  const Result clean = align(patch, target);
  const Result dropped = align(spoiled, spoiledTarget);
  // targetPoints is part of this comparison, so the refused target point must not be counted;
  // sourcePoints is not, hence the separate check below.
  EXPECT_TRUE(sameResult(dropped, clean));
  EXPECT_EQ(dropped.sourcePoints, patch.size());
}

TEST(Align, RefusesBadOptionsAndMalformedInput)
{
  const PointList patch = surfacePatch(50);
  // Each case starts from the default options and changes one field, so the error can only come
  // from that field. The expected message is a fragment naming it or the rule it breaks.
  auto with = [](auto change)
  {
    Options options;
    change(options);
    return options;
  };
  const struct
  {
    const char* what;
    // Guess elements follow the 3x4 row layout: 0 and 10 lie on the rotation's diagonal, 3, 7 and
    // 11 are the x, y and z translation. Setting element 10 to -1 keeps the columns orthonormal
    // but makes the determinant -1, a reflection. In the last guess case 2e14 + 9e14 = 1.1e15
    // passes the limit of 1e15, though the point and the shift are each within it.
    Options options;
    PointList src;
    const char* message;
  } cases[] = {
      {"negative threads", with([](Options& o) { o.threads = -1; }), patch, "threads"},
      {"overlap above 1", with([](Options& o) { o.overlap = 1.5; }), patch, "overlap"},
      {"negative overlap", with([](Options& o) { o.overlap = -0.1; }), patch, "overlap"},
      {"NaN overlap", with([](Options& o) { o.overlap = nan; }), patch, "overlap"},
      {"zero distance", with([](Options& o) { o.maxCorrespondenceDistance = 0; }), patch,
       "maxCorrespondenceDistance"},
      {"NaN distance", with([](Options& o) { o.maxCorrespondenceDistance = nan; }), patch,
       "maxCorrespondenceDistance"},
      {"negative tolerance", with([](Options& o) { o.convergenceTolerance = -1; }), patch,
       "convergenceTolerance"},
      {"scaled guess", with([](Options& o) { o.initialGuess[0] = 2; }), patch, "rotation"},
      {"mirrored guess", with([](Options& o) { o.initialGuess[10] = -1; }), patch, "rotation"},
      {"NaN in guess", with([](Options& o) { o.initialGuess[7] = nan; }), patch, "non-finite"},
      // Finite, but the moved source leaves the valid-point range: PCL "converged" to NaN.
      {"guess translation 1e37", with([](Options& o) { o.initialGuess[3] = 1e37f; }), patch,
       "valid-point range"},
      {"guess translation -1e21", with([](Options& o) { o.initialGuess[11] = -1e21f; }), patch,
       "valid-point range"},
      {"guess pushing a valid point past 1e15", with([](Options& o) { o.initialGuess[7] = 9e14f; }),
       PointList{{0, 2e14f, 0}, {1, 0, 0}, {0, 1, 0}}, "valid-point range"},
      {"short point", Options{}, PointList{{0, 0, 0}, {1, 0}, {0, 1, 0}}, "source point 1 has 2"},
  };
  for (const auto& c : cases)
  {
    const Result result = align(c.src, patch, c.options);
    EXPECT_EQ(result.stop, Stop::Error) << c.what;
    EXPECT_NE(result.error.find(c.message), std::string::npos) << c.what << ": " << result.error;
    EXPECT_EQ(result.iterations, 0) << c.what;
  }
  const Result null = align(nullptr, 4, patch[0].data(), 1);
  EXPECT_EQ(null.stop, Stop::Error);
  EXPECT_NE(null.error.find("source is null"), std::string::npos) << null.error;

  Options throwing;
  // An exception from the host's callback must not leave align; it has to come back as Stop::Error
  // with the exception's own text in the message.
  throwing.onIteration = [](const Iteration&) -> bool { throw std::runtime_error("host bug"); };
  const Result thrown = align(patch, patch, throwing);
  EXPECT_EQ(thrown.stop, Stop::Error);
  EXPECT_NE(thrown.error.find("host bug"), std::string::npos) << thrown.error;
}

TEST(Align, FitnessCountsSourcePointsWithinTheInlierDistance)
{
  // 1000 scan points on the surface and 250 a whole unit above it: 0.8 of the scan is inlier.
  PointList target = surfacePatch(2000);
  PointList source = surfacePatch(1000);
  for (int i = 0; i < 250; ++i)
  {
    // The new point is built in full before the list grows, so reading source[i] in the same
    // statement is fine even when push_back reallocates.
    source.push_back({source[i][0], source[i][1], source[i][2] + 1.0f});
  }
  Options options;
  // The limit lies far below the offset of 1, so the 250 raised points find no partner while the
  // 1000 others do: 1000 / 1250 = 0.8 for both fitness and overlapUsed.
  options.maxCorrespondenceDistance = 0.1;
  const Result result = align(source, target, options);
  EXPECT_EQ(result.sourcePoints, 1250u);
  EXPECT_NEAR(result.fitness, 0.8, 1e-9);
  EXPECT_EQ(result.correspondences, 1000u);
  EXPECT_NEAR(result.overlapUsed, 0.8, 1e-9);
}

// Gives 3 * 2 * 2 = 12 sets, the distance changing fastest and the overlap slowest. Tests that
// index into the list depend on this order.
std::vector<Options> optionCombinations()
{
  std::vector<Options> all;
  for (double overlap : {1.0, 0.7, 0.0})
  {
    for (bool pointToPlane : {false, true})
    {
      for (double distance : {double(inf), 0.3})
      {
        Options options;
        options.maxIterations = 25;
        options.overlap = overlap;
        options.pointToPlane = pointToPlane;
        options.maxCorrespondenceDistance = distance;
        all.push_back(options);
      }
    }
  }
  return all;
}

TEST(Align, ThreadedEqualsSerialForEveryOption)
{
  if (usableCores() < 2)
  {
    GTEST_SKIP() << "one usable core: nothing runs threaded";
  }
  const Scan scan =
      partialScan(0.3f, 0.1f, motion(9, {0.3f, 1, 0.5f}, {0.05f, 0.02f, -0.04f}), 3, 9000);
  // Above the size where the search goes parallel, with room for two workers.
  ASSERT_GE(scan.source.size(), std::max(minPointsForThreads, 2 * minPointsPerWorker));
  // Each set is taken by value because the inner loop changes its thread count; the serial
  // reference has to run before that.
  for (Options options : optionCombinations())
  {
    const Result serial = align(scan.source, scan.target, options);
    EXPECT_EQ(serial.threadsUsed, 1u);
    for (int threads : {0, 2, 7})
    {
      options.threads = threads;
      const Result threaded = align(scan.source, scan.target, options);
      EXPECT_TRUE(sameResult(threaded, serial))
          << "overlap " << options.overlap << ", point-to-plane " << options.pointToPlane
          << ", distance " << options.maxCorrespondenceDistance << ", threads " << threads;
      EXPECT_GT(threaded.threadsUsed, 1u) << "threads " << threads << " ran serially";
    }
  }
}

TEST(Align, ConcurrentCallsGiveTheSerialResults)
{
  std::vector<Scan> scans;
  std::vector<Options> options = optionCombinations();
  for (unsigned i = 0; i < 8; ++i)
  {
    // The scans differ in coverage (keep from -0.2 to 0.5), motion and seed, so a result mixed up
    // between two calls would not pass for the right one. The eight calls use the first eight
    // option sets, with overlaps 1.0 and 0.7.
    scans.push_back(partialScan(0.1f * i - 0.2f, 0.05f,
                                motion(3.0f + i, {0.2f, 1, 0.1f * i}, {0.01f * i, 0.02f, 0}), i));
  }
  std::vector<Result> serial;
  for (unsigned i = 0; i < 8; ++i)
  {
    serial.push_back(align(scans[i].source, scans[i].target, options[i % options.size()]));
  }

  // Sized before the threads start: each thread writes only its own element and the vector never
  // reallocates, so no lock is needed. The results are read after the joins.
  std::vector<Result> concurrent(8);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 8; ++i)
  {
    // The index is captured by value because the loop goes on changing i while the threads run;
    // what is captured by reference outlives the joins.
    threads.emplace_back(
        [&, i]
        { concurrent[i] = align(scans[i].source, scans[i].target, options[i % options.size()]); });
  }
  for (std::thread& t : threads)
  {
    t.join();
  }
  for (unsigned i = 0; i < 8; ++i)
  {
    EXPECT_TRUE(sameResult(concurrent[i], serial[i])) << "call " << i;
  }
}

TEST(Align, RotationStaysOrthonormalOverManyIterations)
{
  // Far from the origin the float noise of each increment never lets PCL's MSE test fire, so
  // all 500 iterations run and accumulate their rounding.
  const PointList patch = moved(surfacePatch(500), motion(0, {0, 0, 1}, {900, 400, -700}));
  Options options;
  options.maxIterations = 500;
  const Result result =
      align(withNoise(patch, 0.01f, 9), moved(patch, motion(3, {1, 1, 0}, {0.1f, 0, 0})), options);
  ASSERT_EQ(result.iterations, 500) << "the case must run all iterations";
  Eigen::Matrix3d r;
  for (int i = 0; i < 3; ++i)
  {
    for (int j = 0; j < 3; ++j)
    {
      r(i, j) = result.transform[4 * i + j];
    }
  }
  // A rotation times its transpose is the identity, but so is a reflection; the determinant check
  // that follows rules the latter out.
  EXPECT_LT((r.transpose() * r - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-6);
  EXPECT_NEAR(r.determinant(), 1.0, 1e-6);
}

} // namespace
} // namespace orvalign::test

namespace orvalign::test
{
namespace
{

// Degenerate and extreme inputs: never an exception, never a non-finite transform, whatever
// the options.
TEST(Align, DegenerateInputsGiveFiniteTransforms)
{
  PointList same(10, {1, 2, 3}), line, tiny, huge;
  for (int i = 0; i < 10; ++i)
  {
    line.push_back({float(i), 0, 0});
    // Squared distances here are around 1e-60, which is zero in float, so distinct points look
    // coincident to code that squares in float.
    tiny.push_back({i * 1e-30f, (i % 3) * 1e-30f, (i % 5) * 1e-30f});
    // The largest coordinate is 9e14, still inside the 1e15 limit, so the points are kept and
    // reach the registration instead of being dropped as invalid.
    huge.push_back({i * 1e14f, (i % 3) * 1e14f, (i % 5) * 1e-20f});
  }
  const struct
  {
    const char* what;
    PointList src, tgt;
  } cases[] = {{"one point ten times", same, same},
               {"collinear", line, line},
               {"1e-30 apart", tiny, tiny},
               {"1e14 apart, flat", huge, line},
               {"a point onto a line", same, line}};
  for (const auto& c : cases)
  {
    for (Options options : optionCombinations())
    {
      const Result result = align(c.src, c.tgt, options);
      // Other stop reasons are accepted, since some option sets may end for lack of pairs; what
      // counts is that the run is no error and each transform value is finite.
      EXPECT_NE(result.stop, Stop::Error) << c.what << ": " << result.error;
      for (float v : result.transform)
      {
        EXPECT_TRUE(std::isfinite(v)) << c.what << ", overlap " << options.overlap
                                      << ", point-to-plane " << options.pointToPlane;
      }
    }
  }
}

} // namespace
} // namespace orvalign::test
