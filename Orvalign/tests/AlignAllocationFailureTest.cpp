// Every allocation of a registration made to fail in turn: each such run must end as a failed
// call with a message, or give exactly the result of the run in which nothing failed. Never a
// termination, never an exception, never a changed result passed off as a success.

#include "FailingAllocation.h"
#include "ResultDifference.h"
#include "TestSupport.h"

#include <Orvalign/Registration.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{

using namespace orvalign;
using namespace orvalign::test;

// Runs of up to this many allocations have each of them failed in turn; larger ones (the
// threaded cases, whose every query allocates) every stride-th, about this many times.
constexpr std::size_t stepEveryOneUpTo = 8000;
constexpr std::size_t stridedInjections = 600;

/// The stride that keeps a sweep over `total` allocations near its budget; odd, so that it
/// does not keep hitting the same allocation of a repeating per-iteration pattern.
std::size_t strideFor(std::size_t total)
{
  if (total <= stepEveryOneUpTo)
  {
    return 1;
  }
  return (total / stridedInjections) | 1;
}

std::vector<float> packed(const PointList& list)
{
  std::vector<float> xyz;
  for (const auto& p : list)
  {
    xyz.insert(xyz.end(), p.begin(), p.begin() + 3);
  }
  return xyz;
}

/// Why `injected` is not an acceptable outcome for a run whose uninjected result is
/// `reference`, or empty.
std::string unacceptable(const Result& injected, const Result& reference, const Options& options)
{
  if (injected.stop == Stop::Error)
  {
    if (injected.error.empty())
    {
      return "Stop::Error without a message";
    }
    if (!sameBitsOf(injected.transform, options.initialGuess))
    {
      return "a failed run returned a pose other than the initial guess";
    }
    return {};
  }
  return sameOrUnassessed(injected, reference);
}

struct AlignCase
{
  const char* name;
  bool packedOverload;
  int points;
  Options options;
};

void PrintTo(const AlignCase& c, std::ostream* os)
{
  *os << c.name;
}

Options with(void (*set)(Options&))
{
  Options options;
  options.maxIterations = 12;
  set(options);
  return options;
}

class AlignAllocationFailure : public ::testing::TestWithParam<AlignCase>
{
};

TEST_P(AlignAllocationFailure, EveryFailureIsAFailedCallOrTheSameResult)
{
  const AlignCase& c = GetParam();
  const PointList target = surfacePatch(c.points);
  // A source that covers most of the target, moved off it a little.
  PointList source(target.begin() + c.points / 10, target.end());
  source = moved(source, motion(4, {0.2f, 1, 0.4f}, {0.05f, -0.03f, 0.02f}));
  const std::vector<float> sourceXyz = packed(source), targetXyz = packed(target);

  auto run = [&]
  {
    return c.packedOverload
               ? align(sourceXyz.data(), source.size(), targetXyz.data(), target.size(), c.options)
               : align(source, target, c.options);
  };
  const Result reference = run();
  ASSERT_NE(reference.stop, Stop::Error) << reference.error;
  ASSERT_GT(reference.iterations, 1);
  if (c.options.threads > 1)
  {
    // The threaded steps must have run for their failures to be tested.
    ASSERT_GT(reference.threadsUsed, 1u);
  }

  const std::size_t stride = strideFor(alloctest::countAllocations([&] { run(); }));
  std::optional<Result> outcome;
  std::size_t failed = 0, faults = 0, onWorkers = 0;
  // A threaded run's count varies a little with the scheduling: room for more than counted.
  const std::size_t total = alloctest::sweep(
      c.name, stride, 2 * stridedInjections + stepEveryOneUpTo, [&] { outcome = run(); },
      [&](std::size_t n)
      {
        failed += outcome->stop == Stop::Error;
        onWorkers += alloctest::failedOnAnotherThread();
        const std::string why = unacceptable(*outcome, reference, c.options);
        if (!why.empty() && ++faults <= 5)
        {
          ADD_FAILURE() << "allocation " << n << " failing: " << why;
        }
      });
  ASSERT_GT(total, 0u) << "the sweep did not reach a run without a failed allocation";
  EXPECT_EQ(faults, 0u);
  // The sweep reached the registration's own allocations, not only the input copies.
  EXPECT_GT(total, 50u);
  if (c.options.threads > 1)
  {
    // Some of the failures hit the workers' allocations.
    EXPECT_GT(onWorkers, 0u);
  }
  std::printf("[ %s ] %zu allocations, stride %zu: %zu failed calls\n", c.name, total, stride,
              failed);
}

// The threaded cases run above the threading threshold (5000 source points) with two workers.
const AlignCase alignCases[] = {
    {"ListPointToPoint", false, 300, with([](Options&) {})},
    {"PackedPointToPlane", true, 300, with([](Options& o) { o.pointToPlane = true; })},
    {"ListTrimmedWithResiduals", false, 300,
     with(
         [](Options& o)
         {
           o.overlap = 0.8;
           o.keepResiduals = true;
         })},
    {"PackedEstimatedOverlapPointToPlane", true, 300,
     with(
         [](Options& o)
         {
           o.overlap = 0;
           o.pointToPlane = true;
           o.maxCorrespondenceDistance = 0.5;
         })},
    {"ListPointToPointThreaded", false, 6000, with([](Options& o) { o.threads = 4; })},
    {"PackedPointToPlaneTrimmedThreaded", true, 6000,
     with(
         [](Options& o)
         {
           o.threads = 4;
           o.pointToPlane = true;
           o.overlap = 0.9;
         })},
};

INSTANTIATE_TEST_SUITE_P(Registration, AlignAllocationFailure, ::testing::ValuesIn(alignCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
