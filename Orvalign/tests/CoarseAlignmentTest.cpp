/*
 * Runs coarseAlign end to end on synthetic parts and checks the recovered poses, repeatability,
 * progress reports, cancelling, time limits, ambiguity and refusals. Most tests build a Scene from
 * a known pose, pass it to run, and then measure the best candidate against that pose with
 * poseError. Where two calls must agree, sameCandidates compares them bit for bit. ProgressLog
 * supplies the progress callback and keeps what it receives, so it has to outlive the call that
 * reports to it.
 */
#include <Orvalign/CoarseAlignment.h>

#include "SampledParts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvalign::test
{
namespace
{

using Packed = std::vector<float>;

// The pose is applied in double and only the result is rounded to float. The output is x, y, z
// with no padding, so the point count is size() / 3.
Packed pack(const Samples& points, const Eigen::Isometry3d& pose = Eigen::Isometry3d::Identity())
{
  Packed out;
  for (const Eigen::Vector3d& p : points)
  {
    const Eigen::Vector3d q = pose * p;
    out.insert(out.end(), {float(q.x()), float(q.y()), float(q.z())});
  }
  return out;
}

// The truth maps the scan onto the model, the same direction as a candidate's transform, so
// poseError can compare the two without inverting either.
struct Scene
{
  Packed scan, model;
  Eigen::Isometry3d truth; // model = truth * scan
};

/// The model sampled with `modelPoints`, and an independent sample of `scanPoints` seen from
/// `truth`^-1, with noise of 0.05 mm.
Scene scene(Samples (*part)(std::size_t, Random&), const Eigen::Isometry3d& truth,
            std::size_t scanPoints = 3000, std::size_t modelPoints = 8000, unsigned seed = 7)
{
  // One generator feeds the model, the scan and the noise in turn, so the order of these steps is
  // part of the scene. Changing modelPoints also changes the scan that is drawn after it.
  Random random(seed);
  Scene s;
  s.truth = truth;
  s.model = pack(part(modelPoints, random));
  Samples scan = part(scanPoints, random);
  std::normal_distribution<double> noise(0, 0.05);
  // The noise is added in the model's frame, before the scan is moved away by the inverse truth.
  // It has the same spread along each axis, so a rigid motion leaves its character unchanged.
  for (Eigen::Vector3d& p : scan)
  {
    p += Eigen::Vector3d(noise(random), noise(random), noise(random));
  }
  s.scan = pack(scan, truth.inverse());
  return s;
}

Samples block(std::size_t n, Random& r)
{
  return machinedBlock(n, r);
}
// scene takes a plain pointer to a function of a count and a generator, which leaves no place for
// flange's third argument. It is fixed here instead: false gives the symmetric part, true the one
// with a single fit.
Samples plainFlange(std::size_t n, Random& r)
{
  return flange(n, r, false);
}
Samples keyedFlange(std::size_t n, Random& r)
{
  return flange(n, r, true);
}

// The axis is normalized here because AngleAxisd expects a unit vector; callers may pass any
// length but zero. The rotation acts first and the shift second, so the shift is not itself
// rotated.
Eigen::Isometry3d pose(double degrees, Eigen::Vector3d axis, Eigen::Vector3d shift)
{
  return Eigen::Translation3d(shift) * Eigen::AngleAxisd(degrees * M_PI / 180, axis.normalized());
}

/// Rotation (degrees) and translation error of `rows` against the truth.
std::pair<double, double> poseError(const std::array<float, 12>& rows,
                                    const Eigen::Isometry3d& truth)
{
  Eigen::Matrix3d r;
  Eigen::Vector3d t;
  // The rows hold a 3 x 4 matrix row by row: the rotation entry (i, j) is at 4 * i + j, and the
  // translation is at 3, 7 and 11.
  for (int i = 0; i < 3; ++i)
  {
    for (int j = 0; j < 3; ++j)
    {
      r(i, j) = rows[4 * i + j];
    }
    t(i) = rows[4 * i + 3];
  }
  // This is the identity when both rotations agree, and its trace is 1 + 2 cos(angle) otherwise. A
  // trace of 2.9997 gives acos(0.99985), just under 1 degree. Rounding can push the trace slightly
  // above 3, where acos would return NaN and not a small angle, hence the clamp.
  const Eigen::Matrix3d delta = r * truth.rotation().transpose();
  return {std::acos(std::clamp((delta.trace() - 1) / 2, -1.0, 1.0)) * 180 / M_PI,
          (t - truth.translation()).norm()};
}

CoarseResult run(const Scene& s, const CoarseOptions& options = {})
{
  return coarseAlign(s.scan.data(), s.scan.size() / 3, s.model.data(), s.model.size() / 3, options);
}

// Far turns about axes of every kind, with shifts of up to the part's size: no start pose.
TEST(CoarseAlignment, RecoversLargeRotationsOfADistinctivePart)
{
  const struct
  {
    double degrees;
    Eigen::Vector3d axis, shift;
  } cases[] = {
      {180, {0, 0, 1}, {0, 0, 0}},          {170, {1, 1, 0}, {40, -20, 10}},
      {135, {0.3, -1, 0.5}, {-80, 30, 60}}, {90, {1, 0, 0}, {5, 100, -5}},
      {60, {-0.2, 0.4, 1}, {0, 0, -90}},
  };
  // Every case uses scene's default seed, so the model cloud is the same in all five and only the
  // pose differs.
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.degrees) + " degrees");
    const Scene s = scene(block, pose(c.degrees, c.axis, c.shift));
    const CoarseResult result = run(s);
    ASSERT_EQ(result.stop, CoarseStop::Completed) << result.error;
    ASSERT_FALSE(result.candidates.empty());
    const auto [degrees, distance] = poseError(result.candidates[0].transform, s.truth);
    EXPECT_LT(degrees, 1.0);
    EXPECT_LT(distance, 1.0); // 1% of the part's 100 mm
    EXPECT_FALSE(result.ambiguous);
    EXPECT_GT(result.candidates[0].score, 0.9);
    // Other tests take candidates[0] as the best fit, so the order by falling score matters beyond
    // this one. Equal scores are allowed.
    for (std::size_t i = 1; i < result.candidates.size(); ++i)
    {
      EXPECT_LE(result.candidates[i].score, result.candidates[i - 1].score);
    }
  }
}

// Poses are compared by their bytes, so a difference in the last bit, or between 0 and -0, counts
// as a difference. The stop, the error text, the time taken and threadsUsed are left out; the last
// two may differ between runs that agree in all else. Two empty lists with equal counts are the
// same.
bool sameCandidates(const CoarseResult& a, const CoarseResult& b)
{
  if (a.candidates.size() != b.candidates.size() || a.hypotheses != b.hypotheses ||
      a.pairs != b.pairs || a.ambiguous != b.ambiguous)
  {
    return false;
  }
  for (std::size_t i = 0; i < a.candidates.size(); ++i)
  {
    const CoarseCandidate &x = a.candidates[i], &y = b.candidates[i];
    if (std::memcmp(x.transform.data(), y.transform.data(), sizeof x.transform) != 0 ||
        std::memcmp(x.coarse.data(), y.coarse.data(), sizeof x.coarse) != 0 || x.score != y.score ||
        x.consensusInliers != y.consensusInliers ||
        x.refinement.iterations != y.refinement.iterations)
    {
      return false;
    }
  }
  return true;
}

// The scan is large enough for align's own threads too (above 5000 points).
TEST(CoarseAlignment, SameSeedGivesTheSameCandidatesAtAnyThreadCount)
{
  const Scene s = scene(keyedFlange, pose(123, {0.5, 0.2, -1}, {10, 20, 30}), 9000, 12000);
  CoarseOptions options;
  options.threads = 1;
  const CoarseResult serial = run(s, options);
  ASSERT_EQ(serial.stop, CoarseStop::Completed) << serial.error;
  ASSERT_FALSE(serial.candidates.empty());
  EXPECT_EQ(serial.threadsUsed, 1u);
  // hardware_concurrency may return 0 when the number is unknown. Raised to 1, it skips the check
  // below that workers took part.
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  // 0 is a valid setting, unlike a negative count, and is expected to use more than one thread
  // wherever the machine has them.
  for (int threads : {2, 4, 0})
  {
    SCOPED_TRACE("threads " + std::to_string(threads));
    options.threads = threads;
    // On a busy machine the calling thread may take every draw before a worker wakes: the run
    // is repeated until workers took part, and each repetition must give the same candidates.
    std::size_t mostThreads = 0;
    for (int attempt = 0; attempt < 5 && mostThreads < 2; ++attempt)
    {
      const CoarseResult threaded = run(s, options);
      mostThreads = std::max(mostThreads, threaded.threadsUsed);
      EXPECT_TRUE(sameCandidates(serial, threaded));
    }
    if (cores > 1)
    {
      EXPECT_GT(mostThreads, 1u);
    }
  }
  // Another seed draws other hypotheses (and finds the same part).
  options.threads = 1;
  options.seed = 99;
  const CoarseResult other = run(s, options);
  ASSERT_FALSE(other.candidates.empty());
  // The coarse pose is compared and not the final transform, since refinement can bring different
  // draws to the same place.
  EXPECT_NE(std::memcmp(other.candidates[0].coarse.data(), serial.candidates[0].coarse.data(),
                        sizeof(float) * 12),
            0);
}

/// Every report of a call, and the stage at which its callback first says stop (none: never).
struct ProgressLog
{
  std::vector<CoarseProgress> reports;
  std::size_t reportsAfterCancel = 0;
  bool cancelled = false;

  // The returned function holds a pointer to this log, so the log must stay where it is until the
  // call ends. An omitted stopWhen is an empty function and never stops the call. Nothing here is
  // locked: reports must arrive one at a time.
  std::function<bool(const CoarseProgress&)>
  callback(std::function<bool(const CoarseProgress&)> stopWhen = nullptr)
  {
    return [this, stopWhen](const CoarseProgress& p)
    {
      // Counted before cancelled is updated, so the report that asks for the stop is not counted,
      // only those after it. Once set, cancelled stays set: later calls return false without
      // asking stopWhen again.
      reportsAfterCancel += cancelled;
      reports.push_back(p);
      cancelled = cancelled || (stopWhen && stopWhen(p));
      return !cancelled;
    };
  }

  /// Fractions in [0, 1] that never fall, stages in their order.
  void expectOrdered() const
  {
    // An empty log passes, so a caller that needs reports has to check for them itself.
    for (std::size_t i = 0; i < reports.size(); ++i)
    {
      EXPECT_GE(reports[i].fraction, 0.0);
      EXPECT_LE(reports[i].fraction, 1.0);
      if (i > 0)
      {
        EXPECT_GE(reports[i].fraction, reports[i - 1].fraction) << "report " << i;
        // Comparing stages as integers relies on CoarseStage listing them in the order in which
        // they run.
        EXPECT_GE(int(reports[i].stage), int(reports[i - 1].stage)) << "report " << i;
        EXPECT_GE(reports[i].hypotheses, reports[i - 1].hypotheses) << "report " << i;
      }
    }
  }
};

// Reports change nothing: the same candidates as a call without them, at one thread and at
// several, with every stage reported in order up to a whole.
TEST(CoarseAlignment, ProgressReportsEveryStageAndChangesNothing)
{
  const Scene s = scene(keyedFlange, pose(123, {0.5, 0.2, -1}, {10, 20, 30}), 9000, 12000);
  for (int threads : {1, 4})
  {
    SCOPED_TRACE("threads " + std::to_string(threads));
    CoarseOptions options;
    options.threads = threads;
    const CoarseResult plain = run(s, options);
    ASSERT_EQ(plain.stop, CoarseStop::Completed) << plain.error;
    ProgressLog log;
    options.onProgress = log.callback();
    const std::thread::id caller = std::this_thread::get_id();
    bool otherThread = false;
    // A copy is needed because options.onProgress is replaced on the next line; calling it from
    // inside the new function would recurse without end.
    const auto record = options.onProgress;
    options.onProgress = [&](const CoarseProgress& p)
    {
      otherThread = otherThread || std::this_thread::get_id() != caller;
      return record(p);
    };
    const CoarseResult reported = run(s, options);
    EXPECT_TRUE(sameCandidates(plain, reported));
    EXPECT_FALSE(otherThread);
    ASSERT_FALSE(log.reports.empty());
    log.expectOrdered();
    for (CoarseStage stage : {CoarseStage::Descriptors, CoarseStage::Pairing,
                              CoarseStage::Consensus, CoarseStage::Refinement})
    {
      EXPECT_TRUE(std::any_of(log.reports.begin(), log.reports.end(),
                              [&](const CoarseProgress& p) { return p.stage == stage; }))
          << "stage " << int(stage);
    }
    // The last report must be exactly 1, with no tolerance, so a host can take it as the end.
    EXPECT_EQ(log.reports.back().fraction, 1.0);
    EXPECT_EQ(log.reports.back().hypotheses, reported.hypotheses);
  }
}

// A false from the callback at any stage ends the call there: cancelled, no candidates, no
// further report, and (in the consensus) no more than one batch of draws after the cancel.
TEST(CoarseAlignment, CancelEndsTheCallAtEveryStage)
{
  const Scene s = scene(block, pose(100, {1, 2, 3}, {0, 10, 0}), 9000, 12000);
  const struct
  {
    const char* name;
    std::function<bool(const CoarseProgress&)> stopWhen;
    bool beforeTheDrawsEnd; // the 2 million draws are cut short
  } cases[] = {
      {"at the first report", [](const CoarseProgress&) { return true; }, true},
      {"within the descriptors",
       [](const CoarseProgress& p)
       { return p.stage == CoarseStage::Descriptors && p.fraction > 0.1; },
       true},
      {"at the pairing", [](const CoarseProgress& p) { return p.stage == CoarseStage::Pairing; },
       true},
      {"after the consensus's first batches",
       [](const CoarseProgress& p)
       { return p.stage == CoarseStage::Consensus && p.hypotheses >= 8192; },
       true},
      {"in the refinement",
       [](const CoarseProgress& p) { return p.stage == CoarseStage::Refinement; }, false},
      {"in the last refinement", [](const CoarseProgress& p) { return p.fraction > 0.95; }, false},
  };
  for (int threads : {1, 4})
  {
    for (const auto& c : cases)
    {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      CoarseOptions options;
      options.threads = threads;
      // No early stop and far more draws than a cancel allows.
      options.confidence = 1;
      options.maxHypotheses = 2000000;
      ProgressLog log;
      options.onProgress = log.callback(c.stopWhen);
      const CoarseResult result = run(s, options);
      ASSERT_TRUE(log.cancelled);
      EXPECT_EQ(result.stop, CoarseStop::Cancelled) << coarseStopName(result.stop);
      EXPECT_STREQ(coarseStopName(result.stop), "cancelled");
      EXPECT_TRUE(result.candidates.empty());
      EXPECT_TRUE(result.error.empty()) << result.error;
      EXPECT_FALSE(result.ambiguous);
      EXPECT_EQ(log.reportsAfterCancel, 0u);
      log.expectOrdered();
      // The draws in flight when the callback said stop, at most: 16 pieces of 256.
      EXPECT_LE(result.hypotheses, log.reports.back().hypotheses + 4096);
      if (c.beforeTheDrawsEnd)
      {
        // For the case that stops at 8192 draws, a report close to that number allows about 12,000
        // in all. 100,000 leaves room for coarser reports and still shows that most of the 2
        // million were skipped.
        EXPECT_LT(result.hypotheses, 100000u);
      }
      else
      {
        // The refinement begins after the consensus has ended, and with no early stop that means
        // every draw was made.
        EXPECT_EQ(result.hypotheses, 2000000u);
      }
    }
  }
}

// Cancelled midway through the consensus on several threads: the workers took part, and they
// stopped with the caller.
TEST(CoarseAlignment, CancelStopsTheWorkersToo)
{
  const Scene s = scene(block, pose(100, {1, 2, 3}, {0, 10, 0}), 9000, 12000);
  CoarseOptions options;
  options.threads = 4;
  options.confidence = 1;
  options.maxHypotheses = 2000000;
  std::size_t mostThreads = 0;
  // The calling thread may take every draw before a worker wakes, so the run is repeated until a
  // second thread is seen, five times at most.
  for (int attempt = 0; attempt < 5 && mostThreads < 2; ++attempt)
  {
    ProgressLog log;
    // Cancelling at 40,000 draws, well past the first batches, gives the workers time to join in.
    options.onProgress =
        log.callback([](const CoarseProgress& p)
                     { return p.stage == CoarseStage::Consensus && p.hypotheses >= 40000; });
    const CoarseResult result = run(s, options);
    ASSERT_EQ(result.stop, CoarseStop::Cancelled) << coarseStopName(result.stop);
    EXPECT_GE(result.hypotheses, 40000u);
    EXPECT_LE(result.hypotheses, log.reports.back().hypotheses + 4096);
    mostThreads = std::max(mostThreads, result.threadsUsed);
  }
  if (std::thread::hardware_concurrency() > 1)
  {
    EXPECT_GT(mostThreads, 1u);
  }
}

// The exception must not leave coarseAlign: it comes back as an Error stop with its text inside
// result.error. It is thrown at the consensus and not at the first report, so the call already has
// work behind it.
TEST(CoarseAlignment, AThrowingProgressCallbackIsAnError)
{
  const Scene s = scene(block, pose(30, {0, 0, 1}, {0, 0, 0}));
  CoarseOptions options;
  options.onProgress = [](const CoarseProgress& p) -> bool
  {
    if (p.stage == CoarseStage::Consensus)
    {
      throw std::runtime_error("host gave up");
    }
    return true;
  };
  const CoarseResult result = run(s, options);
  EXPECT_EQ(result.stop, CoarseStop::Error);
  EXPECT_NE(result.error.find("host gave up"), std::string::npos) << result.error;
  EXPECT_TRUE(result.candidates.empty());
}

TEST(CoarseAlignment, TimeLimitReturnsTheBestSoFarMarked)
{
  const Scene s = scene(block, pose(100, {1, 2, 3}, {0, 10, 0}));
  CoarseOptions options;
  // No early stop and far more draws than the time allows.
  options.confidence = 1;
  options.maxHypotheses = std::numeric_limits<int>::max();

  // A microsecond is over before any useful work is done. That still counts as a time limit and
  // not as an error, and no candidates are required.
  options.timeLimit = 1e-6;
  const CoarseResult tiny = run(s, options);
  EXPECT_EQ(tiny.stop, CoarseStop::TimeLimit) << tiny.error;
  EXPECT_TRUE(tiny.timedOut);
  EXPECT_TRUE(tiny.error.empty());

  // Time for the descriptors (measured) and then some for the consensus.
  CoarseOptions quick;
  quick.maxHypotheses = 1;
  // With a single draw, nearly all the time goes to the work around the consensus. Measuring it on
  // this machine lets the extra 0.5 s fall within the draws on a slow machine as on a fast one,
  // where a fixed limit could run out before the first draw.
  const double describe = run(s, quick).seconds;
  options.timeLimit = describe + 0.5;
  const CoarseResult limited = run(s, options);
  EXPECT_EQ(limited.stop, CoarseStop::TimeLimit) << limited.error;
  EXPECT_TRUE(limited.timedOut);
  EXPECT_GT(limited.hypotheses, 0u);
  ASSERT_FALSE(limited.candidates.empty());
  EXPECT_LT(limited.hypotheses, std::size_t(std::numeric_limits<int>::max()));
  // Its refinement was cut short too, so only the coarse pose is promised.
  const auto [degrees, distance] = poseError(limited.candidates[0].transform, s.truth);
  EXPECT_LT(degrees, 10.0);
  EXPECT_LT(distance, 10.0);
}

// The plain flange fits its scan in eight ways; the keyed one, seen whole, in one.
TEST(CoarseAlignment, AmbiguousOnASymmetricPartOnly)
{
  const Eigen::Isometry3d truth = pose(75, {1, -0.5, 0.3}, {20, 0, -10});
  const CoarseResult symmetric = run(scene(plainFlange, truth));
  ASSERT_EQ(symmetric.stop, CoarseStop::Completed) << symmetric.error;
  ASSERT_GE(symmetric.candidates.size(), 2u);
  EXPECT_TRUE(symmetric.ambiguous);
  // The ambiguity lies in the set of fits, so each candidate is marked and none is accepted, not
  // even the best. Other concerns may come first, but Ambiguous has to be the last.
  for (const CoarseCandidate& c : symmetric.candidates)
  {
    EXPECT_FALSE(c.refinement.accepted);
    ASSERT_FALSE(c.refinement.concerns.empty());
    EXPECT_EQ(c.refinement.concerns.back(), Concern::Ambiguous);
  }
  // The two best are different fits, each as good: a symmetry of the part apart.
  const auto [d0, t0] = poseError(symmetric.candidates[0].transform, truth);
  const auto [d1, t1] = poseError(symmetric.candidates[1].transform, truth);
  // With eight equal fits, neither of the two need be the truth. If both lay close to it, both
  // errors would be small; a larger one above 5 degrees shows that at least one is a symmetric
  // copy.
  EXPECT_GT(std::max(d0, d1), 5.0);
  EXPECT_NEAR(symmetric.candidates[1].score, symmetric.candidates[0].score,
              0.05 * symmetric.candidates[0].score);

  // These parts are seen from the same pose as the plain flange, so the pose cannot be what made
  // that one ambiguous.
  for (auto part : {keyedFlange, block})
  {
    const Scene s = scene(part, truth);
    const CoarseResult result = run(s);
    ASSERT_EQ(result.stop, CoarseStop::Completed) << result.error;
    EXPECT_FALSE(result.ambiguous);
    EXPECT_TRUE(result.candidates[0].refinement.accepted);
    const auto [degrees, distance] = poseError(result.candidates[0].transform, truth);
    EXPECT_LT(degrees, 1.0);
    EXPECT_LT(distance, 1.0);
  }
}

TEST(CoarseAlignment, DegenerateInputsAreClearErrors)
{
  Random random(3);
  const Packed good = pack(machinedBlock(3000, random));
  Packed plane, line, repeated, fewPoints = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The plane is a grid of 50 by 40 points one unit apart. On the line, u + 50 * v is i again: i =
  // 123 gives u = 23, v = 2 and x = 123, so no point repeats. With 2000 points each, these clouds
  // are refused for their shape and not for their size.
  for (int i = 0; i < 2000; ++i)
  {
    const float u = float(i % 50), v = float(i / 50);
    plane.insert(plane.end(), {u, v, 0});
    line.insert(line.end(), {u + 50 * v, 0, 0});
    repeated.insert(repeated.end(), {1, 2, 3});
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Packed allNan(3 * 2000, nan);
  const struct
  {
    const char* name;
    const Packed* scan;
    CoarseStop stop;
    const char* message;
  } cases[] = {
      {"four points", &fewPoints, CoarseStop::TooFewPoints, "the scan has 4 valid point(s)"},
      {"a plane", &plane, CoarseStop::NoFeatures, "the scan is flat"},
      {"a line", &line, CoarseStop::NoFeatures, "the scan lies on a line"},
      {"one repeated point", &repeated, CoarseStop::TooFewPoints, "all coincide"},
      {"only NaN", &allNan, CoarseStop::TooFewPoints, "the scan has 0 valid point(s)"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const CoarseResult result =
        coarseAlign(c.scan->data(), c.scan->size() / 3, good.data(), good.size() / 3);
    EXPECT_EQ(result.stop, c.stop) << coarseStopName(result.stop) << ": " << result.error;
    EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
    EXPECT_TRUE(result.candidates.empty());
    // And as the model.
    const CoarseResult swapped =
        coarseAlign(good.data(), good.size() / 3, c.scan->data(), c.scan->size() / 3);
    // Only the stop is compared, because the messages in the table speak of the scan and the bad
    // cloud is now the model.
    EXPECT_EQ(swapped.stop, c.stop) << swapped.error;
  }

  // NaN points among good ones take no part: the same result as without them.
  const Scene s = scene(block, pose(150, {0, 1, 1}, {0, 0, 0}));
  Packed withNan = s.scan;
  // A step of 30 floats is every tenth point, and it lands on x each time. One bad coordinate is
  // enough to void the point, so 300 of the 3000 drop out.
  for (std::size_t i = 0; i < withNan.size(); i += 30)
  {
    withNan[i] = nan;
  }
  // The remaining points keep their order, since the two results are compared bit for bit.
  Packed dropped;
  for (std::size_t i = 0; i < withNan.size(); i += 3)
  {
    if (std::isfinite(withNan[i]) && std::isfinite(withNan[i + 1]) && std::isfinite(withNan[i + 2]))
    {
      dropped.insert(dropped.end(), {withNan[i], withNan[i + 1], withNan[i + 2]});
    }
  }
  const CoarseResult a =
      coarseAlign(withNan.data(), withNan.size() / 3, s.model.data(), s.model.size() / 3);
  const CoarseResult b =
      coarseAlign(dropped.data(), dropped.size() / 3, s.model.data(), s.model.size() / 3);
  ASSERT_EQ(a.stop, CoarseStop::Completed) << a.error;
  EXPECT_TRUE(sameCandidates(a, b));

  // Malformed calls.
  EXPECT_EQ(coarseAlign(nullptr, 5, good.data(), good.size() / 3).stop, CoarseStop::Error);
  // The overload that takes one vector per point can see a point of the wrong length, which the
  // pointer form has no way to notice.
  const std::vector<std::vector<float>> shortPoint = {{1, 2}};
  EXPECT_NE(coarseAlign(shortPoint, shortPoint).error.find("has 2 coordinate(s)"),
            std::string::npos);
  // Each entry spoils one field, and its message is the part of the error that tells the user
  // which one. The voxel of 1e6 is finite and positive, unlike the two before it; it fails for
  // being far larger than the 100 mm part.
  const struct
  {
    const char* name;
    void (*set)(CoarseOptions&);
    const char* message;
  } options[] = {
      {"no candidates", [](CoarseOptions& o) { o.candidates = 0; }, "candidates"},
      {"negative voxel", [](CoarseOptions& o) { o.voxelSize = -1; }, "voxelSize"},
      {"NaN voxel", [](CoarseOptions& o) { o.voxelSize = std::nan(""); }, "voxelSize"},
      {"zero time", [](CoarseOptions& o) { o.timeLimit = 0; }, "timeLimit"},
      {"negative threads", [](CoarseOptions& o) { o.threads = -2; }, "threads"},
      {"zero confidence", [](CoarseOptions& o) { o.confidence = 0; }, "confidence"},
      {"range above 1", [](CoarseOptions& o) { o.alternativeRange = 1.5; }, "alternativeRange"},
      {"huge voxel", [](CoarseOptions& o) { o.voxelSize = 1e6; }, "give a smaller voxelSize"},
      {"bad refinement", [](CoarseOptions& o) { o.refine.overlap = 2; }, "the refinement failed"},
  };
  for (const auto& c : options)
  {
    SCOPED_TRACE(c.name);
    // Fresh defaults for each case, so one bad value cannot hide behind the previous one. The good
    // cloud is aligned with itself, which leaves the option as the only reason to fail.
    CoarseOptions o;
    c.set(o);
    const CoarseResult result =
        coarseAlign(good.data(), good.size() / 3, good.data(), good.size() / 3, o);
    // The table lists no stop codes, so any stop but Completed will do here and the message
    // carries the real check.
    EXPECT_NE(result.stop, CoarseStop::Completed);
    EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
  }
}

} // namespace
} // namespace orvalign::test
