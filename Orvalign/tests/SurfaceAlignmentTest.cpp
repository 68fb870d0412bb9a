// Registration onto the surface: known poses recovered to within the scan's noise on CAD-like
// parts, a plane's free motions reported instead of slid along, the comparison with `align` onto
// points sampled from the same surface, and the contract (errors, cancel, threads, the report).

#include "ScanSampling.h"

#include <Orvalign/SurfaceAlignment.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

namespace orvalign::test
{
namespace
{

Surface surfaceOf(const Mesh& m)
{
  return Surface(m.xyz, m.triangles);
}

Options surfaceOptions()
{
  Options options;
  options.convergenceTolerance = 1e-6;
  return options;
}

struct RecoveryCase
{
  const char* name;
  Mesh mesh;
  ScanRecipe recipe;
  double overlap;
  double maxTranslation, maxDegrees;
};

TEST(AlignToSurface, RecoversAKnownPoseToWithinTheNoise)
{
  ScanRecipe partial;
  partial.seenFraction = 0.6;
  partial.outliers = 0.02;
  partial.seed = 2;
  ScanRecipe noiseless;
  noiseless.noise = 0;
  noiseless.seed = 3;
  const RecoveryCase cases[] = {
      {"frame", frame(), {}, 1.0, 0.002, 0.01},
      // Its turn about the axis is held by the facets alone, so weakly.
      {"cylinder", cylinder(6, 15, 12), {}, 1.0, 0.002, 0.05},
      {"box", box({0, 0, 0}, {20, 12, 6}), {}, 1.0, 0.002, 0.01},
      {"freeform block", freeformBlock(), {}, 1.0, 0.002, 0.01},
      // 60% of the part seen, 2% outliers up to 2 mm off: the closest 90% kept.
      {"frame, partial with outliers", frame(), partial, 0.9, 0.003, 0.02},
      {"frame, partial, overlap estimated", frame(), partial, 0.0, 0.003, 0.02},
      // Without noise the pose comes back to float rounding.
      {"frame, noiseless", frame(), noiseless, 1.0, 1e-4, 1e-3},
  };
  const Eigen::Isometry3d truth =
      knownPose(4, Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(0.8, -0.6, 0.5));
  for (const RecoveryCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    const Surface surface = surfaceOf(c.mesh);
    ASSERT_TRUE(surface.isValid()) << surface.error();
    const std::vector<float> scan = movedOff(sampleSurface(c.mesh, c.recipe), truth);
    Options options = surfaceOptions();
    options.overlap = c.overlap;
    const SurfaceAlignment a = alignToSurface(scan.data(), scan.size() / 3, surface, options);
    const Result& r = a.registration;
    EXPECT_EQ(r.stop, Stop::Converged) << stopName(r.stop) << ": " << r.error;
    const PoseError e = poseError(r.transform, truth, scan);
    EXPECT_LT(e.translation, c.maxTranslation);
    EXPECT_LT(e.degrees, c.maxDegrees);
    EXPECT_TRUE(a.freeMotions.empty()) << a.freeMotions.size() << " free motions";
    EXPECT_EQ(r.sourcePoints, scan.size() / 3);
    EXPECT_EQ(r.targetPoints, c.mesh.triangleCount());
    // The kept pairs are off by the noise alone: sigma along the normal.
    EXPECT_LT(r.rms, 1.5 * c.recipe.noise + 1e-5);
    if (c.overlap == 1.0)
    {
      EXPECT_EQ(r.correspondences, scan.size() / 3);
    }
    else
    {
      EXPECT_LT(r.overlapUsed, 0.99);
    }
  }
}

// The frame seen 60%, without noise, 5 degrees and 5 mm off: every scan point lies on the model,
// so the estimated overlap must come out whole. Trimming to the closest 40% once let that subset
// fit exactly while the rest stayed 0.1 mm and 1 degree off, and no larger fraction could then
// score better than an exact fit.
TEST(AlignToSurface, EstimatedOverlapKeepsAWholePartialScan)
{
  const Mesh part = frame();
  const Surface surface = surfaceOf(part);
  const Eigen::Isometry3d truth =
      knownPose(5, Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(3, -3, 2.83));
  struct
  {
    const char* name;
    double overlap;
  } const cases[] = {{"estimated", 0.0}, {"fixed 0.9", 0.9}, {"whole", 1.0}};
  for (unsigned seed : {1u, 2u, 3u})
  {
    ScanRecipe recipe;
    recipe.points = 20000;
    recipe.noise = 0;
    recipe.seenFraction = 0.6;
    recipe.seed = seed;
    const std::vector<float> scan = movedOff(sampleSurface(part, recipe), truth);
    for (const auto& c : cases)
    {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      Options options = surfaceOptions();
      options.overlap = c.overlap;
      const Result r = alignToSurface(scan.data(), scan.size() / 3, surface, options).registration;
      EXPECT_EQ(r.stop, Stop::Converged) << stopName(r.stop) << ": " << r.error;
      const PoseError e = poseError(r.transform, truth, scan);
      EXPECT_LT(e.translation, 1e-4);
      EXPECT_LT(e.degrees, 1e-3);
      if (c.overlap == 0.0)
      {
        EXPECT_GT(r.overlapUsed, 0.99);
      }
    }
  }
}

// A scanner above the freeform block sees its top face alone: no plane, axis or symmetry, so
// that face holds all six motions, from a small offset and from one of 5 degrees and 5 mm.
// Without noise the pose comes back to float rounding. With noise 0.02 mm and 2% outliers up to
// 2 mm (the overlap estimated) the turn about the vertical is held by the face's gentle slopes
// alone: its spread from 5000 such points is about 0.005 degrees (0.005 mm at the face's ends),
// the centre's about 0.003 mm; the bounds are ten times the turn's spread and 0.01 mm.
TEST(AlignToSurface, RecoversAKnownPoseFromAFreeformFaceAlone)
{
  const Surface surface = surfaceOf(freeformBlock());
  ASSERT_TRUE(surface.report().closed());
  ScanRecipe noiseless;
  noiseless.noise = 0;
  noiseless.seed = 11;
  ScanRecipe noisy;
  noisy.noise = 0.02f;
  noisy.outliers = 0.02;
  noisy.seed = 11;
  const struct
  {
    const char* name;
    ScanRecipe recipe;
    double maxTranslation, maxDegrees;
  } cases[] = {{"noiseless", noiseless, 1e-4, 1e-3}, {"noise and outliers", noisy, 0.01, 0.05}};
  const Eigen::Isometry3d poses[] = {
      knownPose(4, Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(0.8, -0.6, 0.5)),
      knownPose(5, Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(3, -3, 2.83)),
  };
  for (const auto& c : cases)
  {
    const std::vector<float> seen = sampleSurface(freeformBlock(true), c.recipe);
    for (const Eigen::Isometry3d& truth : poses)
    {
      SCOPED_TRACE(std::string(c.name) + ", offset " + std::to_string(truth.translation().norm()));
      const std::vector<float> scan = movedOff(seen, truth);
      Options options = surfaceOptions();
      options.overlap = 0;
      const SurfaceAlignment a = alignToSurface(scan.data(), scan.size() / 3, surface, options);
      ASSERT_EQ(a.registration.stop, Stop::Converged) << a.registration.error;
      EXPECT_TRUE(a.freeMotions.empty()) << a.freeMotions.size() << " free motions";
      const PoseError e = poseError(a.registration.transform, truth, scan);
      EXPECT_LT(e.translation, c.maxTranslation);
      EXPECT_LT(e.degrees, c.maxDegrees);
    }
  }
}

// A plate seen from one side constrains only its height and tilt: the in-plane shift and turn
// are free, and a solve that did not see it would slide (or give non-finite numbers).
TEST(AlignToSurface, APlaneReportsItsFreeMotionsInsteadOfSliding)
{
  Mesh plate{"plate", {-10, -10, 0, 10, -10, 0, 10, 10, 0, -10, 10, 0}, {0, 1, 2, 0, 2, 3}};
  const Surface surface = surfaceOf(plate);
  std::vector<float> scan;
  for (int i = 0; i < 40; ++i)
  {
    for (int j = 0; j < 40; ++j)
    {
      scan.insert(scan.end(), {-6 + 0.3f * i, -5 + 0.3f * j, 0});
    }
  }
  // Lifted by 0.4 and tilted by 2 degrees about x: only those come back.
  const Eigen::Isometry3d truth =
      knownPose(2, Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 0, 0.4));
  const std::vector<float> lifted = movedOff(scan, truth);
  const SurfaceAlignment a =
      alignToSurface(lifted.data(), lifted.size() / 3, surface, surfaceOptions());
  ASSERT_EQ(a.registration.stop, Stop::Converged) << a.registration.error;
  for (float v : a.registration.transform)
  {
    ASSERT_TRUE(std::isfinite(v));
  }
  const Eigen::Isometry3d found = poseFromRows(a.registration.transform);
  Eigen::Vector3d before = Eigen::Vector3d::Zero(), after = Eigen::Vector3d::Zero();
  for (std::size_t i = 0; i < lifted.size(); i += 3)
  {
    const Eigen::Vector3d p(lifted[i], lifted[i + 1], lifted[i + 2]);
    EXPECT_NEAR((found * p).z(), 0, 1e-5);
    before += p;
    after += found * p;
  }
  // The centroid does not move in the plane, nor does the scan turn about the normal.
  before /= double(lifted.size() / 3);
  after /= double(lifted.size() / 3);
  EXPECT_NEAR(after.x(), before.x(), 1e-5);
  EXPECT_NEAR(after.y(), before.y(), 1e-5);
  const Eigen::Vector3d xAxis =
      found.rotation() * (truth.rotation().transpose() * Eigen::Vector3d::UnitX());
  EXPECT_NEAR(xAxis.y(), 0, 1e-6);

  // Shift in x, shift in y, turn about z: three free motions, each keeping the plate in itself.
  ASSERT_EQ(a.freeMotions.size(), 3u);
  for (const FreeMotion& m : a.freeMotions)
  {
    EXPECT_NEAR(m.rotation[0], 0, 1e-9);
    EXPECT_NEAR(m.rotation[1], 0, 1e-9);
    EXPECT_NEAR(m.translation[2], 0, 1e-9);
    // Scaled to move the scan by one unit RMS.
    double rms2 = 0;
    for (std::size_t i = 0; i < lifted.size(); i += 3)
    {
      const Eigen::Vector3d p = found * Eigen::Vector3d(lifted[i], lifted[i + 1], lifted[i + 2]);
      const Eigen::Vector3d w(m.rotation.data()), t(m.translation.data());
      rms2 += (w.cross(p) + t).squaredNorm();
    }
    EXPECT_NEAR(std::sqrt(rms2 / double(lifted.size() / 3)), 1.0, 1e-3);
  }
}

// The same noiseless scans onto the surface and, through `align`, onto points sampled densely
// from it (point to point, and point to plane with the normals it estimates): pairs with sampled
// points are off the surface by up to half the spacing, pairs on the triangles are not.
TEST(AlignToSurface, AtLeastAsAccurateAsAlignOntoSampledPoints)
{
  // The frame scanned all round, and the freeform block seen from above (its top face alone).
  const struct
  {
    const char* name;
    Mesh part, seen;
  } parts[] = {{"frame", frame(), frame()}, {"freeform", freeformBlock(), freeformBlock(true)}};
  const Eigen::Isometry3d truth =
      knownPose(3, Eigen::Vector3d(-1, 2, 1), Eigen::Vector3d(0.5, 0.4, -0.7));
  for (const auto& part : parts)
  {
    SCOPED_TRACE(part.name);
    const Surface surface = surfaceOf(part.part);
    ScanRecipe dense;
    dense.points = 40000;
    dense.noise = 0;
    dense.seed = 9;
    const std::vector<float> target = sampleSurface(part.part, dense);
    for (unsigned seed : {4u, 5u, 6u})
    {
      ScanRecipe recipe;
      recipe.noise = 0;
      recipe.seed = seed;
      const std::vector<float> scan = movedOff(sampleSurface(part.seen, recipe), truth);
      const SurfaceAlignment onSurface =
          alignToSurface(scan.data(), scan.size() / 3, surface, surfaceOptions());
      ASSERT_EQ(onSurface.registration.stop, Stop::Converged);
      const PoseError s = poseError(onSurface.registration.transform, truth, scan);
      for (bool pointToPlane : {false, true})
      {
        Options pointOptions = surfaceOptions();
        pointOptions.pointToPlane = pointToPlane;
        const Result onPoints =
            align(scan.data(), scan.size() / 3, target.data(), target.size() / 3, pointOptions);
        ASSERT_NE(onPoints.stop, Stop::Error) << onPoints.error;
        const PoseError p = poseError(onPoints.transform, truth, scan);
        EXPECT_LE(s.translation, p.translation) << "seed " << seed << ", " << pointToPlane;
        EXPECT_LE(s.degrees, p.degrees) << "seed " << seed << ", " << pointToPlane;
      }
    }
  }
}

TEST(AlignToSurface, RefusesInvalidInput)
{
  const Mesh part = box({0, 0, 0}, {2, 2, 2});
  const Surface surface = surfaceOf(part);
  const std::vector<float> scan = {0.5f, 0.5f, 0, 1, 0.5f, 0, 0.5f, 1, 0, 0.2f, 0.3f, 2};
  struct Case
  {
    const char* name;
    Options options;
    const char* message;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto change, const char* message)
  {
    Options o;
    change(o);
    cases.push_back({name, o, message});
  };
  add(
      "negative threads", [](Options& o) { o.threads = -1; }, "threads must be 0 or more");
  add(
      "zero distance", [](Options& o) { o.maxCorrespondenceDistance = 0; },
      "maxCorrespondenceDistance must be positive");
  add(
      "NaN distance",
      [](Options& o) { o.maxCorrespondenceDistance = std::numeric_limits<double>::quiet_NaN(); },
      "maxCorrespondenceDistance must be positive");
  add(
      "overlap above one", [](Options& o) { o.overlap = 1.5; }, "overlap must be 0");
  add(
      "negative tolerance", [](Options& o) { o.convergenceTolerance = -1; },
      "convergenceTolerance must be 0 or more");
  add(
      "scaled guess", [](Options& o) { o.initialGuess[0] = 2; }, "not a rigid transform");
  add(
      "mirrored guess", [](Options& o) { o.initialGuess[0] = -1; }, "not a rigid transform");
  add(
      "infinite guess",
      [](Options& o) { o.initialGuess[3] = std::numeric_limits<float>::infinity(); },
      "non-finite element");
  for (const Case& c : cases)
  {
    const SurfaceAlignment a = alignToSurface(scan.data(), 4, surface, c.options);
    EXPECT_EQ(a.registration.stop, Stop::Error) << c.name;
    EXPECT_NE(a.registration.error.find(c.message), std::string::npos)
        << c.name << ": " << a.registration.error;
    // The options both read are refused by both, in the same words.
    EXPECT_EQ(a.registration.error, align(scan.data(), 4, scan.data(), 4, c.options).error)
        << c.name;
  }
  EXPECT_EQ(alignToSurface(scan.data(), 4, Surface()).registration.stop, Stop::Error);
  EXPECT_EQ(alignToSurface(nullptr, 4, surface).registration.stop, Stop::Error);
  const SurfaceAlignment shortPoint = alignToSurface({{0, 0, 0}, {1, 0}}, surface);
  EXPECT_EQ(shortPoint.registration.stop, Stop::Error);
  EXPECT_NE(shortPoint.registration.error.find("scan point 1"), std::string::npos);

  // Too few valid points is a result, not an error: the guess comes back.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> sparse = {0.5f, 0.5f, 0, nan, 0, 0, 1, 1, 1};
  Options shifted;
  shifted.initialGuess[3] = 0.25f;
  const SurfaceAlignment few = alignToSurface(sparse.data(), 3, surface, shifted);
  EXPECT_EQ(few.registration.stop, Stop::TooFewPoints);
  EXPECT_EQ(few.registration.transform, shifted.initialGuess);
  EXPECT_EQ(few.registration.sourcePoints, 2u);
}

TEST(AlignToSurface, ReportsIterationsCancelsAndMeasuresTheFinalPose)
{
  const Mesh part = frame();
  const Surface surface = surfaceOf(part);
  std::vector<float> scan =
      movedOff(sampleSurface(part, {}), knownPose(3, Eigen::Vector3d(0, 1, 1), {0.3, 0.2, 0.1}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  scan.insert(scan.end(), {nan, 0, 0, 500, 500, 500});
  const std::size_t count = scan.size() / 3;

  Options options = surfaceOptions();
  options.maxCorrespondenceDistance = 5;
  std::vector<Iteration> seen;
  std::thread::id callbackThread;
  options.onIteration = [&](const Iteration& it)
  {
    seen.push_back(it);
    callbackThread = std::this_thread::get_id();
    return true;
  };
  const SurfaceAlignment full =
      alignToSurface(scan.data(), count, surface, options, DeviationReport::Measure);
  ASSERT_EQ(full.registration.stop, Stop::Converged);
  ASSERT_EQ(int(seen.size()), full.registration.iterations);
  EXPECT_EQ(callbackThread, std::this_thread::get_id());
  for (std::size_t i = 0; i < seen.size(); ++i)
  {
    EXPECT_EQ(seen[i].index, int(i) + 1);
    EXPECT_TRUE(std::isfinite(seen[i].rms));
  }
  // The far point is beyond 5 mm: no pair, not within the fitness, beyond in the report.
  EXPECT_EQ(full.registration.correspondences, count - 2);
  EXPECT_NEAR(full.registration.fitness, double(count - 2) / double(count - 1), 1e-12);
  const Measurement& m = full.deviation;
  ASSERT_EQ(m.points.size(), count);
  EXPECT_EQ(m.points[count - 2].status, PointStatus::Invalid);
  EXPECT_EQ(m.points[count - 1].status, PointStatus::BeyondMaxDistance);
  EXPECT_EQ(m.measured, count - 2);
  const DeviationStats stats = deviationStats(m, -0.05, 0.05);
  EXPECT_NEAR(stats.rms, full.registration.rms, 1e-4);
  EXPECT_GT(stats.fractionInside, 0.99);
  // Each closest point is on the triangle named, at the distance given, from the moved point.
  const Eigen::Isometry3d pose = poseFromRows(full.registration.transform);
  for (std::size_t i = 0; i + 2 < count; i += 97)
  {
    const Eigen::Vector3d p = pose * Eigen::Vector3d(scan[3 * i], scan[3 * i + 1], scan[3 * i + 2]);
    const std::array<double, 3> q = {p.x(), p.y(), p.z()};
    EXPECT_NEAR(distanceBetween(q, m.points[i].closest), std::abs(m.points[i].distance), 1e-5);
  }

  seen.clear();
  options.onIteration = [&](const Iteration& it)
  {
    seen.push_back(it);
    return it.index < 2;
  };
  const SurfaceAlignment cancelled = alignToSurface(scan.data(), count, surface, options);
  EXPECT_EQ(cancelled.registration.stop, Stop::Cancelled);
  EXPECT_EQ(cancelled.registration.iterations, 2);
  EXPECT_TRUE(cancelled.deviation.points.empty());

  options.onIteration = [](const Iteration&) -> bool { throw std::runtime_error("host fault"); };
  const SurfaceAlignment threw = alignToSurface(scan.data(), count, surface, options);
  EXPECT_EQ(threw.registration.stop, Stop::Error);
  EXPECT_NE(threw.registration.error.find("host fault"), std::string::npos);

  options.onIteration = nullptr;
  options.maxIterations = 2;
  options.convergenceTolerance = 0;
  const SurfaceAlignment limited = alignToSurface(scan.data(), count, surface, options);
  EXPECT_EQ(limited.registration.stop, Stop::IterationLimit);
  EXPECT_EQ(limited.registration.iterations, 2);
}

TEST(AlignToSurface, IdenticalOnEveryThreadCount)
{
  const Mesh part = cylinder(6, 15, 24);
  const Surface surface = surfaceOf(part);
  ScanRecipe recipe;
  recipe.points = 30000;
  recipe.outliers = 0.02;
  const std::vector<float> scan =
      movedOff(sampleSurface(part, recipe), knownPose(2, {1, 0, 1}, {0.2, -0.1, 0.3}));
  Options options = surfaceOptions();
  options.overlap = 0;
  options.threads = 1;
  const SurfaceAlignment serial = alignToSurface(scan.data(), scan.size() / 3, surface, options);
  ASSERT_EQ(serial.registration.stop, Stop::Converged);
  EXPECT_EQ(serial.threadsUsed, 1u);
  options.threads = 4;
  const SurfaceAlignment threaded = alignToSurface(scan.data(), scan.size() / 3, surface, options);
  EXPECT_GT(threaded.threadsUsed, 1u);
  EXPECT_EQ(threaded.registration.transform, serial.registration.transform);
  EXPECT_EQ(threaded.registration.iterations, serial.registration.iterations);
  EXPECT_EQ(threaded.registration.correspondences, serial.registration.correspondences);
  EXPECT_EQ(threaded.registration.rms, serial.registration.rms);
}

} // namespace
} // namespace orvalign::test
