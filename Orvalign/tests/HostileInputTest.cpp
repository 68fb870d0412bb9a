// Registration under hostile inputs: degenerate geometry (identical, collinear, duplicated
// points), coordinates near float's limits, non-finite lists, a million points and extreme
// iteration limits. No crash and no hang; a run yields a finite rigid transform, and a rejected
// call leaves `out` as it was.
#include <Orvalign/Orvalign.h>
#include <Orvalign/Registration.h>

#include "TestSupport.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include <sys/resource.h>

namespace
{

using namespace orvalign::test;

constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The 12 floats are the top three rows of a 4 x 4 matrix, stored row by row with the translation
// last in each row. Element (i, j) is therefore at 4 * i + j: r(1, 2) comes from rows[6], and 3, 7
// and 11 are skipped.
Eigen::Matrix3f rotationOf(const Rows& rows)
{
  Eigen::Matrix3f r;
  for (int i = 0; i < 3; ++i)
  {
    for (int j = 0; j < 3; ++j)
    {
      r(i, j) = rows[4 * i + j];
    }
  }
  return r;
}

// Rotates first and then adds the translation from elements 3, 7 and 11. The point must have at
// least three coordinates, as no length is checked here.
Eigen::Vector3f apply(const Rows& rows, const std::vector<float>& p)
{
  return rotationOf(rows) * Eigen::Vector3f(p[0], p[1], p[2]) +
         Eigen::Vector3f(rows[3], rows[7], rows[11]);
}

::testing::AssertionResult finiteRigid(const Rows& rows)
{
  // Finiteness has to be settled first: a NaN would make both comparisons further down false, and
  // the transform would pass for a rotation.
  for (int i = 0; i < 12; ++i)
  {
    if (!std::isfinite(rows[i]))
    {
      return ::testing::AssertionFailure() << "element " << i << " is " << rows[i];
    }
  }
  const Eigen::Matrix3f r = rotationOf(rows);
  // A reflection also satisfies RtR = I, so the determinant is tested as well: diag(1, 1, -1) has
  // an orthogonality error of 0 but a determinant of -1.
  const float orthogonality = (r.transpose() * r - Eigen::Matrix3f::Identity()).norm();
  if (orthogonality > 1e-3f || std::abs(r.determinant() - 1.0f) > 1e-3f)
  {
    return ::testing::AssertionFailure()
           << "not a rotation: |RtR - I| = " << orthogonality << ", det = " << r.determinant();
  }
  return ::testing::AssertionSuccess();
}

/// The largest distance from a transformed source point to its target counterpart.
float worstResidual(const Rows& rows, const PointList& src, const PointList& tgt)
{
  // Starting from 0 makes an empty source list a perfect fit. Points are paired by index, so tgt
  // must be at least as long as src.
  float worst = 0.0f;
  for (std::size_t i = 0; i < src.size(); ++i)
  {
    worst = std::max(
        worst, (apply(rows, src[i]) - Eigen::Vector3f(tgt[i][0], tgt[i][1], tgt[i][2])).norm());
  }
  return worst;
}

// Compares bytes and not values, because NaN never equals itself and an untouched list of NaN
// would otherwise look changed. Passing both end iterators to std::equal makes lists of different
// length unequal.
bool sameBits(const PointList& a, const PointList& b)
{
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& p, const auto& q) {
                      return p.size() == q.size() &&
                             std::memcmp(p.data(), q.data(), p.size() * sizeof(float)) == 0;
                    });
}

PointList repeated(std::vector<float> point, std::size_t count)
{
  return PointList(count, point);
}

// Points run from (1, 2, 0) in the direction (1, 2, -1): with a step of 0.1, point 10 is (2, 4,
// -1). All lie on one line, so a rotation about that line cannot be determined from them.
PointList line(std::size_t count, float step)
{
  PointList points;
  for (std::size_t i = 0; i < count; ++i)
  {
    points.push_back({1.0f + step * float(i), 2.0f + 2.0f * step * float(i), -step * float(i)});
  }
  return points;
}

// Works on its own copy of the list. A product past float's largest value, about 3.4e38, becomes
// infinity.
PointList scaled(PointList points, float factor)
{
  for (auto& p : points)
  {
    for (float& c : p)
    {
      c *= factor;
    }
  }
  return points;
}

// One parameter of the suite. The lists are made by a function and not stored, so a case's points
// exist only while its test runs, which matters for the million-point case.
struct RunCase
{
  const char* name;
  std::function<void(PointList&, PointList&)> make;
  int maxIterations;
  /// What the transform must achieve on the lists beyond being finite and rigid; null: nothing
  /// more is defined for them.
  std::function<::testing::AssertionResult(const Rows&, const PointList&, const PointList&)> check;
};

::testing::AssertionResult isIdentity(const Rows& rows, const PointList&, const PointList&)
{
  return near(rows, identityRows, 1e-6f);
}

// Every source point lands on its counterpart within `tolerance`.
auto fits(float tolerance)
{
  // The tolerance is captured by value because the returned function is stored in the case table
  // and outlives this call.
  return [tolerance](const Rows& rows, const PointList& src, const PointList& tgt)
  {
    const float worst = worstResidual(rows, src, tgt);
    if (worst <= tolerance)
    {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "worst residual " << worst;
  };
}

// GoogleTest finds this overload through the argument's type and prints the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* os)
{
  *os << c.name;
}

const std::vector<RunCase>& runCases()
{
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<RunCase> cases = {
      {"AllPointsIdentical",
       [](PointList& s, PointList& t) {
         s = t = repeated({1, 2, 3}, 100);
       },
       50, fits(1e-4f)},
      {"IdenticalPointsMovedApart",
       [](PointList& s, PointList& t)
       {
         // Every pair differs by (3, -2, -4). Coinciding points fix no rotation, so many
         // transforms are right and the case checks where the points land, not the matrix.
         s = repeated({1, 2, 3}, 100);
         t = repeated({4, 0, -1}, 100);
       },
       50, fits(1e-4f)},
      {"CollinearShiftedAlongTheLine",
       [](PointList& s, PointList& t)
       {
         s = line(50, 0.1f);
         t = line(50, 0.1f);
         for (auto& p : t)
         {
           // The shift is a tenth of the spacing (0.1, 0.2, -0.1) between neighbours, so each
           // point's nearest target is its own counterpart from the start.
           p = {p[0] + 0.01f, p[1] + 0.02f, p[2] - 0.01f};
         }
       },
       50, fits(0.05f)},
      {"CollinearIdentical", [](PointList& s, PointList& t) { s = t = line(50, 0.1f); }, 50,
       fits(1e-4f)},
      {"TwoDistinctPointsRepeated",
       [](PointList& s, PointList& t) {
         // Six points but only two positions, both on the x axis: a rotation about that axis
         // changes nothing and stays undetermined.
         s = t = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}};
       },
       50, fits(1e-4f)},
      {"DuplicatedTargetPoints",
       [](PointList& s, PointList& t)
       {
         const PointList patch = surfacePatch(100);
         s.clear();
         for (const auto& p : patch)
         {
           // Each point goes in twice, so 100 positions give 200 pairs. The target is moved from
           // the doubled list and has the same twins, which makes every nearest-neighbour search a
           // tie between two equal positions.
           s.push_back(p);
           s.push_back(p);
         }
         t = moved(s, motion(2.0f, {0, 0, 1}, {0.02f, -0.01f, 0.0f}));
       },
       50, fits(1e-3f)},
      {"CoordinatesOfOneE30",
       [](PointList& s, PointList& t)
       {
         // The square of 1e30 is 1e60, far beyond what a float holds, so squared distances
         // computed in float would overflow.
         s = scaled(surfacePatch(100), 1e30f);
         t = s;
       },
       10, isIdentity},
      {"CoordinatesOfOneE30Shifted",
       [](PointList& s, PointList& t)
       {
         // The target really is shifted, yet identity is expected: the InvalidPoints tests set the
         // limit of a valid coordinate at 1e15 and expect identity when fewer than three valid
         // points remain.
         s = scaled(surfacePatch(100), 1e30f);
         t = scaled(moved(surfacePatch(100), motion(0, {0, 0, 1}, {0.01f, 0, 0})), 1e30f);
       },
       10, isIdentity},
      {"CoordinatesNearFloatMax",
       [](PointList& s, PointList& t) { s = t = scaled(surfacePatch(100), 3e38f); }, 10,
       isIdentity},
      {"LargestValidCoordinates",
       [](PointList& s, PointList& t)
       {
         // The factor lies below the 1e15 limit, and its square, 1e28, still fits in a float. Only
         // a finite, rigid result is demanded.
         s = scaled(surfacePatch(100), 1e14f);
         t = s;
       },
       10, nullptr},
      {"CoordinatesOfOneEMinus30",
       [](PointList& s, PointList& t)
       {
         // The opposite extreme: 1e-60, the square of the factor, is below the smallest float and
         // becomes zero in float arithmetic.
         s = scaled(surfacePatch(100), 1e-30f);
         t = s;
       },
       10, nullptr},
      {"OnlyNan",
       [](PointList& s, PointList& t) {
         s = t = repeated({qnan, qnan, qnan}, 50);
       },
       50, isIdentity},
      {"OnlyInfinite",
       [](PointList& s, PointList& t)
       {
         // One infinite coordinate is enough to spoil a point although its other two are finite.
         // The lists use different axes and signs.
         s = repeated({infinity, 0, 0}, 50);
         t = repeated({0, -infinity, 0}, 50);
       },
       50, isIdentity},
      {"NanSourceValidTarget",
       [](PointList& s, PointList& t)
       {
         t = surfacePatch(50);
         s = repeated({qnan, 0, 0}, 50);
       },
       50, isIdentity},
      {"ValidSourceNanTarget",
       [](PointList& s, PointList& t)
       {
         s = surfacePatch(50);
         t = repeated({0, qnan, 0}, 50);
       },
       50, isIdentity},
      {"NanAmongValidPoints",
       [](PointList& s, PointList& t)
       {
         s = surfacePatch(200);
         t = moved(s, motion(3.0f, {1, 1, 0}, {0.03f, 0.0f, -0.02f}));
         // The target was made before this loop, so the partners of the spoiled points stay valid:
         // 180 valid source points face 200 targets. The coordinate cycles with i % 3: point 0
         // loses x, point 10 y, point 20 z, point 30 x again.
         for (std::size_t i = 0; i < s.size(); i += 10)
         {
           s[i][i % 3] = qnan;
         }
       },
       50, nullptr},
      {"EmptyLists", [](PointList& s, PointList& t) { s.clear(), t.clear(); }, 50, isIdentity},
      {"MaximumIterationLimit",
       [](PointList& s, PointList& t)
       {
         // With INT_MAX as the limit the run has to end by its own convergence, since counting up
         // to the limit would amount to a hang.
         s = surfacePatch(100);
         t = moved(s, motion(1.0f, {0, 0, 1}, {0.01f, 0, 0}));
       },
       INT_MAX, fits(1e-3f)},
      {"NegativeIterationLimit",
       [](PointList& s, PointList& t)
       {
         // The call must still succeed with a negative limit. How far the points get is left open,
         // so no fit is checked.
         s = surfacePatch(100);
         t = moved(s, motion(1.0f, {0, 0, 1}, {0.01f, 0, 0}));
       },
       INT_MIN, nullptr},
      {"MillionPoints",
       [](PointList& s, PointList& t)
       {
         // The limit of two iterations bounds the time this case takes. Two steps need not reach
         // the fit, so none is demanded.
         s = surfacePatch(1000000);
         t = moved(s, motion(0.5f, {0, 0, 1}, {0.002f, 0, 0}));
       },
       2, nullptr},
  };
  return cases;
}

class HostileRegistration : public ::testing::TestWithParam<RunCase>
{
};

} // namespace

TEST_P(HostileRegistration, RunsToAFiniteRigidTransform)
{
  const RunCase& hostile = GetParam();
  PointList src, tgt;
  hostile.make(src, tgt);
  const PointList srcBefore = src, tgtBefore = tgt;
  Rows out;
  // A call that returned true without writing would be caught: a matrix filled with -7 is finite
  // but no rotation.
  out.fill(-7.0f);

  ASSERT_TRUE(pcTransformation(src, tgt, out.data(), hostile.maxIterations));
  EXPECT_TRUE(finiteRigid(out));
  if (hostile.check)
  {
    EXPECT_TRUE(hostile.check(out, src, tgt));
  }
  EXPECT_TRUE(sameBits(src, srcBefore) && sameBits(tgt, tgtBefore)) << "a list was changed";
}

// The case name becomes the end of the test's name, so names in the table must be unique and
// contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HostileRegistration, ::testing::ValuesIn(runCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The NaN lists of 10 and 11 points would both be empty once invalid points were dropped. Their
// rejection shows that lengths are compared on the lists as given; the short and empty points show
// that each point's size matters even among NaN.
TEST(HostileRegistration, RejectionsLeaveOutAsItWas)
{
  const PointList nanList = repeated({qnan, qnan, qnan}, 10);
  const struct
  {
    const char* name;
    PointList src, tgt;
  } rejected[] = {
      {"NanListsOfDifferentLength", nanList, repeated({qnan, qnan, qnan}, 11)},
      {"HugeListsOfDifferentLength", scaled(surfacePatch(20), 1e30f),
       scaled(surfacePatch(21), 1e30f)},
      {"ShortPointAmongNan",
       {{qnan, qnan, qnan}, {qnan}, {qnan, qnan, qnan}},
       repeated({qnan, qnan, qnan}, 3)},
      {"EmptyPointInTarget", surfacePatch(3), {{0, 0, 0}, {}, {1, 1, 1}}},
  };
  for (const auto& c : rejected)
  {
    SCOPED_TRACE(c.name);
    PointList src = c.src, tgt = c.tgt;
    Rows out;
    out.fill(qnan); // a NaN left alone is still NaN: compare bits
    const Rows before = out;
    EXPECT_FALSE(pcTransformation(src, tgt, out.data(), 10));
    EXPECT_TRUE(sameBits(out, before));
  }
  // Both lists are valid and equally long here, which leaves the null output as the only reason to
  // refuse.
  PointList src = surfacePatch(10), tgt = surfacePatch(10);
  EXPECT_FALSE(pcTransformation(src, tgt, nullptr, 10));
}

#if defined(__SANITIZE_ADDRESS__)
#define ORVALIGN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The test is nested because a preprocessor
// without that macro could not parse the call, even behind a defined() in the same condition.
#define ORVALIGN_UNDER_ASAN 1
#endif
#endif

#ifndef ORVALIGN_UNDER_ASAN
namespace
{

/// Caps the address space a little above what the lists take, so that the registration's own
/// clouds cannot be allocated, and returns 0 when both entry points report the failure:
/// pcTransformation false with `out` untouched, align Stop::Error. std::bad_alloc escaping
/// would end the child in std::terminate instead.
int registerUnderCappedAddressSpace(PointList& src, PointList& tgt)
{
  // The first field of statm is the process's whole virtual size in pages, which is the quantity
  // RLIMIT_AS limits.
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  // Counts in pages of 4 KiB: 50000 pages give 204800000 bytes, plus 16777216 of headroom.
  const rlim_t cap = pages * 4096 + 16 * 1024 * 1024;
  // The hard limit is lowered too, and an unprivileged process cannot raise it again, so this must
  // run only in a child that is about to end.
  const rlimit limit{cap, cap};
  // Each failing step has its own exit code, 3, 4 or 5, so the child's status tells which one it
  // was.
  if (setrlimit(RLIMIT_AS, &limit) != 0)
  {
    return 3;
  }
  Rows out;
  out.fill(-7.0f);
  if (pcTransformation(src, tgt, out.data(), 5) || out[0] != -7.0f)
  {
    return 4;
  }
  const orvalign::Result result = orvalign::align(src, tgt);
  return result.stop == orvalign::Stop::Error && !result.error.empty() ? 0 : 5;
}

} // namespace
#endif

TEST(HostileRegistration, ExhaustedMemoryIsAFailedCallNotATermination)
{
#ifdef ORVALIGN_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's own mappings need the address space that is capped here";
#else
  // 2M points take 2M small vectors (about 64 MB); the clouds built from them need more than
  // the 16 MB left.
  PointList src = surfacePatch(2000000);
  PointList tgt = src;
  // The threadsafe style starts the test program afresh for the child and runs this test again up
  // to the statement below, so the child builds its own lists and inherits no threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement is evaluated in the child alone, so the cap never touches the other tests. _Exit
  // ends the child at once, without destructors or exit handlers running under the cap.
  EXPECT_EXIT(std::_Exit(registerUnderCappedAddressSpace(src, tgt)), ::testing::ExitedWithCode(0),
              "");
#endif
}
