// The ICP's threads: every index of a step is run exactly once, in blocks that do not depend on
// which thread takes them, a block's exception reaches the caller and leaves the pool usable,
// and work is in fact shared.

#include "IcpWorkers.h"
#include "Workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvalign::test
{
namespace
{

// The counts include nothing, a single index and values on either side of 256, where a mistake in
// splitting or in the last short block would show.
TEST(IcpWorkers, EveryIndexRunsOnceForAnyCountAndThreads)
{
  for (unsigned threads : {0u, 1u, 3u, 16u})
  {
    IcpWorkers workers(threads);
    // A request for 0 threads counts as 1.
    EXPECT_EQ(workers.threadCount(), std::max(threads, 1u));
    for (std::size_t count : {0u, 1u, 255u, 256u, 257u, 4097u, 100000u})
    {
      // Atomic because an index run twice, perhaps by two threads at once, is what the test looks
      // for: a plain int could lose an increment and hide it.
      std::vector<std::atomic<int>> visits(count);
      std::atomic<int> emptyBlocks{0};
      workers.forEachBlock(count,
                           [&](std::size_t begin, std::size_t end)
                           {
                             // Adds 1 for an empty or reversed block. For a count of 0 this means
                             // the function must not be called at all.
                             emptyBlocks += begin >= end;
                             for (std::size_t i = begin; i < end; ++i)
                             {
                               ++visits[i];
                             }
                           });
      std::size_t wrong = 0;
      for (const auto& v : visits)
      {
        wrong += v.load() != 1;
      }
      EXPECT_EQ(wrong, 0u) << count << " indices, " << threads << " threads";
      EXPECT_EQ(emptyBlocks.load(), 0) << count << " indices";
    }
    EXPECT_LE(workers.threadsThatRan(), std::size_t(std::max(threads, 1u)));
  }
}

TEST(IcpWorkers, ABlocksExceptionReachesTheCallerAndThePoolGoesOn)
{
  IcpWorkers workers(4);
  EXPECT_THROW(workers.forEachBlock(50000,
                                    [](std::size_t begin, std::size_t end)
                                    {
                                      // Whatever the block size, exactly one block contains index
                                      // 30000, so one block throws while others lie before and
                                      // after it.
                                      if (begin <= 30000 && 30000 < end)
                                      {
                                        throw std::runtime_error("block fault");
                                      }
                                    }),
               std::runtime_error);
  std::atomic<std::size_t> sum{0};
  // The same pool runs again: a total of 50000 shows that neither the earlier exception nor a
  // skipped block was left behind.
  workers.forEachBlock(50000, [&](std::size_t begin, std::size_t end) { sum += end - begin; });
  EXPECT_EQ(sum.load(), 50000u);
}

// The threads seen running the blocks, counted apart from the pool's own count, which must
// cover them.
TEST(IcpWorkers, WorkIsSharedAndCounted)
{
  if (usableCores() < 2)
  {
    GTEST_SKIP() << "one usable core: a worker may never be scheduled in time";
  }
  IcpWorkers workers(4);
  // Plain elements need no lock, since each index is written by one thread and read only after
  // forEachBlock has returned.
  std::vector<std::thread::id> ranOn(64 * 256);
  std::size_t mostSeen = 0;
  // The calling thread may finish a run before a worker wakes up, so one run proves nothing. The
  // loop stops at the first run with two threads, or gives up after 500.
  for (int run = 0; run < 500 && mostSeen < 2; ++run)
  {
    workers.forEachBlock(ranOn.size(),
                         [&](std::size_t begin, std::size_t end)
                         {
                           for (std::size_t i = begin; i < end; ++i)
                           {
                             ranOn[i] = std::this_thread::get_id();
                           }
                         });
    std::vector<std::thread::id> seen;
    for (const auto& id : ranOn)
    {
      if (std::find(seen.begin(), seen.end(), id) == seen.end())
      {
        seen.push_back(id);
      }
    }
    mostSeen = std::max(mostSeen, seen.size());
  }
  EXPECT_GT(mostSeen, 1u) << "no block ran off the calling thread";
  EXPECT_LE(mostSeen, 4u);
  // The largest number seen in one run is a lower bound for the pool's own count, and the four
  // requested threads are the upper one.
  EXPECT_GE(workers.threadsThatRan(), mostSeen);
  EXPECT_LE(workers.threadsThatRan(), 4u);
}

} // namespace
} // namespace orvalign::test
