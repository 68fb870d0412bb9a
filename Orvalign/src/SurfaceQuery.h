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

/// Finds the closest point to `q` no farther than sqrt(limit2); false when there is none. Ties
/// keep the triangle found first, in the fixed order of the descent.
bool closestOnSurface(const SurfaceData& surface, Vec3 q, double limit2, SurfaceHit& hit);

/// dot(q - hit.point, pseudo-normal of the hit's feature): positive outside, negative inside.
double sideOf(const SurfaceData& surface, const SurfaceHit& hit, Vec3 q);

} // namespace orvalign
