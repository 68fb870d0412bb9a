#pragma once

// Threads kept for the life of one correspondence estimation (one registration call), so that
// an ICP iteration wakes workers instead of starting and joining new ones. The calling thread
// works too and waits only for chunks a worker has taken, never for a worker the system has
// not yet scheduled: on a loaded machine starting or waking a thread can take a scheduler
// tick, longer than a whole iteration's search.

#include <atomic>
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
      failure = nullptr;
      ++generation;
    }
    wake.notify_all();
    work(job);
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [this] { return active == 0; });
    // Closed under the lock: a worker waking from now on finds nothing to join.
    current = nullptr;
    if (failure)
    {
      std::rethrow_exception(failure);
    }
  }

private:
  void work(const std::function<void(std::size_t)>& job)
  {
    for (std::size_t c; (c = next.fetch_add(1)) < total;)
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
  }

  void serve()
  {
    std::size_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
      wake.wait(lock, [&] { return stopping || (generation != seen && current); });
      if (stopping)
      {
        return;
      }
      seen = generation;
      const std::function<void(std::size_t)>* job = current;
      ++active;
      lock.unlock();
      work(*job);
      lock.lock();
      if (--active == 0)
      {
        finished.notify_one();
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
  std::exception_ptr failure;
  bool stopping = false;
};

} // namespace orvalign
