#pragma once

// The tests' part and scan: a 20 mm cube and a partial scan of it with two machining errors, a
// patch on the top face standing proud and a pocket on the front face cut too deep, displaced by
// a known shift. Small enough to align in a second, large enough for the errors to stand out.

#include <QString>

#include <array>
#include <utility>

namespace samplePart
{
constexpr double side = 20;                            ///< mm, the cube's edge
constexpr std::array<double, 3> shift{0.5, -0.4, 0.3}; ///< model = scan + shift
constexpr double proud = 0.15;                         ///< the top face's patch stands out by this
constexpr double pocket = 0.3;                         ///< the front face's patch is this deep
} // namespace samplePart

/// Writes the cube as OFF with outward-facing triangles; false when the file cannot be written.
bool writeCube(const QString& path);

/// Writes the scan as XYZ: the five faces but the bottom at 1 mm spacing, each face's points
/// strictly inside it. Returns the point counts of the proud patch and of the pocket.
std::pair<int, int> writeScan(const QString& path);
