/*
 * Marks the cells of a dense grid whose centre lies within a radius of some cloud point, so that a
 * later distance question costs one array read. The constructor does all the work and near() only
 * reads, using the same origin, scale and cell order. A grid left without cells answers false
 * everywhere.
 */
#include "NearSurfaceGrid.h"

#include <algorithm>
#include <cmath>

namespace orvalign
{

NearSurfaceGrid::NearSurfaceGrid(const pcl::PointCloud<pcl::PointXYZ>& cloud, double cell,
                                 double radius)
{
  // Written so that a NaN cell size is refused too. near() tests for empty cells before it reads
  // origin, which stays unset here.
  if (cloud.empty() || !(cell > 0))
  {
    return;
  }
  Eigen::Vector3f lo = cloud[0].getVector3fMap(), hi = lo;
  for (const pcl::PointXYZ& p : cloud)
  {
    lo = lo.cwiseMin(p.getVector3fMap());
    hi = hi.cwiseMax(p.getVector3fMap());
  }
  const float grow = static_cast<float>(radius + cell);
  origin = lo - Eigen::Vector3f::Constant(grow);
  inverseCell = static_cast<float>(1 / cell);
  const Eigen::Vector3f extent = (hi - lo + Eigen::Vector3f::Constant(2 * grow)) * inverseCell;
  // A cloud far larger than its cells (a caller's voxel size much below the part's) would ask
  // for a huge grid: cap each side, which only coarsens the answers.
  constexpr int maxSide = 512;
  for (int a = 0; a < 3; ++a)
  {
    size[a] = std::clamp(static_cast<int>(std::ceil(extent[a])), 1, maxSide);
  }
  if ((size.array() == maxSide).any())
  {
    // The smallest ratio makes the capped side span its whole extent: 2048 units on 512 cells give
    // 0.25, a step of 4. The step is shared, so uncapped sides reach past the box.
    inverseCell =
        std::min({size[0] / (hi[0] - lo[0] + 2 * grow), size[1] / (hi[1] - lo[1] + 2 * grow),
                  size[2] / (hi[2] - lo[2] + 2 * grow)});
  }
  const float step = 1 / inverseCell;
  cells.assign(static_cast<std::size_t>(size[0]) * size[1] * size[2], 0);
  const float r2 = static_cast<float>(radius * radius);
  // In cells, rounded up plus one: radius 2.5 at step 1 gives 4. The distance test below decides.
  const int reach = static_cast<int>(std::ceil(radius * inverseCell)) + 1;
  for (const pcl::PointXYZ& p : cloud)
  {
    const Eigen::Vector3f q = (p.getVector3fMap() - origin) * inverseCell;
    const Eigen::Vector3i c = q.array().floor().cast<int>();
    for (int z = std::max(0, c[2] - reach); z <= std::min(size[2] - 1, c[2] + reach); ++z)
    {
      for (int y = std::max(0, c[1] - reach); y <= std::min(size[1] - 1, c[1] + reach); ++y)
      {
        for (int x = std::max(0, c[0] - reach); x <= std::min(size[0] - 1, c[0] + reach); ++x)
        {
          const Eigen::Vector3f centre =
              origin + step * Eigen::Vector3f(x + 0.5f, y + 0.5f, z + 0.5f);
          if ((centre - p.getVector3fMap()).squaredNorm() <= r2)
          {
            // x runs fastest, then y, then z; near() must index the same way.
            cells[(static_cast<std::size_t>(z) * size[1] + y) * size[0] + x] = 1;
          }
        }
      }
    }
  }
}

bool NearSurfaceGrid::near(const Eigen::Vector3f& p) const
{
  if (cells.empty())
  {
    return false;
  }
  const Eigen::Vector3f q = (p - origin) * inverseCell;
  // Written so that NaN falls outside.
  if (!(q[0] >= 0 && q[1] >= 0 && q[2] >= 0 && q[0] < size[0] && q[1] < size[1] && q[2] < size[2]))
  {
    return false;
  }
  // The cast truncates, which equals the constructor's floor because q is not negative here.
  const Eigen::Vector3i c = q.cast<int>();
  return cells[(static_cast<std::size_t>(c[2]) * size[1] + c[1]) * size[0] + c[0]] != 0;
}

} // namespace orvalign
