/*
 * Finds the point of a triangle mesh closest to a query by a depth-first descent of its box
 * hierarchy, then tells which side of the mesh the query lies on. The search writes the slot and
 * feature of its best triangle into a SurfaceHit, and the side test picks its normal from those
 * two. The side test therefore needs a hit from a search that returned true, with the same surface
 * and query.
 */
#include "SurfaceQuery.h"

#include <algorithm>

namespace orvalign
{
namespace
{

inline Vec3 vertex(const SurfaceData& s, std::uint32_t v)
{
  const float* p = &s.xyz[3 * std::size_t(v)];
  return {p[0], p[1], p[2]};
}

// Zero inside the box; outside, at most one difference per axis is positive: lo 1, hi 3, q 5 gives
// max(-4, 0, 2) = 2. No triangle in the box can be nearer, which is what lets the search skip it.
inline double boxDistance2(const BvhNode& node, Vec3 q)
{
  const double dx = std::max({double(node.lo[0]) - q.x, 0.0, q.x - double(node.hi[0])});
  const double dy = std::max({double(node.lo[1]) - q.y, 0.0, q.y - double(node.hi[1])});
  const double dz = std::max({double(node.lo[2]) - q.z, 0.0, q.z - double(node.hi[2])});
  return dx * dx + dy * dy + dz * dz;
}

// Not unit length: it is twice the triangle's area long, and points by the order of the vertices.
inline Vec3 faceNormal(const SurfaceData& s, std::uint32_t slot)
{
  const std::uint32_t* t = &s.triangles[3 * std::size_t(slot)];
  const Vec3 a = vertex(s, t[0]);
  return cross(vertex(s, t[1]) - a, vertex(s, t[2]) - a);
}

} // namespace

bool closestOnSurface(const SurfaceData& s, Vec3 q, double limit2, SurfaceHit& hit,
                      std::uint32_t hint)
{
  struct Entry
  {
    std::uint32_t node;
    double distance2;
  };
  // Opening a node pops one entry and pushes two, so the stack grows by at most one per level.
  Entry stack[maxBvhDepth + 2];
  int top = 0;
  double best2 = limit2;
  bool found = false;
  if (hint != noHint)
  {
    // A nearby query's answer is near this one too: its distance prunes from the first node
    // on, where the descent alone would open nodes until it met a triangle as close.
    const std::uint32_t* t = &s.triangles[3 * std::size_t(hint)];
    const TrianglePoint c =
        closestPointOnTriangle(q, vertex(s, t[0]), vertex(s, t[1]), vertex(s, t[2]));
    const Vec3 d = q - c.point;
    const double d2 = dot(d, d);
    if (d2 <= best2)
    {
      best2 = d2;
      hit = {c.point, d2, hint, c.feature};
      found = true;
    }
  }
  const BvhNode* nodes = s.nodes.data();
  stack[top++] = {0, boxDistance2(nodes[0], q)};
  while (top > 0)
  {
    const Entry entry = stack[--top];
    // best2 may have shrunk since the push. Equality still opens the node, as a triangle exactly
    // at the limit counts.
    if (entry.distance2 > best2)
    {
      continue;
    }
    const BvhNode& node = nodes[entry.node];
    if (node.count > 0)
    {
      for (std::uint32_t slot = node.first; slot < node.first + node.count; ++slot)
      {
        const std::uint32_t* t = &s.triangles[3 * std::size_t(slot)];
        const TrianglePoint c =
            closestPointOnTriangle(q, vertex(s, t[0]), vertex(s, t[1]), vertex(s, t[2]));
        const Vec3 d = q - c.point;
        const double d2 = dot(d, d);
        // With limit2 4, a first triangle at 4 is taken, a second at 4 is not.
        if (d2 < best2 || (!found && d2 <= best2))
        {
          best2 = d2;
          hit = {c.point, d2, slot, c.feature};
          found = true;
        }
      }
      continue;
    }
    // The nearer child is searched first: its hits prune the other.
    const double left = boxDistance2(nodes[node.first], q);
    const double right = boxDistance2(nodes[node.first + 1], q);
    if (left <= right)
    {
      stack[top++] = {node.first + 1, right};
      stack[top++] = {node.first, left};
    }
    else
    {
      stack[top++] = {node.first, left};
      stack[top++] = {node.first + 1, right};
    }
  }
  return found;
}

double sideOf(const SurfaceData& s, const SurfaceHit& hit, Vec3 q)
{
  const Vec3 away = q - hit.point;
  const std::uint32_t* t = &s.triangles[3 * std::size_t(hit.slot)];
  Vec3 normal;
  switch (hit.feature)
  {
  case Feature::Face:
    normal = faceNormal(s, hit.slot);
    break;
  case Feature::Vertex0:
  case Feature::Vertex1:
  case Feature::Vertex2:
  {
    const float* n = &s.vertexNormals[3 * std::size_t(t[int(hit.feature) - int(Feature::Vertex0)])];
    normal = {n[0], n[1], n[2]};
    break;
  }
  default:
  {
    // An edge's pseudo-normal: the sum of its two faces' unit normals (each weighted by pi).
    const int k = int(hit.feature) - int(Feature::Edge0);
    const std::uint32_t across = s.neighbours[3 * std::size_t(hit.slot) + k];
    normal = normalized(faceNormal(s, hit.slot));
    // The markers are not slots and must not index a triangle; the one face's normal then stands
    // alone.
    if (across != borderEdge && across != nonManifoldEdge)
    {
      normal = normal + normalized(faceNormal(s, across));
    }
    break;
  }
  }
  // Only the sign is comparable between features: a face with legs 2 and 3 at a right angle has a
  // normal of length 6, so a query 0.5 above it gives 3.
  return dot(away, normal);
}

} // namespace orvalign
