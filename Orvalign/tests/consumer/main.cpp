// Registers a patch onto a copy moved by a known motion and checks what comes back.
#include <Orvalign/Orvalign.h>
#include <Orvalign/Registration.h>

#include <cmath>
#include <cstdio>
#include <vector>

// Builds a 15 by 15 curved patch and its rigidly moved copy, then runs pcTransformation on equal
// lists, again on unequal ones, and finally align on the unequal ones. The steps share src, tgt
// and expected, so their order matters; the first failed check prints its reason and returns 1.
int main()
{
  const float angle = 0.04f, c = std::cos(angle), s = std::sin(angle);
  const float tx = 0.05f, ty = -0.03f, tz = 0.02f;
  std::vector<std::vector<float>> src, tgt;
  for (int i = 0; i < 15; ++i)
    for (int j = 0; j < 15; ++j)
    {
      // The offsets make the grid uneven: i = 1, j = 2 gives x = 0.126 and y = 0.193 instead of
      // 0.1 and 0.2.
      const float x = i * 0.1f + 0.013f * (j % 3), y = j * 0.1f - 0.007f * (i % 4);
      const float z = 0.2f * std::sin(2.0f * x) + 0.15f * std::cos(3.0f * y);
      src.push_back({x, y, z});
      tgt.push_back({c * x - s * y + tx, s * x + c * y + ty, z + tz});
    }

  // Row-major 3x4: the rotation about z fills the left three columns, the translation elements 3,
  // 7 and 11.
  const float expected[12] = {c, -s, 0, tx, s, c, 0, ty, 0, 0, 1, tz};
  float out[12];
  if (!pcTransformation(src, tgt, out, 100))
  {
    std::puts("registration rejected valid input");
    return 1;
  }
  for (int i = 0; i < 12; ++i)
    if (std::abs(out[i] - expected[i]) > 1e-3f)
    {
      std::printf("element %d: %g, expected %g\n", i, out[i], expected[i]);
      return 1;
    }

  // Leaves 224 targets for 225 sources, which pcTransformation must refuse but align must accept.
  tgt.pop_back();
  if (pcTransformation(src, tgt, out, 100, 2))
  {
    std::puts("lists of unequal length were accepted");
    return 1;
  }
  // The installed header of align, on the lists of unequal length.
  const orvalign::Result result = orvalign::align(src, tgt);
  if (result.stop != orvalign::Stop::Converged && result.stop != orvalign::Stop::IterationLimit)
  {
    std::printf("align stopped with %s: %s\n", orvalign::stopName(result.stop),
                result.error.c_str());
    return 1;
  }
  // The same motion still holds, since dropping one target moved none of the others.
  for (int i = 0; i < 12; ++i)
    if (std::abs(result.transform[i] - expected[i]) > 1e-3f)
    {
      std::printf("align element %d: %g, expected %g\n", i, result.transform[i], expected[i]);
      return 1;
    }
  std::puts("consumer ok");
  return 0;
}
