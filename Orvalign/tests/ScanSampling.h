#pragma once

// Scans made from a model: points sampled uniformly over its triangles, with noise, outliers
// and a part left unseen, then moved off by a known pose; and the error of a recovered pose.
// Shared by the registration-onto-the-surface tests and its benchmark.

#include "MeshFixtures.h"

#include <Eigen/Geometry>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace orvalign::test
{

/// A closed cylinder of `segments` sides around the z axis, from z = 0 to `height`, with its
/// caps; outward and counter-clockwise like the other fixtures.
inline Mesh cylinder(float radius, float height, int segments)
{
  Mesh m{"cylinder", {0, 0, 0, 0, 0, height}, {}};
  for (int i = 0; i < segments; ++i)
  {
    const double a = 2 * M_PI * i / segments;
    const float x = float(radius * std::cos(a)), y = float(radius * std::sin(a));
    m.xyz.insert(m.xyz.end(), {x, y, 0, x, y, height});
  }
  auto bottom = [&](int i) { return std::uint32_t(2 + 2 * (i % segments)); };
  auto top = [&](int i) { return std::uint32_t(3 + 2 * (i % segments)); };
  for (int i = 0; i < segments; ++i)
  {
    m.triangles.insert(m.triangles.end(),
                       {bottom(i), bottom(i + 1), top(i + 1), bottom(i), top(i + 1), top(i), 0,
                        bottom(i + 1), bottom(i), 1, top(i), top(i + 1)});
  }
  return m;
}

/// A square frame, a box with a square hole through it: 4 x 4 quads of a torus turned by 45
/// degrees, ring radius 10, tube radius 4 (outer side about 19.6, hole about 8.7).
inline Mesh frame()
{
  Mesh m = torus(10, 4, 4, 4, M_PI / 4);
  m.name = "frame";
  return m;
}

/// The height of the freeform face over (x, y) in [0, 60] x [0, 40]: a slope, a wave and an
/// off-centre bump, between about 9 and 17; no symmetry, so the face alone holds every motion.
inline double freeformHeight(double x, double y)
{
  return 12 + 0.04 * x - 0.02 * y + 2.5 * std::sin(0.11 * x + 0.4) * std::cos(0.15 * y - 0.3) +
         3 * std::exp(-((x - 40) * (x - 40) + (y - 12) * (y - 12)) / 80);
}

/// A 60 x 40 block with a freeform top face (freeformHeight) on a 1 mm grid, flat bottom at
/// z = 0 and four walls: closed, outward and counter-clockwise. With `topOnly`, the top face's
/// triangles alone (the same vertices): what a scanner above the part sees.
inline Mesh freeformBlock(bool topOnly = false)
{
  constexpr int nx = 60, ny = 40;
  Mesh m{topOnly ? "freeform top" : "freeform block", {}, {}};
  for (int level = 0; level < 2; ++level)
  {
    for (int j = 0; j <= ny; ++j)
    {
      for (int i = 0; i <= nx; ++i)
      {
        m.xyz.insert(m.xyz.end(),
                     {float(i), float(j), level == 0 ? float(freeformHeight(i, j)) : 0.0f});
      }
    }
  }
  auto top = [](int i, int j) { return std::uint32_t(j * (nx + 1) + i); };
  auto bottom = [&](int i, int j) { return std::uint32_t((nx + 1) * (ny + 1)) + top(i, j); };
  auto quad = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    m.triangles.insert(m.triangles.end(), {a, b, c, a, c, d});
  };
  for (int j = 0; j < ny; ++j)
  {
    for (int i = 0; i < nx; ++i)
    {
      quad(top(i, j), top(i + 1, j), top(i + 1, j + 1), top(i, j + 1)); // facing +z
    }
  }
  if (topOnly)
  {
    return m;
  }
  for (int j = 0; j < ny; ++j)
  {
    for (int i = 0; i < nx; ++i)
    {
      quad(bottom(i, j), bottom(i, j + 1), bottom(i + 1, j + 1), bottom(i + 1, j)); // facing -z
    }
  }
  for (int i = 0; i < nx; ++i)
  {
    quad(bottom(i, 0), bottom(i + 1, 0), top(i + 1, 0), top(i, 0));     // facing -y
    quad(bottom(i + 1, ny), bottom(i, ny), top(i, ny), top(i + 1, ny)); // facing +y
  }
  for (int j = 0; j < ny; ++j)
  {
    quad(bottom(0, j + 1), bottom(0, j), top(0, j), top(0, j + 1));     // facing -x
    quad(bottom(nx, j), bottom(nx, j + 1), top(nx, j + 1), top(nx, j)); // facing +x
  }
  return m;
}

struct ScanRecipe
{
  std::size_t points = 5000;
  float noise = 0.01f;     ///< sigma of the Gaussian noise per coordinate
  double outliers = 0;     ///< fraction of points moved off by up to `outlierReach`
  float outlierReach = 2;  ///< along a random direction
  double seenFraction = 1; ///< keep the points whose x lies in the lowest fraction of the box
  unsigned seed = 1;
};

/// Points on `m`, area-weighted, in model coordinates.
inline std::vector<float> sampleSurface(const Mesh& m, const ScanRecipe& recipe)
{
  std::mt19937 rng(recipe.seed);
  std::vector<double> cumulative;
  double total = 0;
  for (std::size_t t = 0; t < m.triangleCount(); ++t)
  {
    const std::uint32_t* i = &m.triangles[3 * t];
    const Eigen::Vector3d a(m.vertex(i[0]).data()), b(m.vertex(i[1]).data()),
        c(m.vertex(i[2]).data());
    total += 0.5 * (b - a).cross(c - a).norm();
    cumulative.push_back(total);
  }
  double xLo = 1e300, xHi = -1e300;
  for (std::size_t v = 0; v < m.vertexCount(); ++v)
  {
    xLo = std::min<double>(xLo, m.xyz[3 * v]);
    xHi = std::max<double>(xHi, m.xyz[3 * v]);
  }
  const double xCut = xLo + recipe.seenFraction * (xHi - xLo);
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> gauss(0, 1);
  std::vector<float> out;
  while (out.size() < 3 * recipe.points)
  {
    const auto t =
        std::size_t(std::lower_bound(cumulative.begin(), cumulative.end(), unit(rng) * total) -
                    cumulative.begin());
    const std::uint32_t* i = &m.triangles[3 * std::min(t, m.triangleCount() - 1)];
    const Eigen::Vector3d a(m.vertex(i[0]).data()), b(m.vertex(i[1]).data()),
        c(m.vertex(i[2]).data());
    double u = unit(rng), w = unit(rng);
    if (u + w > 1)
    {
      u = 1 - u;
      w = 1 - w;
    }
    Eigen::Vector3d p = a + u * (b - a) + w * (c - a);
    if (p.x() > xCut)
    {
      continue;
    }
    p += recipe.noise * Eigen::Vector3d(gauss(rng), gauss(rng), gauss(rng));
    if (unit(rng) < recipe.outliers)
    {
      p += recipe.outlierReach * unit(rng) *
           Eigen::Vector3d(gauss(rng), gauss(rng), gauss(rng)).normalized();
    }
    out.insert(out.end(), {float(p.x()), float(p.y()), float(p.z())});
  }
  return out;
}

/// `xyz` moved by the inverse of `truth`: a scan whose registration onto the model is `truth`.
inline std::vector<float> movedOff(const std::vector<float>& xyz, const Eigen::Isometry3d& truth)
{
  const Eigen::Isometry3d inverse = truth.inverse();
  std::vector<float> out(xyz.size());
  for (std::size_t i = 0; i < xyz.size(); i += 3)
  {
    const Eigen::Vector3d p = inverse * Eigen::Vector3d(xyz[i], xyz[i + 1], xyz[i + 2]);
    out[i] = float(p.x());
    out[i + 1] = float(p.y());
    out[i + 2] = float(p.z());
  }
  return out;
}

inline Eigen::Isometry3d poseFromRows(const std::array<float, 12>& rows)
{
  Eigen::Isometry3d m = Eigen::Isometry3d::Identity();
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      m.matrix()(r, c) = rows[4 * r + c];
    }
  }
  return m;
}

struct PoseError
{
  double translation; ///< at the scan's centroid, in the model's units
  double degrees;     ///< of the rotation between the two
};

/// How far `estimate` is from `truth`: the rotation between them, and the distance between where
/// they put the scan's centroid.
inline PoseError poseError(const std::array<float, 12>& estimate, const Eigen::Isometry3d& truth,
                           const std::vector<float>& scan)
{
  Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
  for (std::size_t i = 0; i < scan.size(); i += 3)
  {
    centroid += Eigen::Vector3d(scan[i], scan[i + 1], scan[i + 2]);
  }
  centroid /= double(scan.size() / 3);
  const Eigen::Isometry3d e = poseFromRows(estimate);
  const Eigen::AngleAxisd between(e.rotation() * truth.rotation().transpose());
  return {(e * centroid - truth * centroid).norm(), between.angle() * 180 / M_PI};
}

inline Eigen::Isometry3d knownPose(double degrees, Eigen::Vector3d axis, Eigen::Vector3d t)
{
  Eigen::Isometry3d m = Eigen::Isometry3d::Identity();
  m.rotate(Eigen::AngleAxisd(degrees * M_PI / 180, axis.normalized()));
  m.pretranslate(t);
  return m;
}

} // namespace orvalign::test
