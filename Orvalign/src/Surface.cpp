/*
 * Builds the searchable form of a triangle mesh and exposes its state through Surface. The input
 * passes through a filter that counts unusable triangles, then a bounding volume hierarchy is
 * built over the rest, and the triangles are stored in the order of its primitives. Edge matching
 * and vertex normals work on that stored order, so they must come after it. Failure is kept as an
 * error text in the data, or as a null pointer when even that could not be allocated, and the
 * accessors handle both.
 */
#include "ClosestPointOnTriangle.h"
#include "MeshTopology.h"
#include "SurfaceData.h"
#include "TriangleBvh.h"

#include <Orvalign/Deviation.h>
#include <Orvalign/Registration.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace orvalign
{
namespace
{

// Twice the area below this share of the longest edge squared is a zero-area triangle: its
// normal would be rounding noise.
constexpr double degenerateRatio = 1e-14;

Vec3 vertexAt(const float* xyz, std::uint32_t v)
{
  // The index is widened before multiplying, because three times a large 32-bit index would wrap
  // around.
  return {xyz[3 * std::size_t(v)], xyz[3 * std::size_t(v) + 1], xyz[3 * std::size_t(v) + 2]};
}

bool isDegenerate(Vec3 a, Vec3 b, Vec3 c)
{
  const Vec3 ab = b - a, bc = c - b, ca = a - c;
  const double longest = std::max({dot(ab, ab), dot(bc, bc), dot(ca, ca)});
  // The cross product's norm is twice the area. The negated comparison also catches NaN and three
  // coincident points, where both sides are 0. For a longest edge of 1000 the limit is 1e-8, which
  // a height of about 1e-11 reaches.
  return !(norm(cross(ab, c - a)) > degenerateRatio * longest);
}

/// The used triangles' boxes, and the report's counts of those that take no part.
std::vector<BvhPrimitive> usedTriangles(const float* xyz, std::size_t vertexCount,
                                        const std::uint32_t* tris, std::size_t triangleCount,
                                        MeshReport& report)
{
  std::vector<bool> validVertex(vertexCount);
  for (std::size_t v = 0; v < vertexCount; ++v)
  {
    validVertex[v] = isValidPoint(xyz[3 * v], xyz[3 * v + 1], xyz[3 * v + 2]);
    report.invalidVertices += validVertex[v] ? 0 : 1;
  }
  std::vector<BvhPrimitive> prims;
  prims.reserve(triangleCount);
  for (std::size_t t = 0; t < triangleCount; ++t)
  {
    const std::uint32_t* idx = tris + 3 * t;
    // The range test must come first, since the next test uses these indices to look up
    // validVertex. A triangle with several faults is counted once, under the first test it fails.
    if (idx[0] >= vertexCount || idx[1] >= vertexCount || idx[2] >= vertexCount)
    {
      ++report.outOfRangeTriangles;
      continue;
    }
    if (!validVertex[idx[0]] || !validVertex[idx[1]] || !validVertex[idx[2]])
    {
      ++report.invalidVertexTriangles;
      continue;
    }
    if (idx[0] == idx[1] || idx[1] == idx[2] || idx[2] == idx[0] ||
        isDegenerate(vertexAt(xyz, idx[0]), vertexAt(xyz, idx[1]), vertexAt(xyz, idx[2])))
    {
      ++report.degenerateTriangles;
      continue;
    }
    BvhPrimitive p;
    for (int a = 0; a < 3; ++a)
    {
      const float x = xyz[3 * idx[0] + a], y = xyz[3 * idx[1] + a], z = xyz[3 * idx[2] + a];
      p.lo[a] = std::min({x, y, z});
      p.hi[a] = std::max({x, y, z});
    }
    // The caller's triangle number travels with the box, so that build can find the triangle again
    // from its slot.
    p.index = static_cast<std::uint32_t>(t);
    prims.push_back(p);
  }
  return prims;
}

/// Angle-weighted pseudo-normals of the vertices (Baerentzen and Aanaes): each incident face's
/// unit normal weighted by the face's angle at the vertex.
std::vector<float> vertexPseudoNormals(const std::vector<float>& xyz,
                                       const std::vector<std::uint32_t>& tris)
{
  const std::size_t vertexCount = xyz.size() / 3;
  std::vector<double> sum(3 * vertexCount, 0.0);
  for (std::size_t t = 0; t < tris.size() / 3; ++t)
  {
    const std::uint32_t* idx = &tris[3 * t];
    const Vec3 p[3] = {vertexAt(xyz.data(), idx[0]), vertexAt(xyz.data(), idx[1]),
                       vertexAt(xyz.data(), idx[2])};
    const Vec3 n = normalized(cross(p[1] - p[0], p[2] - p[0]));
    for (int k = 0; k < 3; ++k)
    {
      const Vec3 u = p[(k + 1) % 3] - p[k], w = p[(k + 2) % 3] - p[k];
      // atan2 stays accurate for angles near 0 and 180 degrees and needs no clamping, unlike an
      // arc cosine. Weighting by angle makes the result independent of how a flat face is split:
      // two triangles with 45 degrees each at a corner add up to the same as one with 90.
      const double angle = std::atan2(norm(cross(u, w)), dot(u, w));
      double* s = &sum[3 * std::size_t(idx[k])];
      s[0] += angle * n.x;
      s[1] += angle * n.y;
      s[2] += angle * n.z;
    }
  }
  std::vector<float> normals(3 * vertexCount, 0.0f);
  for (std::size_t v = 0; v < vertexCount; ++v)
  {
    const Vec3 n = normalized({sum[3 * v], sum[3 * v + 1], sum[3 * v + 2]});
    normals[3 * v] = float(n.x);
    normals[3 * v + 1] = float(n.y);
    normals[3 * v + 2] = float(n.z);
  }
  return normals;
}

std::shared_ptr<const SurfaceData> build(const float* xyz, std::size_t vertexCount,
                                         const std::uint32_t* tris, std::size_t triangleCount)
{
  auto data = std::make_shared<SurfaceData>();
  MeshReport& report = data->report;
  report.vertices = vertexCount;
  report.triangles = triangleCount;
  // Null with a zero count is accepted here and ends below as a mesh without a usable triangle.
  if ((!xyz && vertexCount) || (!tris && triangleCount))
  {
    data->error = "a null array with a non-zero count";
    return data;
  }
  // The triangle limit keeps three times the count, the number of triangle corners, within 32
  // bits.
  if (triangleCount > 0xfffffff0u / 3 || vertexCount > 0xfffffff0u)
  {
    data->error = "more than 1431655760 triangles or 4294967280 vertices";
    return data;
  }
  std::vector<BvhPrimitive> prims = usedTriangles(xyz, vertexCount, tris, triangleCount, report);
  report.usedTriangles = prims.size();
  if (prims.empty())
  {
    data->error = "no usable triangle";
    return data;
  }
  // Slots below follow the order of prims after this call, so the triangles are copied only
  // afterwards.
  data->nodes = buildBvh(prims);

  // All vertices are copied, even unused or invalid ones, so the caller's vertex indices remain
  // valid in the stored triangles.
  data->xyz.assign(xyz, xyz + 3 * vertexCount);
  data->triangles.resize(3 * prims.size());
  data->original.resize(prims.size());
  for (std::size_t slot = 0; slot < prims.size(); ++slot)
  {
    const std::uint32_t t = prims[slot].index;
    // Maps a slot back to the caller's triangle number, for results that must be reported in the
    // caller's terms.
    data->original[slot] = t;
    std::copy(tris + 3 * std::size_t(t), tris + 3 * std::size_t(t) + 3,
              data->triangles.begin() + 3 * slot);
  }
  prims = {};

  MeshEdges edges = matchEdges(data->triangles.data(), data->original.size(), vertexCount);
  report.boundaryEdges = edges.border;
  report.nonManifoldEdges = edges.nonManifold;
  report.inconsistentEdges = edges.inconsistent;
  for (const std::uint32_t slot : edges.inconsistentTriangles)
  {
    const std::int64_t t = data->original[slot];
    // Slots are not in the caller's order, so the lowest original number is searched for; a
    // negative value means none found yet. Slots that stand for triangles 7 and 3 report 3.
    report.inconsistentTriangle =
        report.inconsistentTriangle < 0 ? t : std::min(report.inconsistentTriangle, t);
  }
  data->neighbours = std::move(edges.neighbours);
  data->vertexNormals = vertexPseudoNormals(data->xyz, data->triangles);

  // A root exists because an empty prims has already returned. The size is the diagonal of its
  // box, so vertices that no used triangle refers to do not enlarge it.
  const BvhNode& root = data->nodes[0];
  const Vec3 diagonal = {double(root.hi[0]) - root.lo[0], double(root.hi[1]) - root.lo[1],
                         double(root.hi[2]) - root.lo[2]};
  data->size = norm(diagonal);
  return data;
}

const MeshReport emptyReport{};
const std::string noSurface = "no surface was built";

} // namespace

Surface::Surface() = default;

Surface::Surface(const float* xyz, std::size_t vertexCount, const std::uint32_t* triangles,
                 std::size_t triangleCount)
{
  // Running out of memory does not leave the constructor as an exception; it becomes an invalid
  // Surface.
  try
  {
    data = build(xyz, vertexCount, triangles, triangleCount);
  }
  catch (const std::bad_alloc&)
  {
    data.reset();
    try
    {
      // The partly built data went with the exception, so a small new object carries the input
      // counts and the message. If this allocation fails too, data stays null and error() returns
      // noSurface.
      auto failed = std::make_shared<SurfaceData>();
      failed->report.vertices = vertexCount;
      failed->report.triangles = triangleCount;
      failed->error = "out of memory while building the surface";
      data = std::move(failed);
    }
    catch (const std::bad_alloc&)
    {
    }
  }
}

Surface::Surface(const std::vector<float>& xyz, const std::vector<std::uint32_t>& triangles)
{
  if (xyz.size() % 3 != 0 || triangles.size() % 3 != 0)
  {
    try
    {
      auto failed = std::make_shared<SurfaceData>();
      failed->error = "the coordinate or index array's size is not a multiple of 3";
      data = std::move(failed);
    }
    catch (const std::bad_alloc&)
    {
    }
    // Without this return, the divisions below would silently drop the leftover values: 7
    // coordinates would pass as 2 vertices.
    return;
  }
  *this = Surface(xyz.data(), xyz.size() / 3, triangles.data(), triangles.size() / 3);
}

Surface::~Surface() = default;
Surface::Surface(const Surface&) = default;
Surface& Surface::operator=(const Surface&) = default;
Surface::Surface(Surface&&) noexcept = default;
Surface& Surface::operator=(Surface&&) noexcept = default;

bool Surface::isValid() const
{
  // False in both failure states: no data at all, or data that carries an error text.
  return data && data->error.empty();
}

const std::string& Surface::error() const
{
  return data ? data->error : noSurface;
}

const MeshReport& Surface::report() const
{
  // A failed build still gives its report, so the counts can show why no triangle was usable.
  return data ? data->report : emptyReport;
}

double Surface::size() const
{
  return isValid() ? data->size : 0.0;
}

} // namespace orvalign
