#pragma once

// The threads of one ICP run. The ICP object owns them (ParallelTransformIcp) and hands them to
// each of its per-point steps: the correspondence search, the copy of the pairs into the
// estimate's matrices, the move of the source. The steps run one after another on the ICP's
// thread, so they share one pool without ever overlapping.

#include "WorkerPool.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>

namespace orvalign
{

class IcpWorkers
{
public:
  /// Up to `threads` threads, the caller's included; 0 counts as 1 (every block on the caller).
  /// None starts here: the pool starts with the first call that has work for several.
  explicit IcpWorkers(unsigned threads);
  ~IcpWorkers();

  IcpWorkers(const IcpWorkers&) = delete;
  IcpWorkers& operator=(const IcpWorkers&) = delete;

  /// The threads asked for, the caller's included.
  unsigned threadCount() const { return threads; }

  /// The most threads that ran part of one call of forEachBlock so far (1: all on the caller).
  std::size_t threadsThatRan() const;

  /// Runs `work(begin, end)` over [0, count) in contiguous blocks that the calling thread and
  /// the pool's workers take in turn, so a worker the system leaves waiting delays only its
  /// block. The pool may hold fewer workers than asked (none, when no thread can start), with
  /// the same result as long as each block writes only its own slots. The first exception of a
  /// block is rethrown here. Not reentrant.
  template <typename Work> void forEachBlock(std::size_t count, Work work)
  {
    const std::size_t workers = std::min<std::size_t>(threads, std::max<std::size_t>(count, 1));
    // About eight blocks per thread, none tiny.
    const std::size_t block = std::max<std::size_t>(count / (8 * workers), 256);
    const std::size_t blocks = (count + block - 1) / block;
    auto runBlock = [&](std::size_t b) { work(b * block, std::min(count, (b + 1) * block)); };
    if (workers > 1 && blocks > 1)
    {
      runShared(blocks, runBlock);
      return;
    }
    for (std::size_t b = 0; b < blocks; ++b)
    {
      runBlock(b);
    }
  }

private:
  /// Runs job(b) for every b in [0, blocks) on the pool, starting it when it first is needed.
  void runShared(std::size_t blocks, const std::function<void(std::size_t)>& job);

  unsigned threads;
  std::unique_ptr<WorkerPool> pool;
};

} // namespace orvalign
