#pragma once

// What a Surface holds once built: the mesh in the hierarchy's leaf order, the neighbours that
// give the edges' pseudo-normals and the vertices' angle-weighted pseudo-normals.

#include "TriangleBvh.h"

#include <Orvalign/Deviation.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvalign
{

/// A neighbours entry for an edge of one triangle (open) or of more than two (non-manifold).
constexpr std::uint32_t borderEdge = 0xffffffffu;
constexpr std::uint32_t nonManifoldEdge = 0xfffffffeu;

struct SurfaceData
{
  std::vector<float> xyz;                // 3 per vertex, as given
  std::vector<std::uint32_t> triangles;  // 3 vertex indices per slot (leaf order)
  std::vector<std::uint32_t> original;   // the caller's triangle index of each slot
  std::vector<std::uint32_t> neighbours; // 3 per slot: the slot across edge k, or a marker
  std::vector<float> vertexNormals;      // 3 per vertex: unit angle-weighted pseudo-normal
  BvhNodes nodes;
  MeshReport report;
  std::string error;
  double size = 0;
};

} // namespace orvalign
