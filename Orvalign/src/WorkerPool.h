#pragma once

// Threads kept for the life of one correspondence estimation (one registration call), so that
// an ICP iteration wakes workers instead of starting and joining new ones. The calling thread
// works too and waits only for chunks a worker has taken, never for a worker the system has
// not yet scheduled: on a loaded machine starting or waking a thread can take a scheduler
// tick, longer than a whole iteration's search.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace orvalign
{

class WorkerPool
{
public:
  /// Starts up to `workers` threads; as many as the system allows (possibly none, then every
  /// chunk runs on the calling thread). Never throws for a thread that cannot start.
  explicit WorkerPool(unsigned workers)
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

  /// Stops and joins every worker.
  ~WorkerPool()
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

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t size() const { return threads.size(); }

  /// The most threads, the caller's included, that ran a chunk of one call to run(): what
  /// shows that work was in fact shared (a worker the system wakes late takes no chunk).
  std::size_t mostThreadsInOneRun() const { return mostJoined.load() + 1; }

  /// Runs job(c) for every c in [0, chunks), each once, on the calling thread and on the
  /// workers that wake in time, and returns when all have run. The first exception of any
  /// chunk is rethrown here, after the others have stopped. Not reentrant.
  void run(std::size_t chunks, const std::function<void(std::size_t)>& job)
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

private:
  /// Runs chunks until none is left; returns how many it ran.
  std::size_t work(const std::function<void(std::size_t)>& job)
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

  void serve()
  {
    std::size_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
      if (!stopping && generation == seen)
      {
        // An ICP iteration calls again within microseconds (its next step, or the next
        // iteration's search): watch for that before sleeping, which would cost a wake-up.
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

  /// Spins while `waiting()` holds, for at most about 50 microseconds.
  template <typename Condition> static void spinWhile(Condition waiting)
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

  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable wake, finished;
  const std::function<void(std::size_t)>* current = nullptr; // the open job, under mutex
  std::size_t total = 0;
  std::atomic<std::size_t> next{0};
  std::size_t generation = 0, active = 0;
  std::size_t joined = 0; // workers that ran a chunk of the open job
  std::atomic<std::size_t> mostJoined{0};
  std::exception_ptr failure;
  bool stopping = false;
  // Mirrors for the spinning side, read without the lock.
  std::atomic<std::size_t> published{0};  // generation
  std::atomic<std::size_t> busy{0};       // active
  std::atomic<bool> stopRequested{false}; // stopping
};

} // namespace orvalign
