#pragma once
// The outline where a plane cuts a mesh: each triangle whose corners lie on both sides gives one
// segment, and segments that meet on a shared edge chain into ordered polylines. What stays the
// same while the plane moves (the triangles' corners, the coordinates as floats) is taken from
// the mesh once and kept with the item, so an update is one parallel pass over points and
// triangles.

#include <QVector3D>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <cstdint>
#include <vector>

namespace scenovis
{

/// What one mesh item keeps for its cuts.
struct SectionCache
{
  vtkMTimeType builtAt = 0;
  std::vector<std::int64_t> corners; // three per triangle
  std::vector<float> copiedPoints;   // only when the mesh's points are not floats
  const float* points = nullptr;     // x, y, z per point
  std::int64_t pointCount = 0;
  std::vector<float> distances; // per point, reused by every cut
  /// The last cut, ordered polylines; a closed loop ends with its first point again.
  std::vector<std::vector<QVector3D>> outline;
};

/// Takes the triangles and points of `mesh` into `cache` unless they are current.
void prepareSection(SectionCache& cache, vtkPolyData* mesh);

/// Cuts the prepared mesh at the plane through `origin` with `normal` (unit length) and stores
/// the outline in the cache.
void cutSection(SectionCache& cache, const double origin[3], const double normal[3]);

/// The outline as poly data of points and polylines, for drawing.
vtkSmartPointer<vtkPolyData> outlinePolyData(const SectionCache& cache);

} // namespace scenovis
