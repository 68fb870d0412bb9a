#pragma once

// STL files made for tests and benchmarks: binary and ASCII writers, meshes that exercise the
// point merge, and a file whose corners were chosen to flood a fixed hash table.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace partfile::test
{

struct Triangle
{
  float corners[9];
};

inline std::string binaryStl(const std::vector<Triangle>& triangles, const std::string& header,
                             std::uint32_t announced)
{
  std::string bytes = header;
  bytes.resize(80, '\0');
  bytes.append(reinterpret_cast<const char*>(&announced), 4);
  for (const Triangle& t : triangles)
  {
    const float normal[3] = {0, 0, 1};
    bytes.append(reinterpret_cast<const char*>(normal), sizeof normal);
    bytes.append(reinterpret_cast<const char*>(t.corners), sizeof t.corners);
    bytes.append("\x07\x00", 2);
  }
  return bytes;
}

inline std::string binaryStl(const std::vector<Triangle>& triangles)
{
  return binaryStl(triangles, "generated", std::uint32_t(triangles.size()));
}

inline std::string asciiStl(const std::vector<Triangle>& triangles)
{
  std::string text = "solid generated\n";
  char number[48];
  for (const Triangle& t : triangles)
  {
    text += "  facet normal 0 0 1\n    outer loop\n";
    for (int k = 0; k < 3; ++k)
    {
      text += "      vertex ";
      for (int c = 0; c < 3; ++c)
      {
        const auto r = std::to_chars(number, number + sizeof number, t.corners[3 * k + c]);
        text.append(number, r.ptr);
        text += c < 2 ? " " : "\n";
      }
    }
    text += "    endloop\n  endfacet\n";
  }
  return text + "endsolid generated\n";
}

/// Every case the merging must get right: corners that repeat across triangles, -0 beside 0,
/// NaN (never merged), infinities, degenerate triangles whose points stay, and values that
/// differ in the last bit.
inline std::vector<Triangle> awkwardMesh(unsigned seed, int count)
{
  std::mt19937 random(seed);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float special[] = {0.0f,   -0.0f, nan, inf, -inf, 1.0f, std::nextafter(1.0f, 2.0f),
                           1e-42f, -1e38f};
  std::vector<Triangle> triangles(static_cast<std::size_t>(count));
  for (Triangle& t : triangles)
  {
    for (float& c : t.corners)
    {
      const unsigned r = random() % 100;
      c = r < 10 ? special[random() % 9] : float(random() % 5) * 0.5f;
    }
    if (random() % 10 == 0)
    {
      std::memcpy(t.corners + 3, t.corners, 3 * sizeof(float)); // degenerate
    }
  }
  return triangles;
}

/// A fine mesh of shared corners: a wavy grid, each square as two triangles.
inline std::vector<Triangle> wavyGrid(int n)
{
  auto at = [n](int i, int j, float* out)
  {
    const float x = float(i) / float(n - 1) * 100.0f, y = float(j) / float(n - 1) * 100.0f;
    out[0] = x;
    out[1] = y;
    out[2] = 3.0f * std::sin(x / 7.0f) * std::cos(y / 9.0f);
  };
  std::vector<Triangle> triangles;
  for (int j = 0; j + 1 < n; ++j)
  {
    for (int i = 0; i + 1 < n; ++i)
    {
      Triangle a, b;
      at(i, j, a.corners);
      at(i + 1, j, a.corners + 3);
      at(i + 1, j + 1, a.corners + 6);
      at(i, j, b.corners);
      at(i + 1, j + 1, b.corners + 3);
      at(i, j + 1, b.corners + 6);
      triangles.push_back(a);
      triangles.push_back(b);
    }
  }
  return triangles;
}

/// `count` triangles of distinct corners that all share the low 20 bits of the fixed hash
/// h = m(x | y << 32), h ^= (z + (h >> 32)) * c, h ^ (h >> 29) (the reader's hash before it was
/// keyed), so that in any table of up to 2^20 slots they land in one slot and linear probing
/// turns quadratic. Within a group of 2^15 corners, y differs in its top 15 bits only, which
/// leaves the low 49 bits of the product alone, and z cancels the change of its top half; the
/// groups' first corners are searched for the same low bits.
inline std::vector<Triangle> floodingTriangles(std::size_t count)
{
  constexpr std::uint64_t m = 0x9E3779B97F4A7C15ull, c = 0xC2B2AE3D27D4EB4Full;
  auto usable = [](std::uint32_t b)
  {
    const bool nan = (b & 0x7f800000u) == 0x7f800000u && (b & 0x007fffffu) != 0;
    return !nan && b != 0x80000000u && b != 0;
  };
  auto hash = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z)
  {
    std::uint64_t h = (std::uint64_t(x) | std::uint64_t(y) << 32) * m;
    h ^= (std::uint64_t(z) + (h >> 32)) * c;
    return h ^ (h >> 29);
  };
  constexpr std::uint64_t low = (std::uint64_t(1) << 20) - 1;
  const std::uint32_t yLow = 0x0000abcdu;
  std::vector<float> corners;
  std::uint64_t target = 0;
  for (std::uint32_t x = 0x3f800001u; corners.size() < 9 * count; ++x)
  {
    // z for y's group member j: what makes z + (h >> 32) the same for the whole group.
    auto zFor = [&](std::uint32_t y)
    {
      const std::uint64_t h = (std::uint64_t(x) | std::uint64_t(y) << 32) * m;
      return std::uint32_t(0xffffffffu - (h >> 32));
    };
    const std::uint64_t first = hash(x, yLow, zFor(yLow)) & low;
    if (corners.empty())
    {
      target = first;
    }
    else if (first != target || !usable(x))
    {
      continue;
    }
    for (std::uint32_t j = 0; j < (1u << 15) && corners.size() < 9 * count; ++j)
    {
      const std::uint32_t y = yLow | (j << 17), z = zFor(y);
      if (!usable(y) || !usable(z))
      {
        continue;
      }
      for (const std::uint32_t b : {x, y, z})
      {
        float v;
        std::memcpy(&v, &b, sizeof v);
        corners.push_back(v);
      }
    }
  }
  std::vector<Triangle> triangles(count);
  std::memcpy(triangles.data(), corners.data(), 9 * count * sizeof(float));
  return triangles;
}

} // namespace partfile::test
