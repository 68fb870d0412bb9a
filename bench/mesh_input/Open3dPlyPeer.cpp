/*
 * Loads a mesh file through Open3D and reports its sizes; both counts are set even when the read
 * fails.
 */
#include "Open3dPlyPeer.h"

#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/TriangleMeshIO.h>

namespace peer
{
bool open3dReadTriangleMesh(const std::string& path, std::size_t& vertices, std::size_t& triangles)
{
  open3d::geometry::TriangleMesh mesh;
  const bool ok = open3d::io::ReadTriangleMesh(path, mesh);
  vertices = mesh.vertices_.size();
  triangles = mesh.triangles_.size();
  return ok;
}
} // namespace peer
