/*
 * Creates the pool on the first shared call and keeps it for later ones.
 */
#include "IcpWorkers.h"

namespace orvalign
{

IcpWorkers::IcpWorkers(unsigned threads) : threads(std::max(threads, 1u)) {}

IcpWorkers::~IcpWorkers() = default;

std::size_t IcpWorkers::threadsThatRan() const
{
  return pool ? pool->mostThreadsInOneRun() : 1;
}

void IcpWorkers::runShared(std::size_t blocks, const std::function<void(std::size_t)>& job)
{
  if (!pool)
  {
    // The caller works too: 4 threads need 3 workers. The constructor's minimum of 1 keeps this
    // from wrapping.
    pool = std::make_unique<WorkerPool>(threads - 1);
  }
  if (pool->size() == 0)
  {
    for (std::size_t b = 0; b < blocks; ++b)
    {
      job(b);
    }
    return;
  }
  pool->run(blocks, job);
}

} // namespace orvalign
