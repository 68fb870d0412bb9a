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

// With the exact search a query costs about 100 ns, so waking workers every iteration pays only
// with a few thousand queries each: registration_bench --threshold, all 15 threads forced,
// breaks even near 6000 points; at 10k points 4 workers of 2500 give 1.3x the serial speed.
constexpr std::size_t minPointsForThreads = 5000;
constexpr std::size_t minPointsPerWorker = 2500;

/// The cores this process may run on: a host pinned to a few cores (taskset, a container's
/// cpuset) gains nothing from more workers than that, and loses to their switching.
inline unsigned usableCores()
{
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
  {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  return std::max(std::thread::hardware_concurrency(), 1u);
}

/// The workers for a requested count: 0 means every usable core, and more than those only
/// adds switching (and, for a huge count, threads the system cannot start).
inline unsigned resolveThreads(int threads)
{
  if (threads > 0)
  {
    return std::min(static_cast<unsigned>(threads), usableCores());
  }
  if (threads == 0)
  {
    return usableCores();
  }
  return 1;
}

/// The workers for `sourcePoints` queries when the caller asked for `threads`; 1 means serial.
inline unsigned searchWorkers(int threads, std::size_t sourcePoints)
{
  if (sourcePoints < minPointsForThreads)
  {
    return 1;
  }
  const std::size_t workers =
      std::min<std::size_t>(resolveThreads(threads), sourcePoints / minPointsPerWorker);
  return static_cast<unsigned>(std::max<std::size_t>(workers, 1));
}

} // namespace orvalign
