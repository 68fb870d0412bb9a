// The entry's contract: rejections, trivial inputs, the motion it recovers, and equality with
// bare PCL ICP. Every case runs through both entry points.

#include "TestSupport.h"

#include <Orvalign/Orvalign.h>

#include <functional>
#include <string>

namespace orvalign::test
{
namespace
{

// Drives the same cases through three call forms of pcTransformation, held in one table so that a
// case cannot pass for the serial call and go unnoticed for a threaded one. Each test walks
// entries(), copies or builds its lists, calls through Entry::call and then checks the returned
// flag, the twelve floats written, or both. Expected values come from literals, from a known
// motion, or from a plain PCL run on the same input.
struct Entry
{
  std::string name;
  std::function<bool(PointList&, PointList&, float*, int)> call;
};

const std::vector<Entry>& entries()
{
  // Built on the first call and kept for the whole process, so the returned reference stays valid.
  // The first lambda omits the thread argument, while the other two pass 4 and 0.
  static const std::vector<Entry> all = {
      {"serial",
       [](PointList& s, PointList& t, float* o, int n) { return pcTransformation(s, t, o, n); }},
      {"threads=4",
       [](PointList& s, PointList& t, float* o, int n) { return pcTransformation(s, t, o, n, 4); }},
      {"threads=0",
       [](PointList& s, PointList& t, float* o, int n) { return pcTransformation(s, t, o, n, 0); }},
  };
  return all;
}

// Exactly representable as a float, so an untouched element can be compared with plain equality.
constexpr float sentinel = 42.5f;

TEST(Registration, RejectsMalformedListsAndLeavesOutUntouched)
{
  const PointList five = surfacePatch(5);
  auto withShort = [&](std::size_t index)
  {
    PointList list = five;
    // Shortens one point to two coordinates but keeps the list at five points, so unequal list
    // lengths cannot be what causes the rejection.
    list[index] = {1.0f, 2.0f};
    return list;
  };
  const struct
  {
    const char* what;
    PointList src, tgt;
  } cases[] = {
      {"lengths 3 and 4", surfacePatch(3), surfacePatch(4)},
      {"empty source, one target point", {}, {{0, 0, 0}}},
      {"short first source point", withShort(0), five},
      {"short last source point", withShort(4), five},
      {"short target point", five, withShort(2)},
      {"short points in both", withShort(1), withShort(3)},
      {"empty inner vector", five, PointList{{}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
  };
  for (const Entry& entry : entries())
  {
    for (const auto& c : cases)
    {
      // The entries take non-const references, so each call gets fresh copies and the case's own
      // lists remain as the reference for the checks below.
      PointList src = c.src, tgt = c.tgt;
      Rows out;
      out.fill(sentinel);
      EXPECT_FALSE(entry.call(src, tgt, out.data(), 20)) << entry.name << ": " << c.what;
      for (float v : out)
      {
        ASSERT_EQ(v, sentinel) << entry.name << ": " << c.what;
      }
      EXPECT_EQ(src, c.src) << "the lists are only read";
      EXPECT_EQ(tgt, c.tgt) << "the lists are only read";
    }
  }
}

TEST(Registration, NullOutIsRejected)
{
  PointList src = surfacePatch(50);
  // A well-formed pair of equal length, which leaves the null output as the only reason to return
  // false.
  PointList tgt = moved(src, motion(2, {0, 0, 1}, {0.01f, 0, 0}));
  for (const Entry& entry : entries())
  {
    EXPECT_FALSE(entry.call(src, tgt, nullptr, 20)) << entry.name;
  }
}

TEST(Registration, TooFewPointsOrIdenticalListsGiveIdentity)
{
  const PointList patch = surfacePatch(100);
  const struct
  {
    const char* what;
    PointList points;
    float tolerance;
  } cases[] = {
      {"empty", {}, 0.0f},
      {"one point", {{1, 2, 3}}, 0.0f},
      {"two points", {{1, 2, 3}, {4, 5, 6.5f}}, 0.0f},
      {"identical triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1e-6f},
      {"identical patch", patch, 1e-6f},
  };
  for (const Entry& entry : entries())
  {
    for (const auto& c : cases)
    {
      PointList src = c.points, tgt = c.points;
      Rows out;
      // A call that returned true without writing would leave 42.5 everywhere, far from the
      // identity's zeros and ones.
      out.fill(sentinel);
      ASSERT_TRUE(entry.call(src, tgt, out.data(), 30)) << entry.name << ": " << c.what;
      EXPECT_TRUE(near(out, identityRows, c.tolerance)) << entry.name << ": " << c.what;
    }
  }
}

TEST(Registration, RecoversKnownMotionRowByRow)
{
  const Eigen::Affine3f truth = motion(4, {0.2f, 1, 0.5f}, {0.03f, -0.02f, 0.015f});
  PointList src = surfacePatch(400);
  PointList tgt = moved(src, truth);
  for (const Entry& entry : entries())
  {
    Rows out;
    ASSERT_TRUE(entry.call(src, tgt, out.data(), 100)) << entry.name;
    EXPECT_TRUE(near(out, motionRows(truth), 1e-4f)) << entry.name;
    // The rows are stored one after another, four floats each, so the translation sits at 4 * r +
    // 3: elements 3, 7 and 11. Checking them against literals catches a layout mistake that
    // motionRows might share.
    EXPECT_NEAR(out[3], 0.03f, 1e-4f);
    EXPECT_NEAR(out[7], -0.02f, 1e-4f);
    EXPECT_NEAR(out[11], 0.015f, 1e-4f);
  }
}

TEST(Registration, ElementsBeyondTheThirdAreIgnored)
{
  const PointList src = surfacePatch(200);
  const PointList tgt = moved(src, motion(3, {1, 0, 0}, {0.02f, 0, 0.01f}));
  auto padded = [](PointList list)
  {
    for (auto& p : list)
    {
      // Each point grows to six floats. If one of the extra values entered the arithmetic, the
      // huge number or the NaN would disturb the result, and the bitwise comparison below would
      // show it.
      p.insert(p.end(), {1e6f, -7.0f, std::nanf("")});
    }
    return list;
  };
  for (const Entry& entry : entries())
  {
    PointList s3 = src, t3 = tgt, s6 = padded(src), t6 = padded(tgt);
    Rows plain, wide;
    ASSERT_TRUE(entry.call(s3, t3, plain.data(), 25));
    ASSERT_TRUE(entry.call(s6, t6, wide.data(), 25));
    EXPECT_TRUE(sameBits(wide, plain)) << entry.name;
  }
}

TEST(Registration, EqualsBarePclIcpBitForBit)
{
  const PointList patch = surfacePatch(600);
  // Even the unrelated lists have equal lengths, 300 and 10 * 10 * 3, since unequal ones are
  // rejected. Counts of 0 and -3 must still return true and match PCL given the same count.
  const struct
  {
    const char* what;
    PointList src, tgt;
    int iterations;
  } cases[] = {
      {"small motion, converges", patch, moved(patch, motion(5, {0, 1, 0}, {0.04f, 0, 0})), 50},
      {"cut off after two iterations", patch, moved(patch, motion(8, {1, 1, 0}, {0, 0.05f, 0})), 2},
      {"lists that do not correspond", surfacePatch(300), lattice(10, 10, 3), 15},
      {"zero iterations passed through", patch, moved(patch, motion(5, {0, 0, 1}, {0, 0, 0.1f})),
       0},
      {"negative iterations passed through", patch,
       moved(patch, motion(5, {0, 0, 1}, {0, 0, 0.1f})), -3},
  };
  for (const Entry& entry : entries())
  {
    for (const auto& c : cases)
    {
      PointList src = c.src, tgt = c.tgt;
      Rows out;
      ASSERT_TRUE(entry.call(src, tgt, out.data(), c.iterations)) << c.what;
      EXPECT_TRUE(sameBits(out, barePclIcp(c.src, c.tgt, c.iterations)))
          << entry.name << ": " << c.what;
    }
  }
}

} // namespace
} // namespace orvalign::test
