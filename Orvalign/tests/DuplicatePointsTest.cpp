// Exact duplicate points (a scanner's "no return" at the origin, clouds merged twice): the
// search must still give PCL's k-d tree answer among the copies, bit for bit, and must resolve a
// group of copies by FLANN's rules a bounded number of times, not once per query landing on it.

#include "ExactNearestSearch.h"
#include "ParallelCorrespondenceEstimation.h"
#include "Registration.h"
#include "TestSupport.h"

#include <Orvalign/Orvalign.h>

#include <pcl/search/kdtree.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <tuple>

namespace orvalign::test
{
namespace
{

/// `points` with every `every`-th point replaced by `at`, alternating +0 and -0 where `at`
/// has a zero coordinate (they compare equal, so they are copies of one another to both trees).
PointList withCopiesOf(PointList points, std::vector<float> at, int every)
{
  for (std::size_t i = 0; i < points.size(); i += std::size_t(every))
  {
    points[i] = at;
    if (i / std::size_t(every) % 2)
    {
      for (float& c : points[i])
      {
        c = c == 0.0f ? -0.0f : c;
      }
    }
  }
  return points;
}

PointList repeated(const PointList& points, int times)
{
  PointList out;
  for (int t = 0; t < times; ++t)
  {
    out.insert(out.end(), points.begin(), points.end());
  }
  return out;
}

Cloud::Ptr cloudOf(const PointList& list)
{
  Cloud::Ptr cloud(new Cloud);
  for (const auto& p : list)
  {
    cloud->points.emplace_back(p[0], p[1], p[2]);
  }
  return cloud;
}

/// Distinct positions, +0 and -0 counted as one.
std::size_t positionsOf(const PointList& points)
{
  std::set<std::tuple<float, float, float>> seen;
  for (const auto& p : points)
  {
    seen.emplace(p[0] + 0.0f, p[1] + 0.0f, p[2] + 0.0f);
  }
  return seen.size();
}

/// Registrations on inputs full of copies, through both entry points, large enough for the
/// threaded one to use workers: bare PCL ICP's transform bit for bit.
TEST(DuplicatePoints, RegistrationEqualsBarePcl)
{
  // pcTransformation takes lists of one size: 6000 points each.
  const PointList patch = surfacePatch(6000);
  const auto m = motion(4, {0.2f, 1, 0.3f}, {0.03f, -0.02f, 0.01f});
  const PointList originHeavy = withCopiesOf(patch, {0, 0, 0}, 3); // a third at the origin
  const struct
  {
    const char* what;
    PointList src, tgt;
  } cases[] = {
      {"target: every point four times", patch, moved(repeated(surfacePatch(1500), 4), m)},
      {"source: every point three times", repeated(surfacePatch(2000), 3), moved(patch, m)},
      {"a third of both at the origin, signed zeros mixed", originHeavy,
       withCopiesOf(moved(patch, m), {0, 0, 0}, 3)},
      {"a third of the target at the origin, on the patch", patch, moved(originHeavy, m)},
      {"all points identical", PointList(6000, {0.5f, -0.25f, 1.0f}),
       PointList(6000, {0.25f, 0.0f, 1.5f})},
      {"two identical clumps", withCopiesOf(PointList(6000, {1, 1, 1}), {0, 0, 0}, 2),
       withCopiesOf(PointList(6000, {1.01f, 1, 0.99f}), {0.01f, 0, 0}, 2)},
  };
  const std::pair<std::string, std::function<bool(PointList&, PointList&, float*)>> entries[] = {
      {"serial",
       [](PointList& s, PointList& t, float* o) { return pcTransformation(s, t, o, 25); }},
      {"threads=3",
       [](PointList& s, PointList& t, float* o) { return pcTransformation(s, t, o, 25, 3); }},
      {"threads=0",
       [](PointList& s, PointList& t, float* o) { return pcTransformation(s, t, o, 25, 0); }},
  };
  for (const auto& c : cases)
  {
    const Rows expected = barePclIcp(c.src, c.tgt, 25);
    for (const auto& [name, call] : entries)
    {
      PointList src = c.src, tgt = c.tgt;
      Rows out;
      ASSERT_TRUE(call(src, tgt, out.data())) << name << ": " << c.what;
      EXPECT_TRUE(sameBits(out, expected)) << name << ": " << c.what;
    }
  }
}

/// Groups of copies of every size among scattered points, and queries around each group on all
/// eight sides, on its axis planes (where PCL's tree takes the upper side) and at the group
/// itself: every answer is PCL's, bit for bit, and a group is resolved at most once per side.
TEST(DuplicatePoints, SearchAnswersAsPclAmongCopies)
{
  std::mt19937 random(41);
  std::uniform_real_distribution<float> scatter(-1, 1);
  PointList target;
  for (int i = 0; i < 4000; ++i)
  {
    target.push_back({scatter(random), scatter(random), scatter(random)});
  }
  const PointList groups = {{0, 0, 0}, {0.5f, 0.5f, -0.5f}, {-0.75f, 0.25f, 0.125f}, {1, 1, 1}};
  const int sizes[] = {700, 2, 35, 5};
  for (std::size_t g = 0; g < groups.size(); ++g)
  {
    for (int k = 0; k < sizes[g]; ++k)
    {
      // Spread through the cloud's order, so the copies are far apart in it.
      const auto at = std::size_t(random() % (target.size() + 1));
      target.insert(target.begin() + std::ptrdiff_t(at), groups[g]);
    }
  }
  PointList queries;
  const float steps[] = {-1e-3f, 0.0f, 1e-3f};
  for (const auto& g : groups)
  {
    for (int repeat = 0; repeat < 4; ++repeat)
    {
      for (float dx : steps)
      {
        for (float dy : steps)
        {
          for (float dz : steps)
          {
            queries.push_back({g[0] + dx * float(repeat + 1), g[1] + dy, g[2] + dz});
          }
        }
      }
    }
  }

  const Cloud::Ptr cloud = cloudOf(target);
  pcl::search::KdTree<Point> pclTree;
  pclTree.setInputCloud(cloud);
  const auto exact = ExactNearestSearch::over(*cloud, nullptr);
  ASSERT_TRUE(exact->usable());
  EXPECT_EQ(exact->size(), positionsOf(target));
  exact->linkNeighbours(0, exact->size());

  pcl::Indices index(1);
  std::vector<float> distance(1);
  for (const bool withHints : {false, true})
  {
    ExactNearestSearch::Hint hint = ExactNearestSearch::noHint;
    for (std::size_t q = 0; q < queries.size(); ++q)
    {
      const auto& p = queries[q];
      pcl::index_t id = -1;
      float sqr = -1;
      ASSERT_TRUE(exact->nearest(p[0], p[1], p[2], id, sqr, withHints ? &hint : nullptr));
      pclTree.nearestKSearch(Point(p[0], p[1], p[2]), 1, index, distance);
      ASSERT_EQ(id, index[0]) << "query " << q << (withHints ? ", hinted" : "");
      ASSERT_EQ(std::memcmp(&sqr, &distance[0], sizeof sqr), 0) << "query " << q;
    }
  }
  EXPECT_GT(exact->groupSideSearches(), 0u);
  EXPECT_LE(exact->groupSideSearches(), 8 * groups.size());
}

/// Queries exactly as near a large group of copies as another point or group: a tie the replica
/// of FLANN's tree settles, whose walk meets the group's copies in FLANN's order and must report
/// the first copy FLANN keeps, for queries on either side of the copies on every axis.
TEST(DuplicatePoints, TiesWithCopiesAnswerAsPcl)
{
  PointList target;
  const PointList groups = {{0, 0, 0}, {0, 2, 0}, {0, 0, -2}};
  const int sizes[] = {3000, 700, 1};
  for (int k = 0; k < 4000; ++k)
  {
    for (std::size_t g = 0; g < groups.size(); ++g)
    {
      if (k < sizes[g])
      {
        target.push_back(groups[g]);
      }
    }
    if (k % 4 == 0) // a few others in between, so the copies are spread through the order
    {
      target.push_back({5.0f + float(k % 97), -3.0f, float(k % 13)});
    }
  }
  target.push_back({2, 0, 0});
  PointList queries;
  for (const auto& centre : PointList{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 1, -1}, {1, 1, 0}})
  {
    for (float dy : {-1e-3f, 0.0f, 1e-3f})
    {
      for (float dz : {-1e-3f, 0.0f, 1e-3f})
      {
        queries.push_back({centre[0], centre[1] + dy, centre[2] + dz});
      }
    }
  }
  const Cloud::Ptr cloud = cloudOf(target);
  pcl::search::KdTree<Point> pclTree;
  pclTree.setInputCloud(cloud);
  const auto exact = ExactNearestSearch::over(*cloud, nullptr);
  ASSERT_TRUE(exact->usable());
  pcl::Indices index(1);
  std::vector<float> distance(1);
  for (std::size_t q = 0; q < queries.size(); ++q)
  {
    const auto& p = queries[q];
    pcl::index_t id = -1;
    float sqr = -1;
    ASSERT_TRUE(exact->nearest(p[0], p[1], p[2], id, sqr));
    pclTree.nearestKSearch(Point(p[0], p[1], p[2]), 1, index, distance);
    ASSERT_EQ(id, index[0]) << "query " << q;
    ASSERT_EQ(std::memcmp(&sqr, &distance[0], sizeof sqr), 0) << "query " << q;
  }
  EXPECT_GT(exact->tieSearches(), 0u); // the replica decided, not the groups' remembered sides
}

/// The correspondence search over a cloud with a third of its points at the origin, called as
/// ICP calls it, iteration after iteration, with the source's own copies at the origin moving
/// around the target's: the list is PCL's, no query goes to PCL's tree, and the group is
/// resolved at most once per side, not once per query near the origin (16004 queries to PCL's
/// tree before copies were held once).
TEST(DuplicatePoints, CopiesCostOneSearchPerSideNotPerQuery)
{
  const PointList withOrigin = withCopiesOf(surfacePatch(6000), {0, 0, 0}, 3);
  const Cloud::Ptr target = cloudOf(withOrigin);
  ParallelCorrespondenceEstimation ours(1);
  pcl::registration::CorrespondenceEstimation<Point, Point, float> reference;
  ours.setInputTarget(target);
  reference.setInputTarget(target);
  for (int iteration = 0; iteration < 8; ++iteration)
  {
    const float t = 2e-3f * float(iteration);
    const Cloud::Ptr source = cloudOf(
        moved(withOrigin, motion(0.2f * float(iteration), {0, 0, 1},
                                 {iteration % 2 ? t : -t, iteration % 4 < 2 ? t : -t, -t})));
    ours.setInputSource(source);
    reference.setInputSource(source);
    pcl::Correspondences expected, actual;
    reference.determineCorrespondences(expected);
    ours.determineCorrespondences(actual);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
      ASSERT_EQ(actual[i].index_match, expected[i].index_match) << i;
      ASSERT_EQ(actual[i].distance, expected[i].distance) << i;
    }
  }
  ASSERT_TRUE(ours.usesExactSearch());
  EXPECT_EQ(ours.pclTreeQueries(), 0u);
  EXPECT_GT(ours.copyGroupSearches(), 0u);
  EXPECT_LE(ours.copyGroupSearches(), 8u);
}

} // namespace
} // namespace orvalign::test
