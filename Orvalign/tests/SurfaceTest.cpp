// The surface's closest points against an O(n) scan over every triangle, on meshes of many sizes
// and shapes, and its report of what is wrong with a mesh.

#include "MeshFixtures.h"
#include "SurfaceAccess.h"
#include "SurfaceQuery.h"

#include <Orvalign/Deviation.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace orvalign::test
{
namespace
{

/// Queries of every kind for `m`: random in and around its box, far away, on its vertices, on
/// its edges and in its faces.
std::vector<std::vector<float>> queriesFor(const Mesh& m, unsigned seed, int perKind)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> around(-0.3f, 1.3f), far(-100, 100), unit(0, 1);
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (std::size_t i = 0; i < m.xyz.size(); ++i)
  {
    lo[i % 3] = std::min<double>(lo[i % 3], m.xyz[i]);
    hi[i % 3] = std::max<double>(hi[i % 3], m.xyz[i]);
  }
  std::vector<std::vector<float>> q;
  auto inBox = [&](float s0, float s1, float s2)
  {
    q.push_back({float(lo[0] + s0 * (hi[0] - lo[0])), float(lo[1] + s1 * (hi[1] - lo[1])),
                 float(lo[2] + s2 * (hi[2] - lo[2]))});
  };
  std::uniform_int_distribution<std::size_t> pickTriangle(0, m.triangleCount() - 1);
  for (int i = 0; i < perKind; ++i)
  {
    inBox(around(rng), around(rng), around(rng));
    inBox(far(rng), far(rng), far(rng));
    const std::uint32_t* t = &m.triangles[3 * pickTriangle(rng)];
    const auto a = m.vertex(t[0]), b = m.vertex(t[1]), c = m.vertex(t[2]);
    q.push_back({float(a[0]), float(a[1]), float(a[2])});
    const float s = unit(rng);
    q.push_back({float(a[0] + s * (b[0] - a[0])), float(a[1] + s * (b[1] - a[1])),
                 float(a[2] + s * (b[2] - a[2]))});
    float u = unit(rng), v = unit(rng);
    if (u + v > 1)
    {
      u = 1 - u;
      v = 1 - v;
    }
    q.push_back({float(a[0] + u * (b[0] - a[0]) + v * (c[0] - a[0])),
                 float(a[1] + u * (b[1] - a[1]) + v * (c[1] - a[1])),
                 float(a[2] + u * (b[2] - a[2]) + v * (c[2] - a[2]))});
  }
  return q;
}

/// Every query's distance equals the scan's, its closest point lies on the triangle it names,
/// and the distance is the distance to that point.
void expectMatchesScan(const Mesh& m, const std::vector<std::vector<float>>& queries)
{
  const Surface surface(m.xyz, m.triangles);
  ASSERT_TRUE(surface.isValid()) << m.name << ": " << surface.error();
  const Measurement result = surface.measure(queries);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_EQ(result.points.size(), queries.size());
  const double size = m.size();
  for (std::size_t i = 0; i < queries.size(); ++i)
  {
    const std::array<double, 3> q = {queries[i][0], queries[i][1], queries[i][2]};
    const PointDeviation& d = result.points[i];
    ASSERT_EQ(d.status, PointStatus::Measured) << m.name << " query " << i;
    const double reference = bruteForceDistance(m, q);
    const double tolerance = 1e-12 * size + 1e-9 * reference;
    EXPECT_NEAR(std::abs(d.distance), reference, tolerance) << m.name << " query " << i;
    EXPECT_NEAR(distanceBetween(q, d.closest), std::abs(d.distance), tolerance)
        << m.name << " query " << i;
    ASSERT_LT(d.triangle, m.triangleCount());
    const std::uint32_t* t = &m.triangles[3 * std::size_t(d.triangle)];
    const auto onTriangle =
        closestOnTriangleReference(d.closest, m.vertex(t[0]), m.vertex(t[1]), m.vertex(t[2]));
    EXPECT_LT(distanceBetween(onTriangle, d.closest), 1e-12 * size + 1e-12 * reference)
        << m.name << " query " << i << ": the closest point is not on triangle " << d.triangle;
  }
}

TEST(SurfaceClosestPoint, MatchesTheScanOnMeshesOfEverySize)
{
  std::vector<Mesh> meshes;
  for (std::size_t count : {1u, 2u, 3u, 7u, 64u, 1000u, 6000u})
  {
    meshes.push_back(randomSoup(count, unsigned(count)));
    meshes.back().name += " of " + std::to_string(count);
  }
  meshes.push_back(sphere(2.0, 24, 48));
  meshes.push_back(torus(3.0, 1.0, 40, 20));
  meshes.push_back(box({-1, -2, -3}, {4, 5, 6}));
  for (const Mesh& m : meshes)
  {
    SCOPED_TRACE(m.name);
    expectMatchesScan(m, queriesFor(m, 7, m.triangleCount() > 1000 ? 60 : 150));
  }
}

// Sliver triangles (near-zero area, needle and cap shapes) and a fan of thousands of triangles
// around one vertex: the shapes where closest-point code divides by small numbers.
TEST(SurfaceClosestPoint, MatchesTheScanOnSliversAndFans)
{
  Mesh slivers{"slivers", {}, {}};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0, 1);
  for (std::uint32_t t = 0; t < 300; ++t)
  {
    const float x = unit(rng), y = unit(rng), z = unit(rng), w = 1e-4f * unit(rng);
    // A needle (one tiny edge) or a cap (one vertex just off the opposite edge's middle).
    if (t % 2)
    {
      slivers.xyz.insert(slivers.xyz.end(), {x, y, z, x + 0.3f, y, z, x + 0.3f, y + w, z + w});
    }
    else
    {
      slivers.xyz.insert(slivers.xyz.end(), {x, y, z, x + 0.3f, y, z, x + 0.15f, y + w, z});
    }
    slivers.triangles.insert(slivers.triangles.end(), {3 * t, 3 * t + 1, 3 * t + 2});
  }
  Mesh fan{"fan", {0, 0, 0}, {}};
  const std::uint32_t spokes = 5000;
  for (std::uint32_t i = 0; i < spokes; ++i)
  {
    const double a = 2 * M_PI * i / spokes;
    fan.xyz.insert(fan.xyz.end(),
                   {float(std::cos(a)), float(std::sin(a)), float(0.1 * std::sin(3 * a))});
    fan.triangles.insert(fan.triangles.end(), {0, 1 + i, 1 + (i + 1) % spokes});
  }
  for (const Mesh& m : {slivers, fan})
  {
    SCOPED_TRACE(m.name);
    const Surface surface(m.xyz, m.triangles);
    EXPECT_EQ(surface.report().degenerateTriangles, 0u);
    expectMatchesScan(m, queriesFor(m, 11, 100));
  }
}

// A hint (the previous query's triangle, in measure) only bounds the search: from any slot, the
// nearest, the farthest or one beyond the limit, the distance found is the one found without.
TEST(SurfaceClosestPoint, AnyHintGivesTheSameDistance)
{
  for (const Mesh& m : {torus(3.0, 1.0, 40, 20), randomSoup(500, 5), box({0, 0, 0}, {2, 3, 4})})
  {
    SCOPED_TRACE(m.name);
    const Surface surface(m.xyz, m.triangles);
    const SurfaceData& data = *SurfaceAccess::data(surface);
    const std::uint32_t slots = static_cast<std::uint32_t>(data.original.size());
    for (const std::vector<float>& p : queriesFor(m, 5, 20))
    {
      const Vec3 q = {p[0], p[1], p[2]};
      SurfaceHit plain;
      ASSERT_TRUE(closestOnSurface(data, q, std::numeric_limits<double>::infinity(), plain));
      const double limit2 = 4 * plain.distance2 + 1e-6;
      for (const std::uint32_t hint : {0u, slots / 2, slots - 1, plain.slot})
      {
        SurfaceHit hinted;
        ASSERT_TRUE(closestOnSurface(data, q, limit2, hinted, hint)) << "hint " << hint;
        EXPECT_EQ(hinted.distance2, plain.distance2) << "hint " << hint;
        const Vec3 gap = hinted.point - plain.point;
        EXPECT_LE(dot(gap, gap), 1e-24 * m.size() * m.size()) << "hint " << hint;
      }
      // Nothing within a limit below the distance, whatever the hint.
      SurfaceHit none;
      EXPECT_TRUE(plain.distance2 == 0 ||
                  !closestOnSurface(data, q, 0.25 * plain.distance2, none, plain.slot));
    }
  }
}

// Each fault of a mesh is counted, its triangles take no part, and the rest is measured as if
// they had not been given.
TEST(SurfaceReport, CountsFaultyTrianglesAndMeasuresTheRest)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Mesh good = box({0, 0, 0}, {1, 1, 1});
  struct Case
  {
    const char* what;
    std::vector<float> extraVertices;          // appended after the box's 8
    std::vector<std::uint32_t> extraTriangles; // appended after the box's 12
    std::size_t invalid, outOfRange, onInvalid, degenerate;
  };
  const Case cases[] = {
      {"a NaN vertex", {nan, 0, 0}, {0, 1, 8}, 1, 0, 1, 0},
      {"an infinite and a huge vertex", {inf, 0, 0, 0, 2e15f, 0}, {8, 1, 2, 0, 9, 3}, 2, 0, 2, 0},
      {"indices out of range", {}, {0, 1, 8, 99, 1, 2, 0xffffffffu, 0, 1}, 0, 3, 0, 0},
      {"a repeated index", {}, {0, 0, 1, 3, 3, 3}, 0, 0, 0, 2},
      {"collinear and coincident vertices",
       {2, 2, 2, 3, 3, 3, 4, 4, 4, 2, 2, 2},
       {8, 9, 10, 8, 11, 11, 8, 11, 9},
       0,
       0,
       0,
       3},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    Mesh m = good;
    m.xyz.insert(m.xyz.end(), c.extraVertices.begin(), c.extraVertices.end());
    m.triangles.insert(m.triangles.end(), c.extraTriangles.begin(), c.extraTriangles.end());
    const Surface surface(m.xyz, m.triangles);
    ASSERT_TRUE(surface.isValid()) << surface.error();
    const MeshReport& r = surface.report();
    EXPECT_EQ(r.triangles, m.triangleCount());
    EXPECT_EQ(r.invalidVertices, c.invalid);
    EXPECT_EQ(r.outOfRangeTriangles, c.outOfRange);
    EXPECT_EQ(r.invalidVertexTriangles, c.onInvalid);
    EXPECT_EQ(r.degenerateTriangles, c.degenerate);
    EXPECT_EQ(r.usedTriangles, 12u);
    EXPECT_TRUE(r.closed());
    // The box's own distances, as though the faulty triangles were not there.
    const Measurement result = surface.measure({{0.5f, 0.5f, 2.0f}, {0.5f, 0.25f, 0.5f}});
    ASSERT_EQ(result.measured, 2u);
    EXPECT_DOUBLE_EQ(result.points[0].distance, 1.0);
    EXPECT_DOUBLE_EQ(result.points[1].distance, -0.25);
  }
}

TEST(SurfaceReport, RefusesWhatIsNoMesh)
{
  const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  struct Case
  {
    const char* what;
    Surface surface;
  };
  const Case cases[] = {
      {"nothing", Surface()},
      {"no triangles", Surface(triangle, {})},
      {"a coordinate count not a multiple of 3", Surface({0, 0, 0, 1}, {0, 0, 0})},
      {"an index count not a multiple of 3", Surface(triangle, {0, 1})},
      {"a null vertex array", Surface(nullptr, 3, std::vector<std::uint32_t>{0, 1, 2}.data(), 1)},
      {"a null index array", Surface(triangle.data(), 3, nullptr, 1)},
      {"only degenerate triangles", Surface(triangle, {0, 1, 1, 2, 2, 2})},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.surface.isValid());
    EXPECT_FALSE(c.surface.error().empty());
    EXPECT_EQ(c.surface.size(), 0.0);
    const Measurement m = c.surface.measure({{0, 0, 0}});
    EXPECT_FALSE(m.error.empty());
    EXPECT_TRUE(m.points.empty());
  }
  EXPECT_TRUE(Surface(triangle, {0, 1, 2}).isValid());
}

} // namespace
} // namespace orvalign::test
