#pragma once

// Result::matrix of the float registration: its twelve floats widened, with the homogeneous row.

#include <array>

namespace orvalign
{

/// The 4 x 4 row-major matrix of a row-major [R | t] of twelve values, last row 0 0 0 1.
template <typename Real> std::array<double, 16> homogeneousMatrix(const std::array<Real, 12>& rows)
{
  std::array<double, 16> m = {};
  for (int i = 0; i < 12; ++i)
  {
    m[i] = double(rows[i]);
  }
  m[15] = 1;
  return m;
}

} // namespace orvalign
