#pragma once

// The exact closest point of a triangle to a query, and which feature of the triangle it lies
// on: the sign of a deviation is taken from that feature's pseudo-normal.

#include "Vec3.h"

namespace orvalign
{

/// Where on triangle (a, b, c) the closest point lies. Edge k runs from vertex k to k + 1.
enum class Feature : unsigned char
{
  Face,
  Vertex0,
  Vertex1,
  Vertex2,
  Edge0,
  Edge1,
  Edge2,
};

struct TrianglePoint
{
  Vec3 point;
  Feature feature;
};

/// The closest point to `p` on the non-degenerate triangle (a, b, c), by the Voronoi regions of
/// its vertices, edges and face in turn (Ericson, Real-Time Collision Detection, 5.1.5).
/// Non-degenerate: the surface leaves out zero-area triangles before any query.
inline TrianglePoint closestPointOnTriangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c)
{
  const Vec3 ab = b - a, ac = c - a, ap = p - a;
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0)
  {
    return {a, Feature::Vertex0};
  }
  const Vec3 bp = p - b;
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3)
  {
    return {b, Feature::Vertex1};
  }
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0)
  {
    return {a + ab * (d1 / (d1 - d3)), Feature::Edge0};
  }
  const Vec3 cp = p - c;
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6)
  {
    return {c, Feature::Vertex2};
  }
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0)
  {
    return {a + ac * (d2 / (d2 - d6)), Feature::Edge2};
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
  {
    return {b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))), Feature::Edge1};
  }
  // Inside the face: the projection onto its plane. The barycentric form a + v ab + w ac loses
  // digits on slivers, where va, vb and vc cancel; the projection does not.
  const Vec3 n = cross(ab, ac);
  return {p - n * (dot(ap, n) / dot(n, n)), Feature::Face};
}

} // namespace orvalign
