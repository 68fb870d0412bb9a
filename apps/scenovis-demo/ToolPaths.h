#pragma once

#include <Scenovis/Scenovis.h>

#include <QVector3D>
#include <tova_path_planning/TrajectoryInfo.h>

#include <array>
#include <vector>

/// The machining paths of the demo scene, all planned over the work-piece surface.
namespace toolpaths
{

/// A pose as Scenovis's axis and spray-path drawings take it: row-major [R | t].
using PoseMatrix = std::array<double, 12>;

/// A grinding tool path: passes along the panel, side by side, alternating in direction. Each
/// pose sits just above the surface with z along the surface normal and x along the feed.
Scenovis::PoseList grindingPath();

/// A spray-gun path: a sweep at spraying distance above the panel, the gun's z axis aimed at
/// the surface.
std::vector<PoseMatrix> sprayPath();

/// A contour trajectory around the edge of the panel, a little inside it, closed.
tova_path_planning::TrajectoryInfo contourTrajectory();

/// A few inspection points across the panel, above it, in the order a probe visits them.
std::vector<QVector3D> inspectionPoints();

/// The grinding tool in its own coordinates, as Scenovis::setToolMesh takes it: a closed spindle,
/// a cylinder of radius 6 mm standing 40 mm along the tool's z axis from its point, with a wider
/// wheel of radius 12 mm and 6 mm height at the bottom. Flat x, y, z floats and triangles.
struct ToolMesh
{
  std::vector<float> vertices;
  std::vector<int> faces;
};
ToolMesh grindingTool();

PoseMatrix toPoseMatrix(const Eigen::Isometry3d& pose);
/// Every `step`-th pose from the first, as pose matrices.
std::vector<PoseMatrix> everyNth(const Scenovis::PoseList& poses, int step);
/// The pointers into `matrices` that Scenovis's axis and spray-path drawings take; valid while
/// `matrices` is neither resized nor destroyed.
std::vector<double*> pointersTo(std::vector<PoseMatrix>& matrices);

} // namespace toolpaths
