#pragma once

// Parts for the coarse-alignment tests and benchmark, sampled uniformly over their surfaces: a
// machined block with planes, a step and two holes of different sizes; a flange whose four bolt
// holes make it four-fold symmetric (and symmetric top to bottom), or, with a flat on its rim
// and a counterbore on one face, almost so; and a free-form solid with a lobe, an organic shape
// like a scanned figurine. Sizes are in millimetres.

#include <Eigen/Geometry>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace orvalign::test
{

using Samples = std::vector<Eigen::Vector3d>;
using Random = std::mt19937_64;

/// A surface piece: its area and a sampler of uniform points on it (rejection inside).
struct Face
{
  double area;
  std::function<Eigen::Vector3d(Random&)> sample;
};

inline double uniform(Random& r, double lo, double hi)
{
  return std::uniform_real_distribution<double>(lo, hi)(r);
}

inline Samples sampleFaces(const std::vector<Face>& faces, std::size_t count, Random& random)
{
  std::vector<double> areas;
  for (const Face& f : faces)
  {
    areas.push_back(f.area);
  }
  std::discrete_distribution<std::size_t> pick(areas.begin(), areas.end());
  Samples out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
  {
    out.push_back(faces[pick(random)].sample(random));
  }
  return out;
}

struct Hole
{
  double x, y, radius;
  bool contains(double u, double v) const
  {
    return (u - x) * (u - x) + (v - y) * (v - y) < radius * radius;
  }
};

/// A rectangle in the plane z = `z` (or x = / y = by `axis`) with holes removed.
inline Face rectangle(int axis, double level, double a0, double a1, double b0, double b1,
                      std::vector<Hole> holes = {})
{
  double area = (a1 - a0) * (b1 - b0);
  for (const Hole& h : holes)
  {
    area -= M_PI * h.radius * h.radius;
  }
  return {area, [=](Random& r)
          {
            for (;;)
            {
              const double a = uniform(r, a0, a1), b = uniform(r, b0, b1);
              bool inHole = false;
              for (const Hole& h : holes)
              {
                inHole = inHole || h.contains(a, b);
              }
              if (inHole)
              {
                continue;
              }
              if (axis == 2)
              {
                return Eigen::Vector3d(a, b, level);
              }
              if (axis == 0)
              {
                return Eigen::Vector3d(level, a, b);
              }
              return Eigen::Vector3d(a, level, b);
            }
          }};
}

/// The wall of a vertical cylinder of `radius` about (x, y) from z0 to z1, angles where `keep`.
inline Face cylinderWall(double x, double y, double radius, double z0, double z1,
                         std::function<bool(const Eigen::Vector3d&)> keep = {},
                         double keptFraction = 1)
{
  return {2 * M_PI * radius * (z1 - z0) * keptFraction, [=](Random& r)
          {
            for (;;)
            {
              const double a = uniform(r, 0, 2 * M_PI);
              const Eigen::Vector3d p(x + radius * std::cos(a), y + radius * std::sin(a),
                                      uniform(r, z0, z1));
              if (!keep || keep(p))
              {
                return p;
              }
            }
          }};
}

/// A 100 x 70 x 30 block: a step down to 18 for x > 20, through holes of radius 8 and 5.
inline Samples machinedBlock(std::size_t count, Random& random)
{
  const std::vector<Hole> holes = {{-25, 10, 8}, {-5, -15, 5}};
  const std::vector<Face> faces = {
      rectangle(2, 0, -50, 50, -35, 35, holes), rectangle(2, 30, -50, 20, -35, 35, holes),
      rectangle(2, 18, 20, 50, -35, 35),        rectangle(0, 20, -35, 35, 18, 30),
      rectangle(0, -50, -35, 35, 0, 30),        rectangle(0, 50, -35, 35, 0, 18),
      rectangle(1, -35, -50, 20, 0, 30),        rectangle(1, 35, -50, 20, 0, 30),
      rectangle(1, -35, 20, 50, 0, 18),         rectangle(1, 35, 20, 50, 0, 18),
      cylinderWall(-25, 10, 8, 0, 30),          cylinderWall(-5, -15, 5, 0, 30),
  };
  return sampleFaces(faces, count, random);
}

/// An annulus in the plane z = `z` between radii r0 and r1, without `holes`, where `keep`.
inline Face annulus(double z, double r0, double r1, std::vector<Hole> holes,
                    std::function<bool(const Eigen::Vector3d&)> keep = {}, double keptArea = -1)
{
  double area = M_PI * (r1 * r1 - r0 * r0);
  for (const Hole& h : holes)
  {
    area -= M_PI * h.radius * h.radius;
  }
  return {keptArea > 0 ? keptArea : area, [=](Random& r)
          {
            for (;;)
            {
              const Eigen::Vector3d p(uniform(r, -r1, r1), uniform(r, -r1, r1), z);
              const double d = p.head<2>().norm();
              bool inHole = d < r0 || d > r1;
              for (const Hole& h : holes)
              {
                inHole = inHole || h.contains(p.x(), p.y());
              }
              if (!inHole && (!keep || keep(p)))
              {
                return p;
              }
            }
          }};
}

/// A flange of radius 50 and thickness 15 centred on the origin, with a bore of radius 15 and
/// four bolt holes of radius 5 on a circle of 32. `keyed`: a flat at x = 38 and the bore
/// counterbored to radius 22 down to z = 0 from the top, which leave no rigid symmetry.
inline Samples flange(std::size_t count, Random& random, bool keyed)
{
  constexpr double radius = 50, half = 7.5, bore = 15, counterbore = 22, flat = 38;
  std::vector<Hole> holes;
  for (int k = 0; k < 4; ++k)
  {
    const double a = M_PI / 4 + k * M_PI / 2;
    holes.push_back({32 * std::cos(a), 32 * std::sin(a), 5});
  }
  auto beforeFlat = [=](const Eigen::Vector3d& p) { return !keyed || p.x() < flat; };
  // Areas of the cut pieces, for the weights: the circular segment beyond the flat.
  const double halfAngle = std::acos(flat / radius);
  const double segment = radius * radius * (halfAngle - std::sin(halfAngle) * std::cos(halfAngle));
  const double ring = M_PI * (radius * radius - bore * bore) - 4 * M_PI * 25;
  std::vector<Face> faces;
  if (keyed)
  {
    const double topRing = M_PI * (radius * radius - counterbore * counterbore) - 4 * M_PI * 25;
    faces.push_back(annulus(half, counterbore, radius, holes, beforeFlat, topRing - segment));
    faces.push_back(annulus(-half, bore, radius, holes, beforeFlat, ring - segment));
    faces.push_back(annulus(0, bore, counterbore, {}));
    faces.push_back(cylinderWall(0, 0, counterbore, 0, half));
    faces.push_back(cylinderWall(0, 0, bore, -half, 0));
    faces.push_back(cylinderWall(0, 0, radius, -half, half, beforeFlat, 1 - halfAngle / M_PI));
    const double chord = radius * std::sin(halfAngle);
    faces.push_back(rectangle(0, flat, -chord, chord, -half, half));
  }
  else
  {
    faces.push_back(annulus(half, bore, radius, holes));
    faces.push_back(annulus(-half, bore, radius, holes));
    faces.push_back(cylinderWall(0, 0, bore, -half, half));
    faces.push_back(cylinderWall(0, 0, radius, -half, half));
  }
  for (const Hole& h : holes)
  {
    faces.push_back(cylinderWall(h.x, h.y, h.radius, -half, half));
  }
  return sampleFaces(faces, count, random);
}

/// The rigid symmetries of the plain flange: turns by multiples of 90 degrees about z, each
/// with and without the half turn about x that swaps the faces.
inline std::vector<Eigen::Isometry3d> flangeSymmetries()
{
  std::vector<Eigen::Isometry3d> out;
  for (int flip = 0; flip < 2; ++flip)
  {
    for (int k = 0; k < 4; ++k)
    {
      Eigen::Isometry3d s = Eigen::Isometry3d::Identity();
      s.rotate(Eigen::AngleAxisd(k * M_PI / 2, Eigen::Vector3d::UnitZ()));
      s.rotate(Eigen::AngleAxisd(flip * M_PI, Eigen::Vector3d::UnitX()));
      out.push_back(s);
    }
  }
  return out;
}

/// A star-shaped solid about 90 mm across: a radius that varies smoothly with direction, with
/// a lobe on one side; no symmetry. Sampled by direction, then thinned by the area element so
/// that the density on the surface is uniform.
inline Samples freeform(std::size_t count, Random& random)
{
  auto radius = [](const Eigen::Vector3d& u)
  {
    const Eigen::Vector3d lobe = Eigen::Vector3d(0.6, 0.5, 0.62).normalized();
    return 40 * (1 + 0.18 * u.x() * u.y() + 0.12 * std::sin(3 * u.x() + 1) +
                 0.1 * std::cos(2 * u.y() + 3 * u.z()) +
                 0.25 * std::exp(-(u - lobe).squaredNorm() / 0.08));
  };
  std::normal_distribution<double> gauss(0, 1);
  Samples out;
  out.reserve(count);
  while (out.size() < count)
  {
    const Eigen::Vector3d u =
        Eigen::Vector3d(gauss(random), gauss(random), gauss(random)).normalized();
    // The area element of r(u) u: r^2 / cos(angle between u and the normal); estimated by
    // finite differences, accepted in proportion.
    Eigen::Vector3d a = u.unitOrthogonal(), b = u.cross(a);
    constexpr double h = 1e-3;
    const Eigen::Vector3d p = radius(u) * u;
    const Eigen::Vector3d pa = radius((u + h * a).normalized()) * (u + h * a).normalized();
    const Eigen::Vector3d pb = radius((u + h * b).normalized()) * (u + h * b).normalized();
    const double element = (pa - p).cross(pb - p).norm() / (h * h);
    if (uniform(random, 0, 4 * 60.0 * 60.0) < element)
    {
      out.push_back(p);
    }
  }
  return out;
}

} // namespace orvalign::test
