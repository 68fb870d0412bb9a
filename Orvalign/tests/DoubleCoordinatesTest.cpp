// Registration on double coordinates far from the origin: a survey-frame scan and a part 10 km
// out, where the float overloads quantise the input before they start (and say so), while the
// double overload recovers the exact motion in the caller's frame.

#include <Orvalign/Registration.h>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace orvalign::test
{
namespace
{

using Points = std::vector<double>; // packed x, y, z

/// A bumpy surface `size` across, sampled at random and placed at `at`, in double: it fixes
/// every motion.
Points bumpySurface(int count, double size, const Eigen::Vector3d& at, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> coordinate(-1, 1);
  Points out;
  for (int i = 0; i < count; ++i)
  {
    const double u = coordinate(random), v = coordinate(random);
    const double w = 0.25 * std::sin(3 * u + 1) + 0.2 * std::cos(2.5 * v) + 0.15 * u * v +
                     0.2 * std::exp(-((u - 0.3) * (u - 0.3) + (v + 0.2) * (v + 0.2)) / 0.05);
    const Eigen::Vector3d p = at + 0.5 * size * Eigen::Vector3d(u, v, w);
    out.insert(out.end(), {p.x(), p.y(), p.z()});
  }
  return out;
}

Points movedBy(const Points& points, const Eigen::Isometry3d& m)
{
  Points out;
  for (std::size_t i = 0; i < points.size(); i += 3)
  {
    const Eigen::Vector3d q = m * Eigen::Vector3d(points[i], points[i + 1], points[i + 2]);
    out.insert(out.end(), {q.x(), q.y(), q.z()});
  }
  return out;
}

std::vector<float> asFloat(const Points& points)
{
  return std::vector<float>(points.begin(), points.end());
}

Eigen::Vector3d centroid(const Points& points)
{
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (std::size_t i = 0; i < points.size(); i += 3)
  {
    sum += Eigen::Vector3d(points[i], points[i + 1], points[i + 2]);
  }
  return sum / double(points.size() / 3);
}

Eigen::Isometry3d isometryOf(const std::array<double, 16>& m)
{
  Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
  out.matrix() = Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(m.data());
  return out;
}

/// The source is the target turned by `degrees` about its own centroid and moved by `shift`;
/// the registration must find the way back.
struct FarCase
{
  const char* name;
  Eigen::Vector3d at;
  double size;
  double degrees;
  Eigen::Vector3d axis;
  Eigen::Vector3d shift;
  bool pointToPlane;
};

// The survey scan of a real XYZ export (metres, 40 m across) and a part of 200 mm at 10 km.
const FarCase farCases[] = {
    {"survey frame", {665187.52, 5648349.90, 241.77}, 40, 2, {0, 0, 1}, {0.03, -0.04, 0.02}, false},
    {"survey frame, point-to-plane",
     {665187.52, 5648349.90, 241.77},
     40,
     2,
     {0, 0, 1},
     {0.03, -0.04, 0.02},
     true},
    {"part 10 km out", {1e7, -2.5e6, 3e6}, 200, 2, {0.3, -0.5, 1}, {0.8, 0.5, -1.2}, true},
};

struct FarRun
{
  Points target, source;
  Eigen::Isometry3d truth; // source -> target
};

Options farOptions(const FarCase& c)
{
  Options options;
  options.convergenceTolerance = 1e-9;
  options.maxIterations = 100;
  options.keepResiduals = true;
  options.pointToPlane = c.pointToPlane;
  return options;
}

FarRun farRun(const FarCase& c)
{
  FarRun run;
  run.target = bumpySurface(3000, c.size, c.at, 7);
  const Eigen::Vector3d centre = centroid(run.target);
  const Eigen::Isometry3d turn = Eigen::Translation3d(centre + c.shift) *
                                 Eigen::AngleAxisd(c.degrees * M_PI / 180, c.axis.normalized()) *
                                 Eigen::Translation3d(-centre);
  run.source = movedBy(run.target, turn);
  run.truth = turn.inverse();
  return run;
}

TEST(DoubleCoordinates, RecoversTheExactMotionFarFromTheOrigin)
{
  for (const FarCase& c : farCases)
  {
    SCOPED_TRACE(c.name);
    const FarRun run = farRun(c);
    const Options options = farOptions(c);
    const Result r = align(run.source.data(), run.source.size() / 3, run.target.data(),
                           run.target.size() / 3, options);
    ASSERT_EQ(r.stop, Stop::Converged) << r.error;
    EXPECT_EQ(r.fitness, 1);
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    EXPECT_LT(r.rms, 1e-6 * c.size);
    EXPECT_DOUBLE_EQ(r.matrix[15], 1);
    EXPECT_EQ(r.matrix[12], 0);

    const Eigen::Isometry3d found = isometryOf(r.matrix);
    // The transform itself, to 1e-6 relative: R element by element, t against the distance
    // from the origin, which its rounding scales with.
    const double reach = c.at.norm();
    EXPECT_LT((found.linear() - run.truth.linear()).cwiseAbs().maxCoeff(), 1e-6);
    EXPECT_LT((found.translation() - run.truth.translation()).norm(), 1e-6 * reach)
        << found.translation().transpose() << " vs " << run.truth.translation().transpose();
    // What it does to the part, to 1e-6 of its size: every source point lands on its original.
    double worst = 0;
    for (std::size_t i = 0; i < run.source.size(); i += 3)
    {
      const Eigen::Vector3d p(run.source[i], run.source[i + 1], run.source[i + 2]);
      worst = std::max(worst, (found * p - run.truth * p).norm());
    }
    EXPECT_LT(worst, 1e-6 * c.size);
    // The float matrix is the same transform rounded, and the moved source lands on the target
    // to float's resolution there.
    for (int i = 0; i < 12; ++i)
    {
      EXPECT_EQ(r.transform[i], static_cast<float>(r.matrix[i])) << i;
    }
    ASSERT_EQ(r.movedSource.size(), run.source.size());
    for (std::size_t i = 0; i < run.source.size(); ++i)
    {
      ASSERT_NEAR(r.movedSource[i], run.target[i], 1e-7 * reach + 1e-6 * c.size) << i;
    }
    // The turns' centre in the caller's frame: on the part.
    EXPECT_LT((Eigen::Vector3d(r.covarianceCentre.data()) - c.at).norm(), c.size);
  }
}

// The same inputs through the float overload: quantised, a wrong pose, and the warning that
// says why.
TEST(DoubleCoordinates, TheFloatPathWarnsOnTheSameInput)
{
  for (const FarCase& c : farCases)
  {
    SCOPED_TRACE(c.name);
    const FarRun run = farRun(c);
    const std::vector<float> source = asFloat(run.source), target = asFloat(run.target);
    const Result r =
        align(source.data(), source.size() / 3, target.data(), target.size() / 3, farOptions(c));
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find("from the origin"), std::string::npos) << r.warnings[0];
    // Its matrix is its float transform, widened.
    for (int i = 0; i < 12; ++i)
    {
      EXPECT_EQ(r.matrix[i], double(r.transform[i])) << i;
    }
    const Eigen::Isometry3d found = isometryOf(r.matrix);
    double worst = 0;
    for (std::size_t i = 0; i < run.source.size(); i += 3)
    {
      const Eigen::Vector3d p(run.source[i], run.source[i + 1], run.source[i + 2]);
      worst = std::max(worst, (found * p - run.truth * p).norm());
    }
    EXPECT_GT(worst, 1e-4 * c.size) << "the float path was expected to fail here";
  }
}

// Near the origin the double overload keeps the origin: the float registration of the rounded
// inputs, bit for bit.
TEST(DoubleCoordinates, NearTheOriginMatchesTheFloatOverload)
{
  const FarCase c = {"near", {0.5, -0.2, 0.1}, 2, 3, {0.2, 1, 0.3}, {0.02, 0, 0.01}, false};
  const FarRun run = farRun(c);
  const std::vector<float> source = asFloat(run.source), target = asFloat(run.target);
  Options options = farOptions(c);
  options.overlap = 0.8; // the trimmed pairs follow every rounding
  const Result single =
      align(source.data(), source.size() / 3, target.data(), target.size() / 3, options);
  const Result wide = align(run.source.data(), run.source.size() / 3, run.target.data(),
                            run.target.size() / 3, options);
  ASSERT_NE(single.stop, Stop::Error) << single.error;
  EXPECT_EQ(wide.stop, single.stop);
  EXPECT_EQ(wide.iterations, single.iterations);
  EXPECT_EQ(wide.transform, single.transform);
  EXPECT_EQ(wide.matrix, single.matrix);
  EXPECT_EQ(wide.rms, single.rms);
  EXPECT_EQ(wide.residuals, single.residuals);
  EXPECT_EQ(wide.covarianceCentre, single.covarianceCentre);
}

// Options in the caller's frame: a start pose given there is the same start moved to the local
// origin, and a result without iterations hands it back bit for bit.
TEST(DoubleCoordinates, TheInitialGuessIsInTheCallersFrame)
{
  const FarCase& c = farCases[0];
  const FarRun run = farRun(c);
  Options options = farOptions(c);
  // The truth, rounded to floats: R to 6e-8, t of some 200 km to 1.6 cm.
  for (int i = 0; i < 12; ++i)
  {
    options.initialGuess[i] = static_cast<float>(run.truth.matrix()(i / 4, i % 4));
  }
  // Read in the wrong frame the guess would start some 200 km off; in the caller's it starts
  // within the rounding of its floats.
  double firstRms = -1;
  options.onIteration = [&](const Iteration& step)
  {
    firstRms = firstRms < 0 ? step.rms : firstRms;
    return true;
  };
  const Result r = align(run.source.data(), run.source.size() / 3, run.target.data(),
                         run.target.size() / 3, options);
  ASSERT_EQ(r.stop, Stop::Converged) << r.error;
  EXPECT_GE(firstRms, 0);
  EXPECT_LT(firstRms, 0.5);
  EXPECT_LT(r.rms, 1e-6 * c.size);
  options.onIteration = nullptr;

  options.maxIterations = 50;
  const double two[] = {1, 2, 3, 4, 5, 6};
  const Result early = align(two, 2, run.target.data(), run.target.size() / 3, options);
  EXPECT_EQ(early.stop, Stop::TooFewPoints);
  EXPECT_EQ(early.transform, options.initialGuess);
  for (int i = 0; i < 12; ++i)
  {
    EXPECT_EQ(early.matrix[i], double(options.initialGuess[i])) << i;
  }
}

// What the float overloads refuse, the double one refuses with the same sentence; points that
// are not finite or beyond +-1e15 take no part.
TEST(DoubleCoordinates, FaultsAndInvalidPoints)
{
  const FarCase& c = farCases[0];
  const FarRun run = farRun(c);
  const std::size_t n = run.target.size() / 3;
  const Result nullSource = align(static_cast<const double*>(nullptr), 5, run.target.data(), n);
  EXPECT_EQ(nullSource.stop, Stop::Error);
  EXPECT_EQ(nullSource.error, "source is null with 5 points");
  const Result nullTarget = align(run.source.data(), n, static_cast<const double*>(nullptr), 4);
  EXPECT_EQ(nullTarget.error, "target is null with 4 points");
  Options bad;
  bad.overlap = 2;
  const Result badOptions = align(static_cast<const double*>(nullptr), 5, nullptr, 4, bad);
  const float one[] = {0, 0, 0};
  EXPECT_EQ(badOptions.error, align(one, 1, one, 1, bad).error);

  Points source = run.source, target = run.target;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  source[0] = nan;
  source[4] = 2e15;
  target[8] = std::numeric_limits<double>::infinity();
  Options options = farOptions(c);
  const Result r = align(source.data(), n, target.data(), n, options);
  ASSERT_NE(r.stop, Stop::Error) << r.error;
  EXPECT_EQ(r.sourcePoints, n - 2);
  EXPECT_EQ(r.targetPoints, n - 1);
  EXPECT_TRUE(std::isnan(r.residuals[0]));
  EXPECT_TRUE(std::isnan(r.residuals[1]));
  EXPECT_FALSE(std::isnan(r.residuals[2]));
  // An invalid point is copied as it was.
  EXPECT_TRUE(std::isnan(r.movedSource[0]));
  EXPECT_EQ(r.movedSource[4], 2e15f);
}

} // namespace
} // namespace orvalign::test
