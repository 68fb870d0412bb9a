#pragma once

// The closest point of a Surface to one query, and the side of the surface the query is on:
// the one search behind measure (and any later pairing of points with the surface).

#include "ClosestPointOnTriangle.h"
#include "SurfaceData.h"

#include <cstdint>

namespace orvalign
{

struct SurfaceHit
{
  Vec3 point;
  double distance2;
  std::uint32_t slot; // leaf-order slot of the triangle
  Feature feature;
};

/// No hint: the search starts from the limit alone.
constexpr std::uint32_t noHint = 0xffffffffu;

/// Finds the closest point to `q` no farther than sqrt(limit2); false when there is none. Ties
/// keep the triangle found first: `hint` (a slot, the previous query's answer for a nearby
/// query) when it is among the nearest, else the first in the fixed order of the descent. The
/// distance is the same with any hint or none; only which of equally near triangles is named
/// (at a shared edge or vertex) may follow the hint, so a caller that wants the same answer
/// every time gives the same hints in the same order.
bool closestOnSurface(const SurfaceData& surface, Vec3 q, double limit2, SurfaceHit& hit,
                      std::uint32_t hint = noHint);

/// dot(q - hit.point, pseudo-normal of the hit's feature): positive outside, negative inside.
double sideOf(const SurfaceData& surface, const SurfaceHit& hit, Vec3 q);

} // namespace orvalign
