#include "WorkerPool.h"

#include <chrono>
#include <new>
#include <system_error>

namespace orvalign
{
namespace
{

/// Spins while `waiting()` holds, for at most about 50 microseconds.
template <typename Condition> void spinWhile(Condition waiting)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  while (waiting())
  {
    for (int i = 0; i < 32; ++i)
    {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= until)
    {
      return;
    }
  }
}

} // namespace

WorkerPool::WorkerPool(unsigned workers)
{
  try
  {
    threads.reserve(workers);
    for (unsigned w = 0; w < workers; ++w)
    {
      threads.emplace_back([this] { serve(); });
    }
  }
  catch (const std::system_error&)
  {
  }
  catch (const std::bad_alloc&)
  {
  }
}

WorkerPool::~WorkerPool()
{
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    stopRequested = true;
  }
  wake.notify_all();
  for (std::thread& t : threads)
  {
    t.join();
  }
}

void WorkerPool::run(std::size_t chunks, const std::function<void(std::size_t)>& job)
{
  {
    std::lock_guard<std::mutex> lock(mutex);
    current = &job;
    total = chunks;
    next = 0;
    joined = 0;
    failure = nullptr;
    ++generation;
    published.store(generation, std::memory_order_release);
  }
  wake.notify_all();
  work(job);
  // Workers that joined finish their last chunk within microseconds: wait for that without
  // going to sleep, and sleep only when one takes longer.
  spinWhile([this] { return busy.load(std::memory_order_acquire) != 0; });
  std::unique_lock<std::mutex> lock(mutex);
  finished.wait(lock, [this] { return active == 0; });
  // Closed under the lock: a worker waking from now on finds nothing to join.
  current = nullptr;
  if (joined > mostJoined.load())
  {
    mostJoined.store(joined);
  }
  if (failure)
  {
    std::rethrow_exception(failure);
  }
}

std::size_t WorkerPool::work(const std::function<void(std::size_t)>& job)
{
  std::size_t ran = 0;
  for (std::size_t c; (c = next.fetch_add(1)) < total; ++ran)
  {
    try
    {
      job(c);
    }
    catch (...)
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failure)
      {
        failure = std::current_exception();
      }
      next = total; // the others stop at their next chunk
    }
  }
  return ran;
}

void WorkerPool::serve()
{
  std::size_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;)
  {
    if (!stopping && generation == seen)
    {
      // A caller's next step (an ICP iteration's next search) comes within microseconds: watch
      // for it before sleeping, which would cost a wake-up.
      lock.unlock();
      spinWhile(
          [&]
          {
            return published.load(std::memory_order_acquire) == seen &&
                   !stopRequested.load(std::memory_order_relaxed);
          });
      lock.lock();
    }
    wake.wait(lock, [&] { return stopping || (generation != seen && current); });
    if (stopping)
    {
      return;
    }
    seen = generation;
    const std::function<void(std::size_t)>* job = current;
    ++active;
    busy.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    const std::size_t ran = work(*job);
    lock.lock();
    joined += ran > 0;
    busy.fetch_sub(1, std::memory_order_release);
    if (--active == 0)
    {
      finished.notify_one();
    }
  }
}

} // namespace orvalign
