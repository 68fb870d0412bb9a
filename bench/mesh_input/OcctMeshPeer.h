#pragma once

#include <cstddef>
#include <string>

/// OpenCASCADE read and meshed in the benchmark's own process, timed beside partfile::readMesh
/// (which runs it in its CAD reader process) as the peer of the STEP row. Its headers stay in a
/// file of their own.
namespace peer
{
/// What the mesher made of the file.
struct OcctMesh
{
  bool ok = false;
  std::size_t triangles = 0;
  double diagonal = 0; // of the shape's bounding box, in the file's units
};

/// STEPControl_Reader, then BRepMesh_IncrementalMesh with its defaults (angular deflection
/// 0.5 rad, on one thread unless `parallel`) at a linear deflection of `relativeDeflection` of
/// the bounding box's diagonal, the rule partfile::readMesh uses.
OcctMesh occtReadAndMesh(const std::string& path, double relativeDeflection, bool parallel);
} // namespace peer
