// Points with a non-finite coordinate are invalid measurements: they take no part in the
// registration, in either list, instead of aborting inside the k-d tree or skewing the result.

#include "TestSupport.h"

#include <Orvalign/Orvalign.h>

#include <cmath>
#include <limits>
#include <set>

namespace orvalign::test
{
namespace
{

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
// The rule's limit on a coordinate's magnitude, itself still valid, and the next float beyond it.
constexpr float limit = 1e15f;
const float beyond = std::nextafter(limit, inf);

struct Spoil
{
  std::size_t index;
  int coordinate;
  float value;
  bool drops = true; // false: the value is valid and the point stays
};

PointList spoiled(PointList list, const std::vector<Spoil>& spoils)
{
  for (const Spoil& s : spoils)
  {
    list[s.index][s.coordinate] = s.value;
  }
  return list;
}

PointList without(const PointList& list, const std::vector<Spoil>& spoils)
{
  std::set<std::size_t> gone;
  for (const Spoil& s : spoils)
  {
    if (s.drops)
    {
      gone.insert(s.index);
    }
  }
  PointList kept;
  for (std::size_t i = 0; i < list.size(); ++i)
  {
    if (!gone.count(i))
    {
      kept.push_back(list[i]);
    }
  }
  return kept;
}

TEST(InvalidPoints, TakeNoPartInTheRegistration)
{
  const PointList src = surfacePatch(300);
  const PointList tgt = moved(src, motion(4, {0, 1, 1}, {0.02f, 0.01f, 0}));
  const struct
  {
    const char* what;
    std::vector<Spoil> inSource, inTarget;
  } cases[] = {
      {"NaN in the source", {{0, 0, nan}}, {}},
      {"infinity in the source", {{150, 1, inf}, {299, 2, -inf}}, {}},
      {"NaN in the target", {}, {{7, 2, nan}}},
      {"invalid points in both", {{10, 0, nan}, {11, 1, nan}}, {{0, 0, -inf}, {200, 2, nan}}},
      // At the limit a point stays. Each such point is paired with its twin in the other list,
      // so keeping or dropping them changes the result.
      {"at the limit in both",
       {{20, 0, limit, false}, {21, 1, -limit, false}},
       {{20, 0, limit, false}, {21, 1, -limit, false}}},
      {"just beyond the limit in both",
       {{20, 0, beyond}, {21, 1, -beyond}},
       {{20, 0, beyond}, {21, 1, -beyond}}},
  };
  for (const auto& c : cases)
  {
    // The reference sees only the valid points, so the lists may differ in length there.
    const Rows expected = barePclIcp(without(spoiled(src, c.inSource), c.inSource),
                                     without(spoiled(tgt, c.inTarget), c.inTarget), 40);
    for (int threads : {-1, 4})
    {
      PointList s = spoiled(src, c.inSource), t = spoiled(tgt, c.inTarget);
      Rows out;
      ASSERT_TRUE(threads < 0 ? pcTransformation(s, t, out.data(), 40)
                              : pcTransformation(s, t, out.data(), 40, threads))
          << c.what;
      EXPECT_TRUE(sameBits(out, expected)) << c.what << ", threads " << threads;
    }
  }
}

TEST(InvalidPoints, FewerThanThreeValidPointsGiveIdentity)
{
  const PointList patch = surfacePatch(20);
  std::vector<Spoil> allButTwo;
  for (std::size_t i = 2; i < patch.size(); ++i)
  {
    allButTwo.push_back({i, 0, nan});
  }
  const struct
  {
    const char* what;
    PointList src, tgt;
  } cases[] = {
      {"two valid target points", moved(patch, motion(10, {0, 0, 1}, {1, 0, 0})),
       spoiled(patch, allButTwo)},
      {"two valid source points", spoiled(patch, allButTwo),
       moved(patch, motion(10, {0, 0, 1}, {1, 0, 0}))},
      {"no valid point at all", PointList(5, {nan, 0, 0}), PointList(5, {0, inf, 0})},
  };
  for (const auto& c : cases)
  {
    PointList s = c.src, t = c.tgt;
    Rows out;
    out.fill(-1.0f);
    ASSERT_TRUE(pcTransformation(s, t, out.data(), 20)) << c.what;
    EXPECT_TRUE(sameBits(out, identityRows)) << c.what;
  }
}

TEST(InvalidPoints, LengthCheckCountsTheListsAsGiven)
{
  PointList src = surfacePatch(10);
  PointList tgt = surfacePatch(11);
  tgt[4][1] = nan; // ten valid points each, but the lists differ in length
  Rows out;
  out.fill(-1.0f);
  EXPECT_FALSE(pcTransformation(src, tgt, out.data(), 20));
  EXPECT_EQ(out[0], -1.0f);
}

} // namespace
} // namespace orvalign::test
