// The exact search must give PCL's k-d tree answer, index and squared distance bit for bit, for
// every finite query, also where points tie or nearly tie (there the replica of FLANN's tree
// decides); the registration through it must equal bare PCL ICP bit for bit, also on inputs
// built to tie.

#include "ExactNearestSearch.h"
#include "ParallelCorrespondenceEstimation.h"
#include "Registration.h"
#include "TestSupport.h"

#include <Orvalign/Orvalign.h>

#include <pcl/search/kdtree.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include <sys/resource.h>

namespace orvalign::test
{
namespace
{

using Xyz = std::array<float, 3>;

Cloud::Ptr cloudOf(const std::vector<Xyz>& points)
{
  Cloud::Ptr cloud(new Cloud);
  for (const Xyz& p : points)
  {
    cloud->points.emplace_back(p[0], p[1], p[2]);
  }
  return cloud;
}

std::vector<Xyz> uniform(std::size_t count, float low, float high, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> coordinate(low, high);
  std::vector<Xyz> points(count);
  for (Xyz& p : points)
  {
    p = {coordinate(random), coordinate(random), coordinate(random)};
  }
  return points;
}

std::vector<Xyz> grid(int n, float spacing, Xyz offset)
{
  std::vector<Xyz> points;
  for (int z = 0; z < n; ++z)
  {
    for (int y = 0; y < n; ++y)
    {
      for (int x = 0; x < n; ++x)
      {
        points.push_back(
            {offset[0] + x * spacing, offset[1] + y * spacing, offset[2] + z * spacing});
      }
    }
  }
  return points;
}

std::vector<Xyz> shifted(std::vector<Xyz> points, Xyz by)
{
  for (Xyz& p : points)
  {
    for (int i = 0; i < 3; ++i)
    {
      p[i] += by[i];
    }
  }
  return points;
}

struct SearchCase
{
  std::string what;
  std::vector<Xyz> target, queries;
};

std::vector<Xyz> xyzOf(const PointList& list)
{
  std::vector<Xyz> points;
  for (const auto& p : list)
  {
    points.push_back({p[0], p[1], p[2]});
  }
  return points;
}

std::vector<SearchCase> searchCases()
{
  const std::vector<Xyz> lattice = grid(16, 1.0f, {0, 0, 0});
  std::vector<Xyz> doubled = uniform(3000, -1, 1, 7);
  const std::vector<Xyz> once = doubled;
  doubled.insert(doubled.end(), once.begin(), once.end());
  std::vector<Xyz> ring; // a regular 12-gon: its centre and axis points are 12-way ties
  for (int i = 0; i < 12; ++i)
  {
    ring.push_back({std::cos(float(i) * float(M_PI) / 6), std::sin(float(i) * float(M_PI) / 6), 0});
  }
  std::vector<Xyz> axis;
  for (int i = -10; i <= 10; ++i)
  {
    axis.push_back({0, 0, 0.1f * float(i)});
  }
  // Far above a dense scan the squared distances to neighbouring samples differ by a small
  // relative amount: many queries are near ties within a few float epsilons per tree level.
  const PointList scan = surfacePatch(60000);
  const PointList farOff = moved(scan, motion(5, {0.3f, 0.5f, 1}, {0.03f, -0.02f, 0.025f}));
  // Geometric spacing splits one point off per level: trees hundreds of levels deep, whose
  // pruning bounds carry the most rounding.
  std::vector<Xyz> geometric, nearGeometric;
  for (int i = 0; i < 400; ++i)
  {
    const float x = std::pow(1.05f, -float(i));
    geometric.push_back({x, 0.5f * x, 0});
    nearGeometric.push_back({x * 1.02f, 0.5f * x * 1.01f, 1e-3f * x});
    nearGeometric.push_back({x * 0.975f, 0.5f * x, 0});
  }
  return {
      {"random in a cube", uniform(20000, -1, 1, 1), uniform(20000, -1.2f, 1.2f, 2)},
      {"random, far from the origin", shifted(uniform(5000, 0, 1, 3), {1e5f, -2e5f, 3e4f}),
       shifted(uniform(5000, 0, 1, 4), {1e5f, -2e5f, 3e4f})},
      {"lattice, queries on lattice points", lattice, lattice},
      {"lattice, queries half a spacing off in x", lattice, shifted(lattice, {0.5f, 0, 0})},
      {"lattice, queries at cell centres", lattice, shifted(lattice, {0.5f, 0.5f, 0.5f})},
      {"lattice, queries at random", lattice, uniform(5000, -1, 16, 5)},
      {"every point twice", doubled, uniform(3000, -1, 1, 8)},
      {"regular polygon, queries on its axis", ring, axis},
      {"dense scan, queries far above it (many near ties)", xyzOf(scan), xyzOf(farOff)},
      {"geometric spacing, a very deep tree", geometric, nearGeometric},
      {"tiny spacing near float's subnormal range", grid(6, 1e-20f, {0, 0, 0}),
       uniform(500, 0, 6e-20f, 9)},
  };
}

/// Asks every query of `c` three times and checks that each is answered as PCL's tree answers.
void answersAsPcl(const SearchCase& c, const ExactNearestSearch& exact,
                  pcl::search::KdTree<Point>& pclTree)
{
  std::vector<ExactNearestSearch::Hint> hints(c.queries.size(), ExactNearestSearch::noHint);
  pcl::Indices index;
  std::vector<float> distance;
  for (int pass = 0; pass < 3; ++pass)
  {
    for (std::size_t q = 0; q < c.queries.size(); ++q)
    {
      const Xyz& p = c.queries[q];
      // Pass 1 reuses each query's own hint, pass 2 borrows the previous query's.
      ExactNearestSearch::Hint hint = pass == 2 && q > 0 ? hints[q - 1] : hints[q];
      pcl::index_t id = -1;
      float sqr = -1;
      const bool gave = exact.nearest(p[0], p[1], p[2], id, sqr, pass == 0 ? nullptr : &hint);
      if (pass == 0)
      {
        exact.nearest(p[0], p[1], p[2], id, sqr, &hints[q]); // leaves the hint for pass 1
      }
      ASSERT_TRUE(gave) << c.what << ", pass " << pass << ", query " << q;
      pclTree.nearestKSearch(Point(p[0], p[1], p[2]), 1, index, distance);
      ASSERT_EQ(id, index[0]) << c.what << ", pass " << pass << ", query " << q;
      ASSERT_EQ(std::memcmp(&sqr, &distance[0], sizeof sqr), 0)
          << c.what << ": " << sqr << " vs " << distance[0];
    }
  }
}

/// Every query through the exact search, without a hint, with the hint its previous answer left
/// and with the hint of a neighbouring query; each must be answered, as PCL's tree answers, bit
/// for bit. With every point linked first, and with points linked on demand by the queries.
TEST(ExactSearch, AnswersEveryQueryAsPclsKdTree)
{
  for (const SearchCase& c : searchCases())
  {
    for (const bool linkFirst : {true, false})
    {
      SCOPED_TRACE(linkFirst ? "linked first" : "linked on demand");
      const Cloud::Ptr target = cloudOf(c.target);
      pcl::search::KdTree<Point> pclTree;
      pclTree.setInputCloud(target);
      const auto exact = ExactNearestSearch::over(*target, nullptr);
      ASSERT_TRUE(exact->usable()) << c.what;
      if (linkFirst)
      {
        exact->linkNeighbours(0, exact->size());
      }
      answersAsPcl(c, *exact, pclTree);
    }
  }
}
/// The neighbourhoods that the normals and the verdict take from the exact search are those of
/// PCL's tree, ids, squared distances and order, bit for bit: k nearest (unsorted tree, as for
/// the normals, and sorted), and balls with and without a limit. The ties of the lattices and the
/// polygon and the copies fix the order only by FLANN's traversal and numbering.
TEST(ExactSearch, NeighbourhoodsArePclsKdTreesBitForBit)
{
  const struct
  {
    std::size_t k;
    double radius; // in units of the query's nearest distance plus the case's extent / 16
    unsigned maxCount;
  } asks[] = {{1, 0.5, 0}, {8, 1.0, 60}, {10, 1.6, 7}, {40, 2.5, 0}};
  for (const SearchCase& c : searchCases())
  {
    const Cloud::Ptr target = cloudOf(c.target);
    pcl::search::KdTree<Point> sorted(true), unsorted(false);
    sorted.setInputCloud(target);
    unsorted.setInputCloud(target);
    const auto exact = ExactNearestSearch::over(*target, nullptr);
    ASSERT_TRUE(exact->usable()) << c.what;
    Eigen::Array3f low = target->getMatrixXfMap(3, 4, 0).rowwise().minCoeff();
    Eigen::Array3f high = target->getMatrixXfMap(3, 4, 0).rowwise().maxCoeff();
    const double unit = double((high - low).maxCoeff()) / 16;
    std::size_t asked = 0, nonEmptyBalls = 0;
    for (const auto& a : asks)
    {
      for (std::size_t q = 0; q < c.queries.size(); q += 7, ++asked)
      {
        const Point p(c.queries[q][0], c.queries[q][1], c.queries[q][2]);
        pcl::Indices expected, actual;
        std::vector<float> expectedSqr, actualSqr;
        for (auto* tree : {&unsorted, &sorted})
        {
          tree->nearestKSearch(p, int(a.k), expected, expectedSqr);
          const std::size_t n = exact->nearestK(p.data, a.k, actual, actualSqr);
          ASSERT_EQ(n, actual.size());
          ASSERT_EQ(actual, expected) << c.what << ", k " << a.k << ", query " << q;
          ASSERT_EQ(actualSqr, expectedSqr) << c.what << ", k " << a.k << ", query " << q;
        }
        const double radius = a.radius * (std::sqrt(double(expectedSqr[0])) + unit);
        sorted.radiusSearch(p, radius, expected, expectedSqr, a.maxCount);
        exact->within(p.data, radius, a.maxCount, actual, actualSqr);
        nonEmptyBalls += !expected.empty();
        ASSERT_EQ(actual, expected) << c.what << ", radius " << a.radius << ", query " << q;
        ASSERT_EQ(actualSqr, expectedSqr) << c.what << ", radius " << a.radius << ", query " << q;
      }
    }
    EXPECT_GT(nonEmptyBalls, asked / 4) << c.what << ": the balls hold too little to compare";
  }
}

/// Non-finite target points and an index subset: the search holds what PCL's tree holds and
/// reports cloud indices. Non-finite and huge queries are declined.
TEST(ExactSearch, HoldsWhatPclsTreeHolds)
{
  std::vector<Xyz> points = uniform(4000, -1, 1, 11);
  for (std::size_t i = 0; i < points.size(); i += 7)
  {
    points[i][i % 3] =
        i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  }
  const Cloud::Ptr target = cloudOf(points);
  target->is_dense = false;
  auto subset = std::make_shared<pcl::Indices>();
  for (pcl::index_t i = 3; i < pcl::index_t(points.size()); i += 3)
  {
    subset->push_back(i);
  }

  for (const bool useSubset : {false, true})
  {
    pcl::search::KdTree<Point> pclTree;
    pclTree.setInputCloud(target, useSubset ? subset : nullptr);
    const auto exact = ExactNearestSearch::over(*target, useSubset ? subset.get() : nullptr);
    exact->linkNeighbours(0, exact->size());
    std::size_t answered = 0;
    pcl::Indices index;
    std::vector<float> distance;
    for (const Xyz& p : uniform(3000, -1.1f, 1.1f, 12))
    {
      pcl::index_t id;
      float sqr;
      if (!exact->nearest(p[0], p[1], p[2], id, sqr))
      {
        continue;
      }
      ++answered;
      pclTree.nearestKSearch(Point(p[0], p[1], p[2]), 1, index, distance);
      ASSERT_EQ(id, index[0]) << (useSubset ? "subset" : "whole cloud");
      ASSERT_EQ(sqr, distance[0]);
    }
    EXPECT_EQ(answered, 3000u);
  }

  const auto exact = ExactNearestSearch::over(*target, nullptr);
  pcl::index_t id;
  float sqr;
  for (float bad :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f})
  {
    EXPECT_FALSE(exact->nearest(0, bad, 0, id, sqr)) << bad;
  }
  EXPECT_FALSE(ExactNearestSearch::over(Cloud(), nullptr)->usable());
  Cloud huge;
  huge.points.emplace_back(0, 0, 0);
  huge.points.emplace_back(3e38f, 0, 0); // squared distances would overflow float
  EXPECT_FALSE(ExactNearestSearch::over(huge, nullptr)->usable());
}

/// Where the estimation's tree does not search plain x, y, z of the target exactly (a tree the
/// caller built, here approximate; a rescaling point representation), the exact search stands
/// aside and every query goes to that tree, so the result stays the one PCL gives with it.
TEST(ExactSearch, StandsAsideForTreesItDoesNotMirror)
{
  const Cloud::Ptr source = cloudOf(uniform(3000, -1, 1, 21));
  const Cloud::Ptr target = cloudOf(uniform(3000, -1, 1, 22));
  using Estimation = pcl::registration::CorrespondenceEstimation<Point, Point, float>;
  const std::vector<std::pair<std::string, std::function<void(Estimation&)>>> setups = {
      {"prebuilt approximate k-d tree",
       [&](Estimation& e)
       {
         pcl::search::KdTree<Point>::Ptr tree(new pcl::search::KdTree<Point>);
         tree->setInputCloud(target);
         tree->setEpsilon(2.0f);
         e.setSearchMethodTarget(tree, true);
       }},
      {"x counted twice",
       [](Estimation& e)
       {
         auto representation = std::make_shared<pcl::DefaultPointRepresentation<Point>>();
         const float scale[3] = {2, 1, 1};
         representation->setRescaleValues(scale);
         e.setPointRepresentation(representation);
       }},
  };
  for (const auto& [what, setup] : setups)
  {
    Estimation reference;
    ParallelCorrespondenceEstimation ours(2);
    for (Estimation* estimation : {&reference, static_cast<Estimation*>(&ours)})
    {
      setup(*estimation);
      estimation->setInputSource(source);
      estimation->setInputTarget(target);
    }
    pcl::Correspondences expected, actual;
    reference.determineCorrespondences(expected);
    ours.determineCorrespondences(actual);
    EXPECT_FALSE(ours.usesExactSearch()) << what;
    ASSERT_EQ(actual.size(), expected.size()) << what;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
      differing += actual[i].index_match != expected[i].index_match ||
                   actual[i].distance != expected[i].distance;
    }
    EXPECT_EQ(differing, 0u) << what;
  }
}

using Entry = std::function<bool(PointList&, PointList&, float*, int)>;

const std::vector<std::pair<std::string, Entry>>& entries()
{
  static const std::vector<std::pair<std::string, Entry>> all = {
      {"serial",
       [](PointList& s, PointList& t, float* o, int n) { return pcTransformation(s, t, o, n); }},
      {"threads=3",
       [](PointList& s, PointList& t, float* o, int n) { return pcTransformation(s, t, o, n, 3); }},
      {"threads=0",
       [](PointList& s, PointList& t, float* o, int n) { return pcTransformation(s, t, o, n, 0); }},
  };
  return all;
}

PointList listOf(const std::vector<Xyz>& points)
{
  PointList list;
  for (const Xyz& p : points)
  {
    list.push_back({p[0], p[1], p[2]});
  }
  return list;
}

/// Registrations whose correspondences tie, over many iterations, through both entry points
/// (large enough for the threaded one to use workers): bare PCL ICP's transform bit for bit.
TEST(ExactSearch, RegistrationOnTyingInputsEqualsBarePcl)
{
  const PointList cube = lattice(20, 20, 15);
  const PointList patch = surfacePatch(3000);
  PointList doubledPatch = patch;
  doubledPatch.insert(doubledPatch.end(), patch.begin(), patch.end());
  PointList sphere; // symmetric about every axis: mirrored queries tie
  for (int i = 0; i < 3000; ++i)
  {
    const float z = -1.0f + (2.0f * i + 1) / 3000, r = std::sqrt(1 - z * z);
    const float a = float(i) * 2.399963f;
    sphere.push_back({r * std::cos(a), r * std::sin(a), z});
  }
  PointList symmetricSphere = sphere;
  for (const auto& p : sphere)
  {
    symmetricSphere.push_back({-p[0], -p[1], -p[2]});
  }
  const struct
  {
    const char* what;
    PointList src, tgt;
    int iterations;
  } cases[] = {
      {"lattice shifted half a spacing", cube, moved(cube, motion(0, {0, 0, 1}, {0.5f, 0.5f, 0})),
       30},
      {"lattice rotated and shifted", cube, moved(cube, motion(3, {0, 0, 1}, {0.5f, 0, 0.25f})),
       30},
      {"every point twice", doubledPatch, moved(doubledPatch, motion(4, {1, 1, 0}, {0.02f, 0, 0})),
       40},
      {"sphere with its mirror image", symmetricSphere,
       moved(symmetricSphere, motion(5, {0, 1, 1}, {0.01f, 0, 0})), 40},
      {"lattice against a patch", listOf(grid(18, 0.1f, {-0.9f, -0.9f, -0.9f})), surfacePatch(5832),
       20},
  };
  for (const auto& [name, call] : entries())
  {
    for (const auto& c : cases)
    {
      PointList src = c.src, tgt = c.tgt;
      Rows out;
      ASSERT_TRUE(call(src, tgt, out.data(), c.iterations)) << c.what;
      EXPECT_TRUE(sameBits(out, barePclIcp(c.src, c.tgt, c.iterations))) << name << ": " << c.what;
    }
  }
}

/// maxIterations of 0 or below runs one iteration, as PCL does with that limit: the result is
/// the one-iteration result.
TEST(ExactSearch, IterationLimitsBelowOneRunOneIteration)
{
  PointList src = surfacePatch(800);
  PointList tgt = moved(src, motion(6, {0, 1, 0}, {0.05f, 0, 0}));
  Rows one, none;
  ASSERT_TRUE(pcTransformation(src, tgt, one.data(), 1));
  EXPECT_FALSE(sameBits(one, identityRows));
  for (int limit : {0, -1, std::numeric_limits<int>::min()})
  {
    ASSERT_TRUE(pcTransformation(src, tgt, none.data(), limit));
    EXPECT_TRUE(sameBits(none, one)) << limit;
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define ORVALIGN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVALIGN_UNDER_ASAN 1
#endif
#endif

#ifndef ORVALIGN_UNDER_ASAN
/// Caps the address space below one thread stack, runs the threaded overload and returns 0
/// when it gives `serial`. Meant for a child process.
int threadedUnderCappedAddressSpace(PointList src, PointList tgt, const Rows& serial)
{
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  // Room for the registration's allocations, not for an 8 MiB thread stack.
  const rlim_t cap = pages * 4096 + 6 * 1024 * 1024;
  const rlimit limit{cap, cap};
  if (setrlimit(RLIMIT_AS, &limit) != 0)
  {
    return 3;
  }
  try
  {
    Rows threaded;
    const bool ok = pcTransformation(src, tgt, threaded.data(), 10, 4);
    return ok && std::memcmp(threaded.data(), serial.data(), sizeof(Rows)) == 0 ? 0 : 1;
  }
  catch (...)
  {
    return 2;
  }
}
#endif

/// No worker can start: the threaded overload runs the search on the calling thread and gives
/// the same transform, and no exception escapes.
TEST(ExactSearch, ThreadsThatCannotStartFallBackToTheCallingThread)
{
#ifdef ORVALIGN_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's own mappings need the address space that is capped here";
#else
  const PointList src = surfacePatch(12000);
  const PointList tgt = moved(src, motion(3, {0, 1, 0}, {0.02f, 0, 0}));
  PointList s = src, t = tgt;
  Rows serial;
  ASSERT_TRUE(pcTransformation(s, t, serial.data(), 10));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(threadedUnderCappedAddressSpace(src, tgt, serial)),
              ::testing::ExitedWithCode(0), "");
#endif
}

} // namespace
} // namespace orvalign::test
