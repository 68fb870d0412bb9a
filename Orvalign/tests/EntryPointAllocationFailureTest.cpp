// The library's other entry points with each allocation failing in turn: pcTransformation,
// building a Surface and measuring on it, alignToSurface and coarseAlign. Each injected call
// must fail as its header says a failure looks, or give exactly the result of the call in which
// nothing failed.

#include "FailingAllocation.h"
#include "MeshFixtures.h"
#include "ResultDifference.h"
#include "SampledParts.h"
#include "TestSupport.h"

#include <Orvalign/CoarseAlignment.h>
#include <Orvalign/Deviation.h>
#include <Orvalign/Orvalign.h>
#include <Orvalign/SurfaceAlignment.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvalign::test
{
namespace
{

// As in the registration sweep: every allocation up to this many, strided beyond.
constexpr std::size_t stepEveryOneUpTo = 8000;
// A target, not an exact count: strideFor rounds its stride to an odd number, so a strided sweep
// makes roughly 560 to 650 injections.
constexpr std::size_t stridedInjections = 600;

// The quotient is forced odd so that a strided sweep lands on both even- and odd-numbered
// allocations; an even stride would keep to one kind and could miss half of a pattern that repeats
// in pairs. A total of 8000 gives 1, and 12000 gives 20 | 1 = 21, about 571 injections.
std::size_t strideFor(std::size_t total)
{
  return total <= stepEveryOneUpTo ? 1 : (total / stridedInjections) | 1;
}

/// Sweeps `call` (which keeps its outcome) and hands each injected outcome to `judge`, which
/// returns why it is unacceptable (empty: acceptable) and counts a clean failure in `failed`.
/// Reports the first faults and the totals; returns how many of the failures hit a thread other
/// than the caller's.
std::size_t sweepEntry(const std::string& label, const std::function<void()>& call,
                       const std::function<std::string(bool& failed)>& judge)
{
  // The count comes from running the call once, so the call must be repeatable: it runs again for
  // each injection and has to start from the same inputs.
  const std::size_t stride = strideFor(alloctest::countAllocations(call));
  std::size_t faults = 0, failures = 0, onWorkers = 0;
  // The limit of 9200 lies above what the count asks for (at most 8000 at stride 1, under 650
  // strided), leaving room when threads make the number of allocations vary between runs.
  const std::size_t total =
      alloctest::sweep(label, stride, 2 * stridedInjections + stepEveryOneUpTo, call,
                       [&](std::size_t n)
                       {
                         // Fresh for each injection, so a judge sets it only on failure and may
                         // return early without clearing it.
                         bool failed = false;
                         const std::string why = judge(failed);
                         failures += failed;
                         // Counts where the injection struck, whatever the call then returned. A
                         // call that absorbs a worker's failed allocation and still succeeds is
                         // counted here but not in failures.
                         onWorkers += alloctest::failedOnAnotherThread();
                         // The short circuit increments faults only for an unacceptable outcome.
                         // The first five are reported one by one to keep the log readable; the
                         // check on the total after the sweep still counts the rest.
                         if (!why.empty() && ++faults <= 5)
                         {
                           ADD_FAILURE() << label << ": allocation " << n << " failing: " << why;
                         }
                       });
  EXPECT_GT(total, 0u) << label << ": the sweep did not reach a run without a failure";
  EXPECT_EQ(faults, 0u) << label;
  // Without this a sweep would pass even if the injections never reached the library, since each
  // run would simply equal the reference.
  EXPECT_GT(failures, 0u) << label << ": no injected failure was reported as one";
  std::printf("[ %s ] %zu allocations, stride %zu: %zu failed calls, %zu failures on workers\n",
              label.c_str(), total, stride, failures, onWorkers);
  return onWorkers;
}

// Each call gets `out` filled with a marker. A false return must leave the marker intact, and a
// true return must give the rows of the undisturbed run, so a partly written result fails either
// way.
TEST(EntryPointAllocationFailure, PcTransformationIsFalseWithOutUntouchedOrTheSameRows)
{
  struct Case
  {
    const char* name;
    int points;
    int threads; // 0: the four-argument overload
  };
  for (const Case& c :
       {Case{"pcTransformation", 300, 0}, Case{"pcTransformationThreaded", 6000, 4}})
  {
    // The lists are only read, and must not be copied while allocations fail.
    PointList tgt = surfacePatch(c.points);
    PointList src = moved(tgt, motion(3, {0.3f, 1, 0.2f}, {0.04f, 0, -0.02f}));
    // Captures the lists by reference, so no list is copied inside the counted call. The same two
    // lists serve the reference and each injected run, which makes the results comparable.
    auto call = [&](Rows& out)
    {
      return c.threads ? pcTransformation(src, tgt, out.data(), 10, c.threads)
                       : pcTransformation(src, tgt, out.data(), 10);
    };
    Rows reference;
    ASSERT_TRUE(call(reference));
    Rows out;
    bool ok = false;
    sweepEntry(
        c.name,
        [&]
        {
          // Refilled before each call, because a preceding success leaves the reference rows
          // behind. No entry of a rotation can be -7, so the marker cannot be mistaken for a
          // transform.
          out.fill(-7.0f);
          ok = call(out);
        },
        [&](bool& failed)
        {
          failed = !ok;
          if (!ok)
          {
            Rows untouched;
            untouched.fill(-7.0f);
            // Naming std::string in one arm gives the whole expression that type. The lambda
            // declares no return type, so its return statements must all deduce the same one.
            return sameBitsOf(out, untouched) ? "" : std::string("false with `out` written");
          }
          return sameBitsOf(out, reference) ? "" : std::string("true with other rows");
        });
  }
}

/// Field by field, bit for bit; threadsUsed left out.
std::string measurementDifference(const Measurement& a, const Measurement& b)
{
  // Checked first because the loop below indexes b.points with a's indices.
  if (a.points.size() != b.points.size())
  {
    return "point count";
  }
  for (std::size_t i = 0; i < a.points.size(); ++i)
  {
    const PointDeviation &p = a.points[i], &q = b.points[i];
    // The floating-point fields are compared by their bits: == would reject a NaN against the same
    // NaN and would accept +0 for -0.
    if (!sameBitsOf(p.distance, q.distance) || !sameBitsOf(p.closest, q.closest) ||
        p.triangle != q.triangle || p.status != q.status)
    {
      return "point " + std::to_string(i);
    }
  }
  return firstDifferent({{"measured", a.measured == b.measured},
                         {"beyond", a.beyond == b.beyond},
                         {"invalid", a.invalid == b.invalid},
                         {"notMeasured", a.notMeasured == b.notMeasured},
                         {"cancelled", a.cancelled == b.cancelled},
                         {"surface report", sameBitsOf(a.surface, b.surface)},
                         {"error", a.error == b.error}});
}

/// A failed measurement: a message and no points.
std::string judgeMeasurement(const Measurement& m, const Measurement& reference, bool& failed)
{
  // The error text alone decides which rule applies: with one, the points must be empty; without
  // one, the measurement must match the reference in the compared fields, so a silently shortened
  // result is a fault.
  if (!m.error.empty())
  {
    failed = true;
    return m.points.empty() ? "" : "an error with points";
  }
  const std::string d = measurementDifference(m, reference);
  return d.empty() ? "" : "a measurement whose " + d + " differs";
}

/// Scan points around and on the torus, some invalid.
std::vector<float> probesAround(const Mesh& mesh, std::size_t count)
{
  std::vector<float> xyz;
  for (std::size_t i = 0; i < count; ++i)
  {
    // 7919 is prime, so unless the vertex count is a multiple of it, the walk visits each vertex
    // once before repeating, in an order that jumps about the mesh.
    const std::size_t v = (i * 7919) % mesh.vertexCount();
    // Cycles through -0.1, -0.05, 0, 0.05 and 0.1, scaling the vertex about the origin rather than
    // along its normal; each fifth probe stays on its vertex. The cast comes before the
    // subtraction because unsigned 0 - 2 would wrap to a huge value.
    const float lift = 0.05f * float(int(i % 5) - 2);
    for (int k = 0; k < 3; ++k)
    {
      xyz.push_back(mesh.xyz[3 * v + std::size_t(k)] * (1 + lift));
    }
  }
  // Makes one point invalid through its x alone: for 500 points, element 750, the x of point 250.
  // The count must be at least 1, or this would index an empty vector.
  xyz[3 * (count / 2)] = std::numeric_limits<float>::quiet_NaN();
  return xyz;
}

TEST(EntryPointAllocationFailure, SurfaceIsInvalidWithAnErrorOrTheSameSurface)
{
  const Mesh mesh = torus(3, 1, 24, 12);
  const std::vector<float> probes = probesAround(mesh, 500);
  const Surface reference(mesh.xyz, mesh.triangles);
  ASSERT_TRUE(reference.isValid()) << reference.error();
  const Measurement referenceMeasure = reference.measure(probes.data(), probes.size() / 3);

  // emplace destroys the previous surface and constructs the next in place, so no state carries
  // over from one injection to the next.
  std::optional<Surface> built;
  sweepEntry(
      "Surface", [&] { built.emplace(mesh.xyz, mesh.triangles); },
      [&](bool& failed)
      {
        if (!built->isValid())
        {
          failed = true;
          return built->error().empty() ? std::string("invalid without an error") : "";
        }
        if (!sameBitsOf(built->report(), reference.report()) ||
            !sameBitsOf(built->size(), reference.size()))
        {
          return std::string("a valid surface with another report");
        }
        // What was built must answer as the reference does.
        const std::string d = measurementDifference(
            built->measure(probes.data(), probes.size() / 3), referenceMeasure);
        return d.empty() ? "" : "a valid surface whose measurement's " + d + " differs";
      });
}

TEST(EntryPointAllocationFailure, MeasureIsAnErrorOrTheSameMeasurement)
{
  const Mesh mesh = torus(3, 1, 24, 12);
  const Surface surface(mesh.xyz, mesh.triangles);
  struct Case
  {
    const char* name;
    std::size_t points;
    int threads;
    bool lists;
  };
  // The threaded case spreads its 1024-point chunks over three threads.
  for (const Case& c : {Case{"measure", 600, 1, true}, Case{"measureThreaded", 5000, 3, false}})
  {
    const std::vector<float> probes = probesAround(mesh, c.points);
    PointList list;
    for (std::size_t i = 0; i < c.points; ++i)
    {
      list.push_back({probes[3 * i], probes[3 * i + 1], probes[3 * i + 2]});
    }
    MeasureOptions options;
    options.threads = c.threads;
    // Small enough that some probes fall outside it: a lift of 0.1 moves a vertex 4 units from the
    // origin by 0.4. The check on reference.beyond below makes sure that this outcome is covered.
    options.maxDistance = 0.2;
    auto run = [&]
    {
      return c.lists ? surface.measure(list, options)
                     : surface.measure(probes.data(), c.points, options);
    };
    // The calling thread takes chunks too, and a short measurement can be over before a worker
    // wakes on a busy machine: the reference is taken again until a worker has shown up.
    Measurement reference = run();
    // With one thread the loop is skipped. Otherwise it makes up to 100 further attempts, and the
    // assertion on threadsUsed below fails if no worker took part in the last of them.
    for (int attempt = 0; c.threads > 1 && reference.threadsUsed < 2 && attempt < 100; ++attempt)
    {
      reference = run();
    }
    ASSERT_TRUE(reference.error.empty()) << reference.error;
    ASSERT_GT(reference.beyond, 0u);
    ASSERT_EQ(reference.threadsUsed > 1, c.threads > 1);
    Measurement m;
    sweepEntry(
        c.name, [&] { m = run(); },
        [&](bool& failed) { return judgeMeasurement(m, reference, failed); });
  }
}

TEST(EntryPointAllocationFailure, AlignToSurfaceIsAnErrorOrTheSameAlignment)
{
  const Mesh mesh = torus(3, 1, 32, 16);
  const Surface surface(mesh.xyz, mesh.triangles);
  struct Case
  {
    const char* name;
    std::size_t points;
    int threads;
  };
  for (const Case& c : {Case{"alignToSurface", 400, 1}, Case{"alignToSurfaceThreaded", 6000, 4}})
  {
    std::vector<float> scan = probesAround(mesh, c.points);
    const Eigen::Affine3f off = motion(2, {0.2f, 0.1f, 1}, {0.05f, -0.04f, 0.03f});
    for (std::size_t i = 0; i + 2 < scan.size(); i += 3)
    {
      Eigen::Map<Eigen::Vector3f> p(scan.data() + i);
      // The operand is copied out first, since p maps the scan's own memory and is also the
      // destination. The invalid probe stays invalid: its NaN x spreads to all three coordinates.
      p = off * Eigen::Vector3f(p);
    }
    Options options;
    options.maxIterations = 10;
    options.threads = c.threads;
    options.overlap = 0.9;
    // Asking for the deviation makes the run cover the measurement after the registration as well,
    // so the judge can compare both.
    auto run = [&]
    { return alignToSurface(scan.data(), c.points, surface, options, DeviationReport::Measure); };
    const SurfaceAlignment reference = run();
    ASSERT_NE(reference.registration.stop, Stop::Error) << reference.registration.error;
    ASSERT_EQ(reference.threadsUsed > 1, c.threads > 1);
    SurfaceAlignment a;
    sweepEntry(
        c.name, [&] { a = run(); },
        [&](bool& failed)
        {
          // Stop::Error is the one outcome taken as a clean failure, and it needs a message.
          // Another stop reason goes on to the comparison with the reference.
          if (a.registration.stop == Stop::Error)
          {
            failed = true;
            return a.registration.error.empty() ? std::string("Stop::Error without a message") : "";
          }
          if (const std::string d = sameOrUnassessed(a.registration, reference.registration);
              !d.empty())
          {
            return "the registration: " + d;
          }
          // Free motions are compared by number only, not by their contents.
          if (a.freeMotions.size() != reference.freeMotions.size())
          {
            return std::string("other free motions");
          }
          const std::string d = measurementDifference(a.deviation, reference.deviation);
          return d.empty() ? "" : "a deviation whose " + d + " differs";
        });
  }
}

TEST(EntryPointAllocationFailure, CoarseAlignIsAnErrorOrTheSameCandidates)
{
  Random random(11);
  const std::vector<Eigen::Vector3d> model = machinedBlock(1500, random);
  const std::vector<Eigen::Vector3d> scanSamples = machinedBlock(700, random);
  // Takes the scan back onto the model; the scan is made with its inverse. A model point at (3,
  // -2, 1) thus becomes the scan's origin. The results are judged against the reference run, not
  // against this pose.
  const Eigen::Isometry3d truth(Eigen::Translation3d(3, -2, 1) *
                                Eigen::AngleAxisd(0.7, Eigen::Vector3d(0.2, 1, 0.3).normalized()));
  std::vector<float> modelXyz, scanXyz;
  for (const Eigen::Vector3d& p : model)
  {
    modelXyz.insert(modelXyz.end(), {float(p.x()), float(p.y()), float(p.z())});
  }
  for (const Eigen::Vector3d& p : scanSamples)
  {
    const Eigen::Vector3d q = truth.inverse() * p;
    scanXyz.insert(scanXyz.end(), {float(q.x()), float(q.y()), float(q.z())});
  }
  for (const int threads : {1, 3})
  {
    CoarseOptions options;
    // Kept low, along with the candidates and iterations below, because the sweep repeats the
    // whole alignment for each injection.
    options.maxHypotheses = 300;
    options.candidates = 1;
    options.refine.maxIterations = 8;
    options.threads = threads;
    auto run = [&]
    {
      return coarseAlign(scanXyz.data(), scanXyz.size() / 3, modelXyz.data(), modelXyz.size() / 3,
                         options);
    };
    const CoarseResult reference = run();
    ASSERT_EQ(reference.stop, CoarseStop::Completed) << reference.error;
    ASSERT_FALSE(reference.candidates.empty());
    CoarseResult r;
    const std::size_t onWorkers = sweepEntry(
        threads > 1 ? "coarseAlignThreaded" : "coarseAlign", [&] { r = run(); },
        [&](bool& failed)
        {
          // Any stop other than Completed counts as failed, but only Error is acceptable. An
          // injected failure that surfaces as another stop reason would hide its cause, so that is
          // reported as a fault.
          if (r.stop != CoarseStop::Completed)
          {
            failed = true;
            if (r.stop != CoarseStop::Error)
            {
              return std::string("ended as ") + coarseStopName(r.stop) + ": " + r.error;
            }
            return r.error.empty() || !r.candidates.empty()
                       ? std::string("an error without a message, or with candidates")
                       : "";
          }
          // The candidate count is among these checks, so the loop below can index the reference's
          // candidates with r's indices.
          const std::string counts = firstDifferent(
              {{"candidates", r.candidates.size() == reference.candidates.size()},
               {"ambiguous", r.ambiguous == reference.ambiguous},
               {"hypotheses", r.hypotheses == reference.hypotheses},
               {"pairs", r.pairs == reference.pairs},
               {"scanSamples", r.scanSamples == reference.scanSamples},
               {"modelSamples", r.modelSamples == reference.modelSamples},
               {"voxelSize", sameBitsOf(r.voxelSize, reference.voxelSize)},
               {"scoreDistance", sameBitsOf(r.scoreDistance, reference.scoreDistance)}});
          if (!counts.empty())
          {
            return "a result whose " + counts + " differs";
          }
          for (std::size_t i = 0; i < r.candidates.size(); ++i)
          {
            const CoarseCandidate &a = r.candidates[i], &b = reference.candidates[i];
            const std::string d =
                firstDifferent({{"transform", sameBitsOf(a.transform, b.transform)},
                                {"coarse", sameBitsOf(a.coarse, b.coarse)},
                                {"score", sameBitsOf(a.score, b.score)},
                                {"consensusInliers", a.consensusInliers == b.consensusInliers}});
            if (!d.empty())
            {
              return "a candidate whose " + d + " differs";
            }
            if (const std::string rd = sameOrUnassessed(a.refinement, b.refinement); !rd.empty())
            {
              return "a candidate's refinement: " + rd;
            }
          }
          return std::string();
        });
    // Only the threaded run can strike a worker; with one thread there is nothing to require.
    if (threads > 1)
    {
      // The descriptors and the consensus ran on the workers, and their failures came back.
      EXPECT_GT(onWorkers, 0u);
    }
  }
}

} // namespace
} // namespace orvalign::test
