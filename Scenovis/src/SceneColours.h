#pragma once
// Every colour the viewer draws with, beside the fixed surface material that
// VTKWidget::addPolyData gives scene objects (ambient 0.2, diffuse 0.6, specular 0.3, flat).

#include <array>

namespace scenovis
{

/// RGB in 0 to 1.
using SceneColour = std::array<double, 3>;
/// RGBA in 0 to 255, as the triads' cell scalars store it.
using ArrowColour = std::array<double, 4>;

/// Meshes, from a file or from arrays: light grey.
constexpr SceneColour meshColour = {0.7, 0.7, 0.7};
/// Tool paths (pose sequences) and planned trajectories, drawn as scene objects.
constexpr SceneColour toolPathColour = {0.0, 0.86, 0.86};
/// The trail of a tool path, over the poses already run: lime, a colour no other drawing uses.
constexpr SceneColour toolTrailColour = {0.6, 0.9, 0.0};
/// A tool's mesh marker, in the surface material of the scene objects: steel blue-grey.
constexpr SceneColour toolMeshColour = {0.55, 0.6, 0.72};
/// Polylines and spray-path lines: VTK's named colour "cyan".
constexpr SceneColour polylineColour = {0.0, 1.0, 1.0};
/// The triads' X, Y and Z arrows.
constexpr ArrowColour triadXColour = {255.0, 0.0, 0.0, 255.0};
constexpr ArrowColour triadYColour = {0.0, 255.0, 0.0, 255.0};
constexpr ArrowColour triadZColour = {0.0, 0.0, 255.0, 255.0};
/// A point cloud drawn without values: orange, a colour no other drawing uses.
constexpr double plainCloudColour[3] = {1.0, 0.55, 0.0};

} // namespace scenovis
