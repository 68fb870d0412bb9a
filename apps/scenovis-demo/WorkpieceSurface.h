#pragma once

#include <Eigen/Geometry>

#include <vector>

/// The demo's work-piece: a cambered, slightly twisted panel in millimetres, like a turbine
/// blade or a car-body part, given as a height field z(x, y) over a 300 x 160 rectangle.
/// The tool paths, the mesh and the registration all sample this one surface, so they agree.
namespace workpiece
{

/// The one pi of the demo: the surface's waves, the paths over it and the scan's turn use it.
constexpr double pi = 3.14159265358979323846;

constexpr double length = 300.0; // along x
constexpr double width = 160.0;  // along y

/// Where the panel sits in the cell: centred on the origin, lying flat, as on a fixture table.
/// The viewer's first camera looks from a corner above, which shows the curvature, and a panel
/// aligned with the cell's axes fits that view tightly.
Eigen::Isometry3d placement();

/// The surface point above (x, y), in cell coordinates.
Eigen::Vector3d surfacePoint(double x, double y);
/// The upward unit normal at (x, y), in cell coordinates.
Eigen::Vector3d surfaceNormal(double x, double y);

/// The distance of a point (cell coordinates, mm) from the surface along its normal: positive
/// above, negative below, as a deviation map shows material left and material taken. Exact to
/// well under a micrometre for points within a few millimetres of the surface.
double signedDistance(const Eigen::Vector3d& point);

/// A triangulated patch of the surface in the flat layout that Scenovis::setVtkMesh takes:
/// x, y, z per vertex and three 0-based vertex indices per triangle.
struct SurfaceMesh
{
  std::vector<float> vertices;
  std::vector<int> faces;

  int vertexCount() const { return static_cast<int>(vertices.size() / 3); }
  int triangleCount() const { return static_cast<int>(faces.size() / 3); }
};

/// Triangulates the whole surface with about `triangles` triangles (at least two), on a
/// grid whose cells are close to square.
SurfaceMesh triangulate(int triangles);

} // namespace workpiece
