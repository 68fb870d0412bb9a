#pragma once

// Meshes and references for the deviation tests: generated closed meshes, small test-only
// readers for the installed sample models, and the brute-force references the surface must
// match: an O(n) closest-point scan and the generalised winding number.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace orvalign::test
{

struct Mesh
{
  std::string name;
  std::vector<float> xyz;
  std::vector<std::uint32_t> triangles;

  std::size_t vertexCount() const { return xyz.size() / 3; }
  std::size_t triangleCount() const { return triangles.size() / 3; }
  std::array<double, 3> vertex(std::uint32_t v) const
  {
    return {xyz[3 * v], xyz[3 * v + 1], xyz[3 * v + 2]};
  }
  double size() const
  {
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (std::size_t i = 0; i < xyz.size(); ++i)
    {
      lo[i % 3] = std::min<double>(lo[i % 3], xyz[i]);
      hi[i % 3] = std::max<double>(hi[i % 3], xyz[i]);
    }
    return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                     (hi[2] - lo[2]) * (hi[2] - lo[2]));
  }
};

/// The axis-aligned box [lo, hi], two outward counter-clockwise triangles per face.
inline Mesh box(std::array<float, 3> lo, std::array<float, 3> hi)
{
  Mesh m{"box", {}, {}};
  for (int i = 0; i < 8; ++i)
  {
    m.xyz.insert(m.xyz.end(),
                 {i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
  }
  // Each face as a quad (a, b, c, d) counter-clockwise from outside.
  const std::uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                     {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads)
  {
    m.triangles.insert(m.triangles.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
  }
  return m;
}

/// A torus of `around` x `across` quads: radius R of the ring, r of the tube, the tube's
/// cross-section turned by `phase`. With 4 x 4 and a phase of pi / 4 it is a square frame:
/// a box with a square hole through it.
inline Mesh torus(double R, double r, int around, int across, double phase = 0)
{
  Mesh m{"torus", {}, {}};
  for (int i = 0; i < around; ++i)
  {
    const double u = 2 * M_PI * i / around + phase;
    for (int j = 0; j < across; ++j)
    {
      const double v = 2 * M_PI * j / across + phase;
      m.xyz.insert(m.xyz.end(),
                   {float((R + r * std::cos(v)) * std::cos(u)),
                    float((R + r * std::cos(v)) * std::sin(u)), float(r * std::sin(v))});
    }
  }
  auto at = [&](int i, int j) { return std::uint32_t((i % around) * across + j % across); };
  for (int i = 0; i < around; ++i)
  {
    for (int j = 0; j < across; ++j)
    {
      m.triangles.insert(m.triangles.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j),
                                             at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return m;
}

/// A latitude-longitude sphere with a vertex at each pole.
inline Mesh sphere(double radius, int rings, int segments)
{
  Mesh m{"sphere", {0, 0, float(-radius)}, {}};
  for (int i = 1; i < rings; ++i)
  {
    const double theta = M_PI * i / rings - M_PI / 2;
    for (int j = 0; j < segments; ++j)
    {
      const double phi = 2 * M_PI * j / segments;
      m.xyz.insert(m.xyz.end(), {float(radius * std::cos(theta) * std::cos(phi)),
                                 float(radius * std::cos(theta) * std::sin(phi)),
                                 float(radius * std::sin(theta))});
    }
  }
  m.xyz.insert(m.xyz.end(), {0, 0, float(radius)});
  const auto top = std::uint32_t(m.vertexCount() - 1);
  auto at = [&](int ring, int j)
  { return std::uint32_t(1 + (ring - 1) * segments + j % segments); };
  for (int j = 0; j < segments; ++j)
  {
    m.triangles.insert(m.triangles.end(), {0, at(1, j + 1), at(1, j)});
    m.triangles.insert(m.triangles.end(), {top, at(rings - 1, j), at(rings - 1, j + 1)});
    for (int i = 1; i + 1 < rings; ++i)
    {
      m.triangles.insert(m.triangles.end(), {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i, j),
                                             at(i + 1, j + 1), at(i + 1, j)});
    }
  }
  return m;
}

/// `count` random triangles in the unit cube, of random sizes and shapes: no topology at all.
inline Mesh randomSoup(std::size_t count, unsigned seed)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0, 1), spread(-0.2f, 0.2f);
  Mesh m{"soup", {}, {}};
  for (std::size_t t = 0; t < count; ++t)
  {
    const float cx = unit(rng), cy = unit(rng), cz = unit(rng);
    for (int k = 0; k < 3; ++k)
    {
      m.xyz.insert(m.xyz.end(), {cx + spread(rng), cy + spread(rng), cz + spread(rng)});
      m.triangles.push_back(std::uint32_t(3 * t + k));
    }
  }
  return m;
}

/// Welds vertices of equal coordinates: an STL's triangles carry their own copies.
inline Mesh welded(const std::vector<std::array<float, 3>>& corners, std::string name)
{
  Mesh m{std::move(name), {}, {}};
  std::map<std::array<float, 3>, std::uint32_t> index;
  for (const auto& c : corners)
  {
    const auto [it, fresh] = index.emplace(c, std::uint32_t(index.size()));
    if (fresh)
    {
      m.xyz.insert(m.xyz.end(), c.begin(), c.end());
    }
    m.triangles.push_back(it->second);
  }
  return m;
}

/// A binary or ASCII STL, welded; empty when the file is missing.
inline Mesh readStl(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::array<float, 3>> corners;
  std::uint32_t count = 0;
  if (bytes.size() >= 84)
  {
    std::memcpy(&count, bytes.data() + 80, 4);
  }
  if (bytes.size() >= 84 && bytes.size() == 84 + 50 * std::size_t(count))
  {
    for (std::uint32_t t = 0; t < count; ++t)
    {
      for (int k = 0; k < 3; ++k)
      {
        std::array<float, 3> c;
        std::memcpy(c.data(), bytes.data() + 84 + 50 * t + 12 + 12 * k, 12);
        corners.push_back(c);
      }
    }
  }
  else
  {
    std::istringstream text(bytes);
    for (std::string word; text >> word;)
    {
      if (word == "vertex")
      {
        std::array<float, 3> c;
        text >> c[0] >> c[1] >> c[2];
        corners.push_back(c);
      }
    }
  }
  return welded(corners, path);
}

/// An OFF file's polygons as fans of triangles; empty when the file is missing.
inline Mesh readOff(const std::string& path)
{
  std::ifstream in(path);
  Mesh m{path, {}, {}};
  std::string magic;
  std::size_t vertices = 0, faces = 0, edges = 0;
  if (!(in >> magic >> vertices >> faces >> edges) || magic != "OFF")
  {
    return m;
  }
  m.xyz.resize(3 * vertices);
  for (float& c : m.xyz)
  {
    in >> c;
  }
  for (std::size_t f = 0; f < faces; ++f)
  {
    std::size_t n = 0;
    in >> n;
    std::vector<std::uint32_t> ids(n);
    for (auto& id : ids)
    {
      in >> id;
    }
    for (std::size_t k = 2; k < n; ++k)
    {
      m.triangles.insert(m.triangles.end(), {ids[0], ids[k - 1], ids[k]});
    }
  }
  return in ? m : Mesh{path, {}, {}};
}

/// The brute-force closest point to q on one triangle, written independently of the library's:
/// the projection onto the plane when it falls inside, else the best of the three segments.
inline std::array<double, 3> closestOnTriangleReference(const std::array<double, 3>& q,
                                                        const std::array<double, 3>& a,
                                                        const std::array<double, 3>& b,
                                                        const std::array<double, 3>& c)
{
  auto sub = [](auto u, auto v) {
    return std::array<double, 3>{u[0] - v[0], u[1] - v[1], u[2] - v[2]};
  };
  auto dotp = [](auto u, auto v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  auto crossp = [](auto u, auto v)
  {
    return std::array<double, 3>{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                 u[0] * v[1] - u[1] * v[0]};
  };
  const auto n = crossp(sub(b, a), sub(c, a));
  const double nn = dotp(n, n);
  const double h = dotp(sub(q, a), n) / nn;
  const std::array<double, 3> proj = {q[0] - h * n[0], q[1] - h * n[1], q[2] - h * n[2]};
  if (dotp(crossp(sub(b, a), sub(proj, a)), n) >= 0 &&
      dotp(crossp(sub(c, b), sub(proj, b)), n) >= 0 &&
      dotp(crossp(sub(a, c), sub(proj, c)), n) >= 0)
  {
    return proj;
  }
  std::array<double, 3> best{};
  double best2 = std::numeric_limits<double>::infinity();
  const std::array<double, 3> ends[3][2] = {{a, b}, {b, c}, {c, a}};
  for (const auto& e : ends)
  {
    const auto d = sub(e[1], e[0]);
    const double t = std::clamp(dotp(sub(q, e[0]), d) / dotp(d, d), 0.0, 1.0);
    const std::array<double, 3> p = {e[0][0] + t * d[0], e[0][1] + t * d[1], e[0][2] + t * d[2]};
    const auto qp = sub(q, p);
    if (dotp(qp, qp) < best2)
    {
      best2 = dotp(qp, qp);
      best = p;
    }
  }
  return best;
}

inline double distanceBetween(const std::array<double, 3>& u, const std::array<double, 3>& v)
{
  return std::sqrt((u[0] - v[0]) * (u[0] - v[0]) + (u[1] - v[1]) * (u[1] - v[1]) +
                   (u[2] - v[2]) * (u[2] - v[2]));
}

/// The O(n) scan: the unsigned distance from q to the closest of the mesh's triangles.
inline double bruteForceDistance(const Mesh& m, const std::array<double, 3>& q)
{
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t t = 0; t < m.triangleCount(); ++t)
  {
    const auto* idx = &m.triangles[3 * t];
    const auto p =
        closestOnTriangleReference(q, m.vertex(idx[0]), m.vertex(idx[1]), m.vertex(idx[2]));
    best = std::min(best, distanceBetween(q, p));
  }
  return best;
}

/// The generalised winding number of the mesh about q: the triangles' signed solid angles
/// (van Oosterom and Strackee) over 4 pi. About 1 inside a closed outward mesh, 0 outside.
inline double windingNumber(const Mesh& m, const std::array<double, 3>& q)
{
  double total = 0;
  for (std::size_t t = 0; t < m.triangleCount(); ++t)
  {
    std::array<double, 3> r[3];
    double len[3];
    for (int k = 0; k < 3; ++k)
    {
      const auto v = m.vertex(m.triangles[3 * t + k]);
      r[k] = {v[0] - q[0], v[1] - q[1], v[2] - q[2]};
      len[k] = std::sqrt(r[k][0] * r[k][0] + r[k][1] * r[k][1] + r[k][2] * r[k][2]);
    }
    auto dotp = [](auto u, auto v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                       r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                       r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    const double den = len[0] * len[1] * len[2] + dotp(r[0], r[1]) * len[2] +
                       dotp(r[1], r[2]) * len[0] + dotp(r[2], r[0]) * len[1];
    total += 2 * std::atan2(det, den);
  }
  return total / (4 * M_PI);
}

} // namespace orvalign::test
