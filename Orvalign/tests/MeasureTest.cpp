// What measure returns for every kind of point, and that its threads, progress and cancel
// change nothing but the time.

#include "MeshFixtures.h"

#include <Orvalign/Deviation.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>

namespace orvalign::test
{
namespace
{

// Its faces lie at 0 and 1 on each axis, so the distances expected from it can be worked out by
// hand.
const Mesh unitCube = box({0, 0, 0}, {1, 1, 1});

// Every point comes back, in order, with its status: invalid measurements, points beyond the
// limit (one exactly at it is measured), and the measured ones.
TEST(Measure, MarksEveryPointWithItsStatus)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Surface surface(unitCube.xyz, unitCube.triangles);
  struct Case
  {
    // For a point that is not Measured the distance here is a filler and is never compared.
    std::vector<float> q;
    PointStatus status;
    double distance;
  };
  // Distances are signed, negative inside: (0.5, 0.25, 0.5) is nearest to the face y = 0 and gives
  // -0.25, while z = 1.5 is 0.5 above the top face. At z = 3.01 the distance is about 2.01, past
  // the limit of 2. The coordinate 2e15 is Invalid and not merely beyond, because its magnitude is
  // itself out of range.
  const Case cases[] = {
      {{0.5f, 0.5f, 1.5f}, PointStatus::Measured, 0.5},
      {{nan, 0.5f, 0.5f}, PointStatus::Invalid, 0},
      {{0.5f, -inf, 0.5f}, PointStatus::Invalid, 0},
      {{0.5f, 0.5f, 2e15f}, PointStatus::Invalid, 0},
      {{0.5f, 0.5f, 3.0f}, PointStatus::Measured, 2.0}, // exactly at maxDistance
      {{0.5f, 0.5f, 3.01f}, PointStatus::BeyondMaxDistance, 0},
      {{-5, -5, -5}, PointStatus::BeyondMaxDistance, 0},
      {{0.5f, 0.25f, 0.5f}, PointStatus::Measured, -0.25},
  };
  std::vector<std::vector<float>> points;
  for (const Case& c : cases)
  {
    points.push_back(c.q);
  }
  MeasureOptions options;
  options.maxDistance = 2.0;
  const Measurement m = surface.measure(points, options);
  ASSERT_TRUE(m.error.empty()) << m.error;
  ASSERT_EQ(m.points.size(), points.size());
  // The counts must account for all eight points: 3 + 3 + 2, with none left unmeasured.
  EXPECT_EQ(m.measured, 3u);
  EXPECT_EQ(m.invalid, 3u);
  EXPECT_EQ(m.beyond, 2u);
  EXPECT_EQ(m.notMeasured, 0u);
  EXPECT_FALSE(m.cancelled);
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    const PointDeviation& d = m.points[i];
    EXPECT_EQ(d.status, cases[i].status) << "point " << i << ": " << pointStatusName(d.status);
    if (cases[i].status == PointStatus::Measured)
    {
      EXPECT_DOUBLE_EQ(d.distance, cases[i].distance) << "point " << i;
      // The box has two triangles on each of six faces, so valid indices are 0 to 11.
      EXPECT_LT(d.triangle, 12u);
    }
    else
    {
      // Unmeasured points carry NaN and noTriangle, so a caller who ignores the status cannot take
      // them for a distance of 0.
      EXPECT_TRUE(std::isnan(d.distance) && std::isnan(d.closest[0]));
      EXPECT_EQ(d.triangle, PointDeviation::noTriangle);
    }
  }
}

TEST(Measure, RefusesInvalidOptionsAndInput)
{
  const Surface surface(unitCube.xyz, unitCube.triangles);
  auto with = [](double maxDistance, int threads)
  {
    MeasureOptions o;
    o.maxDistance = maxDistance;
    o.threads = threads;
    return o;
  };
  const std::vector<float> point = {0, 0, 0};
  struct Case
  {
    const char* what;
    Measurement m;
  };
  // The measurements are made while the table is built; the loop below only inspects them. Each
  // refusal must give an error text and no points.
  const Case cases[] = {
      {"a zero maxDistance", surface.measure(point.data(), 1, with(0, 1))},
      {"a negative maxDistance", surface.measure(point.data(), 1, with(-1, 1))},
      {"a NaN maxDistance",
       surface.measure(point.data(), 1, with(std::numeric_limits<double>::quiet_NaN(), 1))},
      {"negative threads", surface.measure(point.data(), 1, with(1, -1))},
      {"a null array", surface.measure(nullptr, 2)},
      {"a point of two floats", surface.measure({{0, 0, 0}, {1, 2}})},
  };
  for (const Case& c : cases)
  {
    EXPECT_FALSE(c.m.error.empty()) << c.what;
    EXPECT_TRUE(c.m.points.empty()) << c.what;
  }
  // A null array is refused only when points are claimed: with a count of 0 it is a valid empty
  // input.
  EXPECT_TRUE(surface.measure(nullptr, 0).error.empty());
}

/// Many points around a sphere of 20k triangles, with a few invalid ones among them.
std::vector<float> manyPoints(std::size_t count)
{
  // The fixed seed yields the same points on every call in a run, so results from separate calls
  // can be compared.
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> around(-1.5f, 1.5f);
  std::vector<float> xyz(3 * count);
  for (float& c : xyz)
  {
    c = around(rng);
  }
  // Every 997th point, starting with the first, gets a NaN as its y: 402 of 400000 points, or 21
  // of 20000.
  for (std::size_t i = 0; i < count; i += 997)
  {
    xyz[3 * i + 1] = std::numeric_limits<float>::quiet_NaN();
  }
  return xyz;
}

bool sameBits(const Measurement& a, const Measurement& b)
{
  if (a.points.size() != b.points.size())
  {
    return false;
  }
  for (std::size_t i = 0; i < a.points.size(); ++i)
  {
    const PointDeviation &p = a.points[i], &q = b.points[i];
    // Bytes are compared because unmeasured points hold NaN, which never equals itself. Going
    // field by field keeps padding inside the struct out of the comparison.
    if (std::memcmp(&p.distance, &q.distance, sizeof p.distance) != 0 ||
        std::memcmp(p.closest.data(), q.closest.data(), sizeof p.closest) != 0 ||
        p.triangle != q.triangle || p.status != q.status)
    {
      return false;
    }
  }
  return true;
}

// The same bits at every thread count, with several threads seen at work; progress on the
// calling thread, and a cancel that leaves the rest marked.
TEST(Measure, ThreadsProgressAndCancel)
{
  const Mesh m = sphere(1.0, 100, 100);
  const Surface surface(m.xyz, m.triangles);
  const std::size_t count = 400000;
  const std::vector<float> xyz = manyPoints(count);
  MeasureOptions options;
  // The points fill a cube reaching 1.5 from the centre of a sphere of radius 1, so some lie
  // farther than 0.4 from its surface, near the centre as well as in the corners.
  options.maxDistance = 0.4;
  // Threads are left at their default here, which must mean one; this result is the reference for
  // all the runs that follow.
  const Measurement serial = surface.measure(xyz.data(), count, options);
  ASSERT_TRUE(serial.error.empty());
  EXPECT_EQ(serial.threadsUsed, 1u);
  EXPECT_GT(serial.beyond, 0u);
  EXPECT_EQ(serial.measured + serial.beyond + serial.invalid, count);
  if (std::thread::hardware_concurrency() < 2)
  {
    GTEST_SKIP() << "one core: no threads to compare";
  }
  // Both 0 and the largest int must lead to more than one thread: 0 does not mean serial, and an
  // absurd request is still served.
  for (int threads : {2, 5, 0, std::numeric_limits<int>::max()})
  {
    options.threads = threads;
    const Measurement threaded = surface.measure(xyz.data(), count, options);
    EXPECT_TRUE(sameBits(threaded, serial)) << "threads " << threads;
    EXPECT_GT(threaded.threadsUsed, 1u) << "threads " << threads;
  }

  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::size_t> seen;
  options.threads = 4;
  // The list is filled without a lock, which is sound only because progress is reported on the
  // calling thread, as the first expectation checks.
  options.onProgress = [&](const MeasureProgress& p)
  {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(p.total, count);
    seen.push_back(p.done);
    return true;
  };
  EXPECT_TRUE(sameBits(surface.measure(xyz.data(), count, options), serial));
  // One report per started chunk of 65536 points: 400000 points make six full chunks and a partial
  // one, so seven reports.
  ASSERT_EQ(seen.size(), (count + 65535) / 65536);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), count);

  // Returns true at 65536 and false at 131072, so the run stops after two chunks and 268928 points
  // remain NotMeasured.
  options.onProgress = [](const MeasureProgress& p) { return p.done < 2 * 65536; };
  const Measurement cancelled = surface.measure(xyz.data(), count, options);
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_TRUE(cancelled.error.empty());
  ASSERT_EQ(cancelled.points.size(), count);
  EXPECT_EQ(cancelled.notMeasured, count - 2 * 65536);
  for (std::size_t i = 0; i < count; ++i)
  {
    // The finished points are exactly the leading ones, because chunks are completed in index
    // order even with four threads.
    const PointStatus expected = i < 2 * 65536 ? serial.points[i].status : PointStatus::NotMeasured;
    ASSERT_EQ(cancelled.points[i].status, expected) << "point " << i;
  }

  // A throwing callback must end as an error carrying the exception's text, not as an exception
  // from measure. The return type is spelled out because a body that only throws would be deduced
  // as void.
  options.onProgress = [](const MeasureProgress&) -> bool { throw std::runtime_error("host"); };
  const Measurement failed = surface.measure(xyz.data(), count, options);
  EXPECT_NE(failed.error.find("host"), std::string::npos) << failed.error;
}

// Copies share the built surface, and many threads may query one surface at once.
TEST(Measure, OneSurfaceFromManyThreadsAtOnce)
{
  const Mesh m = torus(3.0, 1.0, 60, 30);
  const Surface surface(m.xyz, m.triangles);
  const std::vector<float> xyz = manyPoints(20000);
  // Computed before the threads start, as the reference for all of them.
  const Measurement expected = surface.measure(xyz.data(), 20000);
  std::vector<Measurement> results(6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t)
  {
    // The index is captured by value because the loop goes on changing it while threads run. Each
    // thread writes only its own element, and the vector is never resized.
    threads.emplace_back(
        [&, t]
        {
          // The copy is made inside the thread, so copying, querying and destroying copies all
          // overlap with the other threads' work.
          const Surface copy = surface;
          results[t] = copy.measure(xyz.data(), 20000);
        });
  }
  // All threads are joined before any result is read, which makes their writes visible here.
  for (std::thread& t : threads)
  {
    t.join();
  }
  for (const Measurement& r : results)
  {
    EXPECT_TRUE(sameBits(r, expected));
  }
}

} // namespace
} // namespace orvalign::test
