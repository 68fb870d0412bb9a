#pragma once
// Stand-in for the trajectory-planning library's trajectory type. The viewer reads only the
// first data member, a vector of path points whose first three doubles are x, y and z; a host
// that has the planning library builds against its own copy of this header instead.

#include <cstddef>
#include <type_traits>
#include <vector>

namespace tova_path_planning
{

struct PathPoint
{
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  double nx = 0.0; // surface normal at the point
  double ny = 0.0;
  double nz = 1.0;
  double feed = 0.0;  // feed rate along the path
  double time = 0.0;  // planned arrival time
  double width = 0.0; // tool engagement width
};

static_assert(sizeof(PathPoint) == 72, "a path point is nine doubles");
static_assert(alignof(PathPoint) == 8, "path points are 8-byte aligned");
static_assert(offsetof(PathPoint, x) == 0 && offsetof(PathPoint, y) == 8 &&
                  offsetof(PathPoint, z) == 16,
              "a path point begins with x, y, z");

class TrajectoryInfo
{
public:
  std::vector<PathPoint> pathPoints; // must stay the first data member
  int pathId = 0;
  double toolRadius = 0.0;
};

static_assert(std::is_standard_layout_v<TrajectoryInfo> &&
                  offsetof(TrajectoryInfo, pathPoints) == 0,
              "the path points lie at the very start of a trajectory");

} // namespace tova_path_planning
