#pragma once

#include <cstddef>
#include <string>

/// Open3D's mesh reader, timed beside the PLY reader as a peer: never a dependency of the
/// libraries. Its headers stay in a file of their own.
namespace peer
{
/// Reads `path` with open3d::io::ReadTriangleMesh; false when it fails. `vertices` and
/// `triangles` are what it read.
bool open3dReadTriangleMesh(const std::string& path, std::size_t& vertices, std::size_t& triangles);
} // namespace peer
