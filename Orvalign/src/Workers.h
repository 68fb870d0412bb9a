#pragma once

// How many workers a registration's nearest-neighbour search gets: one rule for both entry
// points, so `align` and `pcTransformation` go parallel on the same inputs.

#include <algorithm>
#include <cstddef>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace orvalign
{

// Below about 500 source points starting threads every iteration costs more than the search
// they share (bench/registration --threshold, 15 threads: 0.75x at 250 points, 1.4x at 500,
// 2.2x at 1000); a worker gets at least this many queries.
constexpr std::size_t minPointsForThreads = 500;
constexpr std::size_t minPointsPerWorker = 100;

/// The cores this process may run on: a host pinned to a few cores (taskset, a container's
/// cpuset) gains nothing from more workers than that, and loses to their switching.
inline unsigned usableCores()
{
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::max(std::thread::hardware_concurrency(), 1u);
}

/// The workers for a requested count: 0 means every usable core, and more than those only
/// adds switching (and, for a huge count, threads the system cannot start).
inline unsigned resolveThreads(int threads)
{
  if (threads > 0)
    return std::min(static_cast<unsigned>(threads), usableCores());
  if (threads == 0)
    return usableCores();
  return 1;
}

/// The workers for `sourcePoints` queries when the caller asked for `threads`; 1 means serial.
inline unsigned searchWorkers(int threads, std::size_t sourcePoints)
{
  if (sourcePoints < minPointsForThreads)
    return 1;
  const std::size_t workers =
      std::min<std::size_t>(resolveThreads(threads), sourcePoints / minPointsPerWorker);
  return static_cast<unsigned>(std::max<std::size_t>(workers, 1));
}

} // namespace orvalign
