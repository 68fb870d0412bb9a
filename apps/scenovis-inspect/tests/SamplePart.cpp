/*
 * Writes a cube as an OFF mesh and, from the same edge length, a shifted XYZ scan of five of its
 * faces with two deliberate errors.
 */
#include "SamplePart.h"

#include <cstdio>

using namespace samplePart;

bool writeCube(const QString& path)
{
  std::FILE* f = std::fopen(path.toLocal8Bit().constData(), "w");
  if (!f)
  {
    return false;
  }
  std::fprintf(f, "OFF\n8 12 0\n");
  for (int i = 0; i < 8; ++i)
  {
    // The bits of i pick the corner: bit 0 is x, bit 1 y, bit 2 z, so i = 5 gives (20, 0, 20). The
    // face table relies on this numbering.
    std::fprintf(f, "%g %g %g\n", (i & 1) * side, ((i >> 1) & 1) * side, ((i >> 2) & 1) * side);
  }
  const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                            {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (const auto& t : faces)
  {
    std::fprintf(f, "3 %d %d %d\n", t[0], t[1], t[2]);
  }
  return std::fclose(f) == 0;
}

std::pair<int, int> writeScan(const QString& path)
{
  std::FILE* f = std::fopen(path.toLocal8Bit().constData(), "w");
  if (!f)
  {
    return {0, 0};
  }
  int proudPoints = 0, pocketPoints = 0;
  // Subtracting the shift makes scan + shift the model: (10, 10, 20.15) is written as (9.5, 10.4,
  // 19.85).
  const auto put = [&](double x, double y, double z)
  { std::fprintf(f, "%.6f %.6f %.6f\n", x - shift[0], y - shift[1], z - shift[2]); };
  for (int a = 1; a < side; ++a)
  {
    for (int b = 1; b < side; ++b)
    {
      // Nine by nine grid steps, so each count comes to 81.
      const bool patch = a >= 6 && a <= 14 && b >= 6 && b <= 14;
      proudPoints += patch;
      pocketPoints += patch;
      put(a, b, side + (patch ? proud : 0)); // top
      put(a, patch ? pocket : 0, b);         // front, y = 0: inward is +y
      put(a, side, b);                       // back
      put(0, a, b);                          // left
      put(side, a, b);                       // right
    }
  }
  std::fclose(f);
  return {proudPoints, pocketPoints};
}
