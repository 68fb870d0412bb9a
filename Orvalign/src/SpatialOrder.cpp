/*
 * Sorts points along a Morton curve by giving each a 30-bit key and radix sorting the keys. Each
 * coordinate becomes a ten-bit cell number, whose bits are spread apart and interleaved with those
 * of the other two axes. The sort carries the point offsets along with the keys, swapping between
 * two pairs of buffers.
 */
#include "SpatialOrder.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvalign
{
namespace
{

constexpr int bitsPerAxis = 10;
constexpr int digitBits = 10;
constexpr std::uint32_t digitMask = (1u << digitBits) - 1;

/// x's low ten bits spread to every third bit.
std::uint32_t spread(std::uint32_t x)
{
  x &= 0x3ff;
  // Each step halves the groups of bits and moves them apart, until two empty bits follow each
  // one: 5 (binary 101) becomes 65 (binary 1000001).
  x = (x | (x << 16)) & 0x030000ff;
  x = (x | (x << 8)) & 0x0300f00f;
  x = (x | (x << 4)) & 0x030c30c3;
  x = (x | (x << 2)) & 0x09249249;
  return x;
}

std::uint32_t cellOf(float v, float lo, float scale)
{
  const float c = (v - lo) * scale;
  // Written so that NaN takes cell 0.
  if (!(c > 0))
  {
    return 0;
  }
  // A point at hi scales to 1024, one past the last cell, so it is clamped to 1023. Comparing as
  // float avoids converting a value too large for the integer.
  return c >= float(1 << bitsPerAxis) - 1 ? (1u << bitsPerAxis) - 1 : std::uint32_t(c);
}

} // namespace

void spatialOrder(const float* xyz, std::size_t first, std::size_t count, const float lo[3],
                  const float hi[3], std::vector<std::uint32_t>& order)
{
  std::array<float, 3> scale{};
  for (int a = 0; a < 3; ++a)
  {
    const float extent = hi[a] - lo[a];
    // A flat axis gets scale 0, which puts its finite points in cell 0 instead of dividing by
    // zero.
    scale[a] = extent > 0 ? float(1 << bitsPerAxis) / extent : 0.0f;
  }
  std::vector<std::uint32_t> keys(count), otherKeys(count);
  order.resize(count);
  std::vector<std::uint32_t> otherOrder(count);
  for (std::size_t i = 0; i < count; ++i)
  {
    const float* p = xyz + 3 * (first + i);
    keys[i] = spread(cellOf(p[0], lo[0], scale[0])) | spread(cellOf(p[1], lo[1], scale[1])) << 1 |
              spread(cellOf(p[2], lo[2], scale[2])) << 2;
    order[i] = static_cast<std::uint32_t>(i);
  }
  // A stable radix sort of the 30-bit keys in three passes of ten bits.
  std::vector<std::uint32_t> counts(std::size_t(digitMask) + 2);
  for (int shift = 0; shift < 3 * bitsPerAxis; shift += digitBits)
  {
    std::fill(counts.begin(), counts.end(), 0u);
    for (std::size_t i = 0; i < count; ++i)
    {
      // Counting one place up makes the running sums the start slots: digits 2, 0, 2 give digit 0
      // slot 0 and digit 2 slot 1.
      ++counts[((keys[i] >> shift) & digitMask) + 1];
    }
    for (std::size_t d = 1; d < counts.size(); ++d)
    {
      counts[d] += counts[d - 1];
    }
    // Going forward keeps equal digits in their present order, on which the later passes rely to
    // preserve the earlier ones.
    for (std::size_t i = 0; i < count; ++i)
    {
      const std::uint32_t slot = counts[(keys[i] >> shift) & digitMask]++;
      otherKeys[slot] = keys[i];
      otherOrder[slot] = order[i];
    }
    keys.swap(otherKeys);
    order.swap(otherOrder);
  }
}

} // namespace orvalign
