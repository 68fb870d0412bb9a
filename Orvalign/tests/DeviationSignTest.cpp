// The side of the surface a point is on: against the winding number on closed meshes, at the
// edges and corners where a face's normal is not enough, and on meshes whose orientation is
// broken, which the report must show.

#include "MeshFixtures.h"

#include <Orvalign/Deviation.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <set>

namespace orvalign::test
{
namespace
{

/// A prism whose cross-section is a triangle with a 20 degree angle at its apex edge (along z
/// through the origin), the opposite side at x = 1; z from 0 to 1.
Mesh sharpWedge()
{
  const float t = float(std::tan(10 * M_PI / 180));
  Mesh m{"wedge", {0, 0, 0, 1, -t, 0, 1, t, 0, 0, 0, 1, 1, -t, 1, 1, t, 1}, {}};
  // Ends (z = 0 down, z = 1 up) and the three sides, counter-clockwise from outside.
  m.triangles = {0, 2, 1, 3, 4, 5, 0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 2, 0, 3, 2, 3, 5};
  return m;
}

std::vector<Mesh> closedMeshes()
{
  std::vector<Mesh> meshes = {box({0, 0, 0}, {1, 2, 3}), sphere(1.0, 16, 32),
                              torus(3.0, 1.0, 32, 16), sharpWedge()};
  meshes.push_back(torus(3.0, 1.0, 4, 4, M_PI / 4));
  meshes.back().name = "box with a hole";
  // The sample models the build installs (scripts/deps): the cube of assimp's test models.
  meshes.push_back(readOff("/usr/share/assimp/models/OFF/Cube.off"));
  // Closed machined parts of OpenCASCADE's sample data, where that is installed.
  for (const char* part : {"shape", "sh1", "TR12J_OCC"})
  {
    const std::string path = std::string("/usr/share/opencascade/data/stl/") + part + ".stl";
    if (std::ifstream(path))
    {
      meshes.push_back(readStl(path));
    }
  }
  return meshes;
}

// Every query farther than 1e-6 of the size from the surface is inside exactly where the
// winding number says so: in and around the box, and close to vertices and edges, where the
// closest feature is an edge or a vertex.
TEST(DeviationSign, AgreesWithTheWindingNumberOnClosedMeshes)
{
  for (const Mesh& m : closedMeshes())
  {
    SCOPED_TRACE(m.name);
    ASSERT_GT(m.triangleCount(), 0u) << "missing sample model";
    const Surface surface(m.xyz, m.triangles);
    ASSERT_TRUE(surface.isValid()) << surface.error();
    EXPECT_TRUE(surface.report().closed())
        << surface.report().boundaryEdges << " open, " << surface.report().inconsistentEdges
        << " inconsistent edges";
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0, 1), around(-0.2f, 1.2f), offset(-1, 1);
    const double size = m.size();
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (std::size_t i = 0; i < m.xyz.size(); ++i)
    {
      lo[i % 3] = std::min<double>(lo[i % 3], m.xyz[i]);
      hi[i % 3] = std::max<double>(hi[i % 3], m.xyz[i]);
    }
    std::vector<std::vector<float>> queries;
    const int perKind = m.triangleCount() > 10000 ? 150 : 400;
    for (int i = 0; i < perKind; ++i)
    {
      queries.push_back({float(lo[0] + around(rng) * (hi[0] - lo[0])),
                         float(lo[1] + around(rng) * (hi[1] - lo[1])),
                         float(lo[2] + around(rng) * (hi[2] - lo[2]))});
      // Near a vertex, or near an edge's middle, by up to 1% of the size.
      const std::uint32_t* t = &m.triangles[3 * (rng() % m.triangleCount())];
      const auto a = m.vertex(t[0]), b = m.vertex(t[1]);
      const double s = i % 2 ? 0.0 : 0.5, r = 0.01 * size * unit(rng);
      queries.push_back({float(a[0] + s * (b[0] - a[0]) + r * offset(rng)),
                         float(a[1] + s * (b[1] - a[1]) + r * offset(rng)),
                         float(a[2] + s * (b[2] - a[2]) + r * offset(rng))});
    }
    const Measurement result = surface.measure(queries);
    ASSERT_EQ(result.measured, queries.size());
    int checked = 0;
    for (std::size_t i = 0; i < queries.size(); ++i)
    {
      const std::array<double, 3> q = {queries[i][0], queries[i][1], queries[i][2]};
      if (std::abs(result.points[i].distance) <= 1e-6 * size)
      {
        continue;
      }
      const double w = windingNumber(m, q);
      ASSERT_LT(std::abs(w - std::round(w)), 1e-6) << "the mesh is not closed around query " << i;
      EXPECT_EQ(result.points[i].distance<0, w> 0.5)
          << "query " << i << " (" << q[0] << ", " << q[1] << ", " << q[2] << "): distance "
          << result.points[i].distance << ", winding number " << w;
      ++checked;
    }
    EXPECT_GT(checked, int(queries.size()) * 9 / 10);
  }
}

// Beyond and within the cube's edges and corners, on and off their diagonals, the signed
// distance is exactly the expected one.
TEST(DeviationSign, CubeEdgesAndCorners)
{
  const Mesh cube = box({0, 0, 0}, {1, 1, 1});
  const Surface surface(cube.xyz, cube.triangles);
  struct Case
  {
    std::vector<float> q;
    double expected;
  };
  const Case cases[] = {
      {{1.5f, 1.5f, 0.5f}, std::sqrt(0.5)},        // beyond an edge, on its diagonal
      {{1.25f, 1.5f, 0.75f}, std::sqrt(0.3125)},   // beyond an edge, off the diagonal
      {{-0.5f, 0.5f, -0.5f}, std::sqrt(0.5)},      // beyond another edge
      {{1.5f, 1.5f, 1.5f}, std::sqrt(0.75)},       // beyond a corner, on its diagonal
      {{-0.25f, -0.5f, -0.75f}, std::sqrt(0.875)}, // beyond the opposite corner
      {{0.75f, 0.75f, 0.5f}, -0.25},               // inside, on an edge's diagonal
      {{0.75f, 0.75f, 0.75f}, -0.25},              // inside, on a corner's diagonal
      {{0.125f, 0.25f, 0.0625f}, -0.0625},         // inside near a corner
      {{1.0f, 1.0f, 1.0f}, 0.0},                   // on the corner
      {{1.0f, 0.5f, 1.0f}, 0.0},                   // on an edge
  };
  for (const Case& c : cases)
  {
    const Measurement m = surface.measure({c.q});
    ASSERT_EQ(m.measured, 1u);
    EXPECT_NEAR(m.points[0].distance, c.expected, 1e-15)
        << "(" << c.q[0] << ", " << c.q[1] << ", " << c.q[2] << ")";
  }
}

// Around a sharp edge (20 degrees) and its corners, the normal of the closest face alone gives
// the wrong side for points in the edge's region: the pseudo-normal must not.
TEST(DeviationSign, SharpEdgesAndCornersWhereAFaceNormalIsWrong)
{
  const Mesh wedge = sharpWedge();
  const Surface surface(wedge.xyz, wedge.triangles);
  std::vector<std::vector<float>> queries;
  std::vector<double> expected;
  for (double degrees : {102.0, 110.0, 135.0, 180.0, 225.0, 250.0, 258.0})
  {
    const double a = degrees * M_PI / 180;
    for (float z : {0.5f, 0.0f, 1.0f})
    {
      // Off the apex edge at 0.1 in the cross-section; at z = 0 and 1 off its corners, along
      // the edge's direction too.
      const float dz = z == 0.5f ? 0.0f : (z == 0 ? -0.05f : 0.05f);
      queries.push_back({float(0.1 * std::cos(a)), float(0.1 * std::sin(a)), z + dz});
      const double inPlane = std::hypot(double(queries.back()[0]), double(queries.back()[1]));
      expected.push_back(std::hypot(inPlane, double(dz)));
    }
  }
  const Measurement m = surface.measure(queries);
  ASSERT_EQ(m.measured, queries.size());
  int faceNormalWrong = 0;
  for (std::size_t i = 0; i < queries.size(); ++i)
  {
    const PointDeviation& d = m.points[i];
    EXPECT_NEAR(d.distance, expected[i], 1e-6) << "query " << i;
    const std::uint32_t* t = &wedge.triangles[3 * std::size_t(d.triangle)];
    const auto a = wedge.vertex(t[0]), b = wedge.vertex(t[1]), c = wedge.vertex(t[2]);
    const std::array<double, 3> u = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const std::array<double, 3> v = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const std::array<double, 3> n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                     u[0] * v[1] - u[1] * v[0]};
    const double side = (queries[i][0] - d.closest[0]) * n[0] +
                        (queries[i][1] - d.closest[1]) * n[1] +
                        (queries[i][2] - d.closest[2]) * n[2];
    faceNormalWrong += side < 0 ? 1 : 0;
  }
  // The fixture shows the fault: for some of these points the closest triangle's normal points
  // away from them although they lie outside.
  EXPECT_GT(faceNormalWrong, 0);
}

/// The triangles that share an edge with triangle t.
std::set<std::uint32_t> edgeNeighbours(const Mesh& m, std::uint32_t t)
{
  std::set<std::uint32_t> out;
  for (std::uint32_t o = 0; o < m.triangleCount(); ++o)
  {
    int shared = 0;
    for (int i = 0; i < 3; ++i)
    {
      for (int j = 0; j < 3; ++j)
      {
        shared += m.triangles[3 * t + i] == m.triangles[3 * o + j] ? 1 : 0;
      }
    }
    if (o != t && shared == 2)
    {
      out.insert(o);
    }
  }
  return out;
}

// A flipped triangle is reported with its edges and an example, in the surface's report and in
// every measurement; a mesh flipped as a whole is consistent, and its outside is where its
// normals point; an open sheet is reported open and signed by its normals.
TEST(DeviationSign, ReportsOrientationAndOpenness)
{
  Mesh flipped = sphere(1.0, 12, 24);
  for (std::uint32_t t : {40u, 41u, 200u})
  {
    std::swap(flipped.triangles[3 * t + 1], flipped.triangles[3 * t + 2]);
  }
  const Surface surface(flipped.xyz, flipped.triangles);
  const MeshReport& r = surface.report();
  EXPECT_FALSE(r.closed());
  EXPECT_EQ(r.boundaryEdges, 0u);
  // 40 and 41 share an edge (consistent between them): 2 + 2 + 3 inconsistent edges.
  EXPECT_EQ(r.inconsistentEdges, 7u);
  std::set<std::int64_t> onInconsistentEdge;
  for (std::uint32_t t : {40u, 41u, 200u})
  {
    onInconsistentEdge.insert(t);
    for (std::uint32_t n : edgeNeighbours(flipped, t))
    {
      if (n != 40 && n != 41)
      {
        onInconsistentEdge.insert(n);
      }
    }
  }
  EXPECT_EQ(r.inconsistentTriangle, *onInconsistentEdge.begin());
  const Measurement m = surface.measure({{0, 0, 0}, {0, 0, 3}});
  EXPECT_EQ(m.surface.inconsistentEdges, 7u);
  EXPECT_EQ(m.surface.inconsistentTriangle, r.inconsistentTriangle);

  Mesh inverted = box({0, 0, 0}, {1, 1, 1});
  for (std::size_t t = 0; t < inverted.triangleCount(); ++t)
  {
    std::swap(inverted.triangles[3 * t + 1], inverted.triangles[3 * t + 2]);
  }
  const Surface inside(inverted.xyz, inverted.triangles);
  EXPECT_TRUE(inside.report().closed());
  const Measurement im = inside.measure({{0.5f, 0.5f, 0.25f}, {2, 2, 2}});
  EXPECT_DOUBLE_EQ(im.points[0].distance, 0.25);
  EXPECT_DOUBLE_EQ(im.points[1].distance, -std::sqrt(3.0));

  // A 4 x 4 sheet of quads in z = 0, normals up.
  Mesh sheet{"sheet", {}, {}};
  for (int y = 0; y <= 4; ++y)
  {
    for (int x = 0; x <= 4; ++x)
    {
      sheet.xyz.insert(sheet.xyz.end(), {float(x), float(y), 0});
    }
  }
  for (std::uint32_t y = 0; y < 4; ++y)
  {
    for (std::uint32_t x = 0; x < 4; ++x)
    {
      const std::uint32_t v = 5 * y + x;
      sheet.triangles.insert(sheet.triangles.end(), {v, v + 1, v + 6, v, v + 6, v + 5});
    }
  }
  const Surface open(sheet.xyz, sheet.triangles);
  EXPECT_EQ(open.report().boundaryEdges, 16u);
  EXPECT_FALSE(open.report().closed());
  const Measurement sm = open.measure({{1.5f, 2.5f, 0.5f}, {3.2f, 0.7f, -2.0f}, {-1, -1, 1}});
  EXPECT_DOUBLE_EQ(sm.points[0].distance, 0.5);
  EXPECT_DOUBLE_EQ(sm.points[1].distance, -2.0);
  EXPECT_DOUBLE_EQ(sm.points[2].distance, std::sqrt(3.0));
}

} // namespace
} // namespace orvalign::test
