/*
 * Generates the demo's geometry from the work-piece surface: tool and gun poses, a closed contour,
 * probe points and a mesh of the grinding tool. Positions are picked as x and y on the panel, and
 * surfacePoint and surfaceNormal turn them into points and directions in space. surfacePose joins
 * point, normal and feed into a frame for the grinding and spray paths. toPoseMatrix flattens such
 * frames to row-major values, and pointersTo lends out their addresses without copying.
 */
#include "ToolPaths.h"

#include "WorkpieceSurface.h"

#include <cmath>

namespace toolpaths
{

namespace
{

using workpiece::pi;

// Tool-path lines lie this far above the surface so that they are not hidden in it.
constexpr double grindingLift = 1.0;
// Each offset is multiplied by surfaceNormal's result, so it is a distance in mm only while that
// vector has unit length.
constexpr double sprayDistance = 70.0;
constexpr double contourLift = 1.5;
constexpr double probeLift = 25.0;

/// A pose at `origin` with z along `normal` and x along `feed` made tangent to the surface.
Eigen::Isometry3d surfacePose(const Eigen::Vector3d& origin, const Eigen::Vector3d& normal,
                              const Eigen::Vector3d& feed)
{
  const Eigen::Vector3d z = normal.normalized();
  // Removes the part of feed along z: with z = (0, 0, 1), a feed of (1, 0, 0.2) becomes (1, 0, 0).
  // A feed that is zero or parallel to the normal leaves no direction for x.
  const Eigen::Vector3d x = (feed - feed.dot(z) * z).normalized();
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.linear().col(0) = x;
  // z cross x, in this order, keeps the frame right-handed and so a true rotation.
  pose.linear().col(1) = z.cross(x);
  pose.linear().col(2) = z;
  pose.translation() = origin;
  return pose;
}

} // namespace

Scenovis::PoseList grindingPath()
{
  // 8 passes of 40 poses over the middle of the panel, 16 mm apart.
  constexpr int passes = 8;
  constexpr int posesPerPass = 40;
  constexpr double x0 = 30.0, x1 = workpiece::length - 30.0;
  constexpr double y0 = 24.0, y1 = workpiece::width - 24.0;

  Scenovis::PoseList poses;
  poses.reserve(passes * posesPerPass);
  for (int pass = 0; pass < passes; ++pass)
  {
    const double y = y0 + (y1 - y0) * pass / (passes - 1);
    const bool forward = pass % 2 == 0;
    for (int k = 0; k < posesPerPass; ++k)
    {
      const double s = static_cast<double>(k) / (posesPerPass - 1);
      const double x = forward ? x0 + (x1 - x0) * s : x1 - (x1 - x0) * s;
      const Eigen::Vector3d normal = workpiece::surfaceNormal(x, y);
      // The look-ahead point lies 1 mm further along the travel, so the tool's x axis turns round
      // on return passes. At the end of a pass it oversteps x0 or x1 by 1 mm, within the 30 mm
      // margin.
      const Eigen::Vector3d ahead = workpiece::surfacePoint(x + (forward ? 1.0 : -1.0), y);
      const Eigen::Vector3d here = workpiece::surfacePoint(x, y);
      poses.push_back(surfacePose(here + grindingLift * normal, normal, ahead - here));
    }
  }
  return poses;
}

ToolMesh grindingTool()
{
  // Stacked closed cylinders: (radius, bottom, top) in mm along the tool's z.
  constexpr int sides = 24;
  constexpr double parts[2][3] = {{12.0, 0.0, 6.0}, {6.0, 6.0, 40.0}};
  ToolMesh mesh;
  for (const auto& part : parts)
  {
    // Index of this part's first vertex: 0, then 50, as a part adds two rings of 24 and two
    // centres.
    const int first = static_cast<int>(mesh.vertices.size() / 3);
    for (const double z : {part[1], part[2]})
    {
      for (int k = 0; k < sides; ++k)
      {
        const double a = 2.0 * pi * k / sides;
        mesh.vertices.insert(mesh.vertices.end(),
                             {static_cast<float>(part[0] * std::cos(a)),
                              static_cast<float>(part[0] * std::sin(a)), static_cast<float>(z)});
      }
    }
    const int bottomCentre = static_cast<int>(mesh.vertices.size() / 3);
    mesh.vertices.insert(mesh.vertices.end(), {0.0f, 0.0f, static_cast<float>(part[1])});
    mesh.vertices.insert(mesh.vertices.end(), {0.0f, 0.0f, static_cast<float>(part[2])});
    for (int k = 0; k < sides; ++k)
    {
      const int a = first + k, b = first + (k + 1) % sides;
      const int c = a + sides, d = b + sides;
      // Corners run counter-clockwise seen from outside, on the caps below too, so the face
      // normals point outward.
      mesh.faces.insert(mesh.faces.end(), {a, b, d, a, d, c});
      mesh.faces.insert(mesh.faces.end(), {bottomCentre, b, a, bottomCentre + 1, c, d});
    }
  }
  return mesh;
}

std::vector<PoseMatrix> sprayPath()
{
  // One diagonal sweep across the panel, the gun following the surface at spraying distance.
  constexpr int count = 12;
  std::vector<PoseMatrix> poses;
  poses.reserve(count);
  for (int k = 0; k < count; ++k)
  {
    const double s = static_cast<double>(k) / (count - 1);
    const double x = 20.0 + (workpiece::length - 40.0) * s;
    const double y = workpiece::width * (0.75 - 0.5 * s) + 12.0 * std::sin(2.0 * pi * s);
    const Eigen::Vector3d normal = workpiece::surfaceNormal(x, y);
    const Eigen::Vector3d target = workpiece::surfacePoint(x, y);
    // A fixed step down the diagonal approximates the direction of travel; it leaves out the sine
    // term, and surfacePose makes it tangent.
    const Eigen::Vector3d feed = workpiece::surfacePoint(x + 1.0, y - 0.5) - target;
    // The gun looks at the surface: its z axis is the negative normal.
    poses.push_back(toPoseMatrix(surfacePose(target + sprayDistance * normal, -normal, feed)));
  }
  return poses;
}

tova_path_planning::TrajectoryInfo contourTrajectory()
{
  constexpr double inset = 8.0;
  constexpr int pointsPerSide = 30;
  // The first corner is repeated so that side + 1 stays valid on the last side.
  const double corners[5][2] = {{inset, inset},
                                {workpiece::length - inset, inset},
                                {workpiece::length - inset, workpiece::width - inset},
                                {inset, workpiece::width - inset},
                                {inset, inset}};

  tova_path_planning::TrajectoryInfo trajectory;
  trajectory.pathId = 1;
  trajectory.toolRadius = 4.0;
  for (int side = 0; side < 4; ++side)
  {
    // The last side ends on the first point: the contour is closed.
    const int count = side == 3 ? pointsPerSide + 1 : pointsPerSide;
    for (int k = 0; k < count; ++k)
    {
      // Dividing by pointsPerSide stops a side one step short of its end corner, at 29/30, and the
      // next side supplies that corner, so it is not doubled. With the closing point the total is
      // 3 * 30 + 31 = 121.
      const double s = static_cast<double>(k) / pointsPerSide;
      const double x = corners[side][0] + (corners[side + 1][0] - corners[side][0]) * s;
      const double y = corners[side][1] + (corners[side + 1][1] - corners[side][1]) * s;
      const Eigen::Vector3d n = workpiece::surfaceNormal(x, y);
      const Eigen::Vector3d p = workpiece::surfacePoint(x, y) + contourLift * n;
      tova_path_planning::PathPoint point;
      point.x = p.x();
      point.y = p.y();
      point.z = p.z();
      point.nx = n.x();
      point.ny = n.y();
      point.nz = n.z();
      point.feed = 20.0;
      point.width = 2.0 * trajectory.toolRadius;
      trajectory.pathPoints.push_back(point);
    }
  }
  return trajectory;
}

std::vector<QVector3D> inspectionPoints()
{
  const double probes[6][2] = {{40.0, 130.0}, {95.0, 110.0}, {150.0, 95.0},
                               {205.0, 70.0}, {250.0, 50.0}, {280.0, 30.0}};
  std::vector<QVector3D> points;
  for (const auto& probe : probes)
  {
    const Eigen::Vector3d p = workpiece::surfacePoint(probe[0], probe[1]) +
                              probeLift * workpiece::surfaceNormal(probe[0], probe[1]);
    points.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()),
                        static_cast<float>(p.z()));
  }
  return points;
}

PoseMatrix toPoseMatrix(const Eigen::Isometry3d& pose)
{
  PoseMatrix m{};
  for (int row = 0; row < 3; ++row)
  {
    for (int column = 0; column < 4; ++column)
    {
      // Row-major, so m[3], m[7] and m[11] hold the translation; the pose's constant bottom row is
      // not copied.
      m[4 * row + column] = pose.matrix()(row, column);
    }
  }
  return m;
}

std::vector<PoseMatrix> everyNth(const Scenovis::PoseList& poses, int step)
{
  std::vector<PoseMatrix> picked;
  // step must be positive, as 0 would never end the loop. For the 320 grinding poses a step of 40
  // picks 8, the first of each pass.
  for (std::size_t i = 0; i < poses.size(); i += static_cast<std::size_t>(step))
  {
    picked.push_back(toPoseMatrix(poses[i]));
  }
  return picked;
}

// The pointers borrow the caller's storage: they dangle once the vector is destroyed or
// reallocates, and writes through them change the matrices.
std::vector<double*> pointersTo(std::vector<PoseMatrix>& matrices)
{
  std::vector<double*> pointers;
  pointers.reserve(matrices.size());
  for (PoseMatrix& m : matrices)
  {
    pointers.push_back(m.data());
  }
  return pointers;
}

} // namespace toolpaths
