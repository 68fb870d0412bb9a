#include "WorkpieceSurface.h"

#include <algorithm>
#include <cmath>

namespace workpiece
{

namespace
{

// Camber along the length, a wave across the width that grows towards one end, and a twist:
// no symmetry lets a scan slide or turn on it, so a registration has one answer.
constexpr double camber = 30.0;
constexpr double wave = 12.0;
constexpr double waveNumber = 1.5 * pi;
constexpr double twist = 0.0015;

// A raised boss, as for a mounting point: the feature that pins a scan down along the panel.
constexpr double bossX = 200.0;
constexpr double bossY = 65.0;
constexpr double bossRadius = 18.0;
constexpr double boss = 14.0;

double bossHeight(double x, double y)
{
  const double r2 = (x - bossX) * (x - bossX) + (y - bossY) * (y - bossY);
  return boss * std::exp(-r2 / (2.0 * bossRadius * bossRadius));
}

} // namespace

Eigen::Isometry3d placement()
{
  Eigen::Isometry3d placed = Eigen::Isometry3d::Identity();
  placed.translation() = Eigen::Vector3d(-length / 2.0, -width / 2.0, 0.0);
  return placed;
}

Eigen::Vector3d surfacePoint(double x, double y)
{
  const double z = camber * std::sin(pi * x / length) +
                   wave * std::sin(waveNumber * y / width + 0.5) * (0.5 + x / length) +
                   twist * (x - length / 2.0) * (y - width / 2.0) + bossHeight(x, y);
  return placement() * Eigen::Vector3d(x, y, z);
}

Eigen::Vector3d surfaceNormal(double x, double y)
{
  const double dzdx = camber * pi / length * std::cos(pi * x / length) +
                      wave * std::sin(waveNumber * y / width + 0.5) / length +
                      twist * (y - width / 2.0) -
                      bossHeight(x, y) * (x - bossX) / (bossRadius * bossRadius);
  const double dzdy =
      wave * waveNumber / width * std::cos(waveNumber * y / width + 0.5) * (0.5 + x / length) +
      twist * (x - length / 2.0) - bossHeight(x, y) * (y - bossY) / (bossRadius * bossRadius);
  return placement().linear() * Eigen::Vector3d(-dzdx, -dzdy, 1.0).normalized();
}

double signedDistance(const Eigen::Vector3d& point)
{
  // Start below the point in the panel's frame, then step to the foot of the normal twice;
  // the surface bends little over a few millimetres.
  const Eigen::Isometry3d toPanel = placement().inverse();
  Eigen::Vector3d local = toPanel * point;
  double distance = 0.0;
  for (int step = 0; step < 3; ++step)
  {
    const Eigen::Vector3d foot = surfacePoint(local.x(), local.y());
    const Eigen::Vector3d normal = surfaceNormal(local.x(), local.y());
    distance = (point - foot).dot(normal);
    local = toPanel * (point - distance * normal);
  }
  return distance;
}

SurfaceMesh triangulate(int triangles)
{
  // cells = triangles / 2 = (columns - 1) * (rows - 1), with the cells' sides in the ratio of
  // the rectangle's.
  const double cells = std::max(1, triangles / 2);
  const int rows =
      std::max(2, static_cast<int>(std::lround(std::sqrt(cells * width / length))) + 1);
  const int columns = std::max(2, static_cast<int>(std::lround(cells / (rows - 1))) + 1);

  SurfaceMesh mesh;
  mesh.vertices.reserve(static_cast<std::size_t>(rows) * columns * 3);
  for (int j = 0; j < rows; ++j)
  {
    for (int i = 0; i < columns; ++i)
    {
      const Eigen::Vector3d p = surfacePoint(length * i / (columns - 1), width * j / (rows - 1));
      mesh.vertices.insert(
          mesh.vertices.end(),
          {static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())});
    }
  }

  mesh.faces.reserve(static_cast<std::size_t>(rows - 1) * (columns - 1) * 6);
  for (int j = 0; j + 1 < rows; ++j)
  {
    for (int i = 0; i + 1 < columns; ++i)
    {
      const int a = j * columns + i; // counter-clockwise seen from above: normals point up
      const int b = a + 1;
      const int c = a + columns;
      const int d = c + 1;
      mesh.faces.insert(mesh.faces.end(), {a, b, d, a, d, c});
    }
  }
  return mesh;
}

} // namespace workpiece
