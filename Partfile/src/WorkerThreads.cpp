#include "WorkerThreads.h"

#include <algorithm>
#include <chrono>

#include <sched.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace partfile
{
namespace
{
// A read's runs follow each other within microseconds (count the lines, parse them, read the next
// window): a worker watches for the next run this long before it sleeps.
constexpr auto spinTime = std::chrono::microseconds(50);
// More threads than this is a mistake of the caller, not a machine.
constexpr unsigned maxThreads = 256;

inline void relax()
{
#if defined(__SSE2__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}
} // namespace

unsigned WorkerThreads::resolve(unsigned requested)
{
  if (requested > 0)
  {
    return std::min(requested, maxThreads);
  }
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
  {
    return std::min(unsigned(CPU_COUNT(&cores)), maxThreads);
  }
  return std::clamp(std::thread::hardware_concurrency(), 1u, maxThreads);
}

WorkerThreads::WorkerThreads(unsigned count)
{
  try
  {
    threads.reserve(count > 1 ? count - 1 : 0);
    for (unsigned worker = 1; worker < count; ++worker)
    {
      threads.emplace_back([this, worker] { work(worker); });
    }
  }
  catch (...)
  {
    // No more threads (a process or memory limit): the ones running do the work.
  }
}

WorkerThreads::~WorkerThreads()
{
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& thread : threads)
  {
    thread.join();
  }
}

void WorkerThreads::run(std::size_t tasks,
                        const std::function<void(std::size_t index, unsigned worker)>& call)
{
  if (tasks == 0)
  {
    return;
  }
  if (threads.empty() || tasks == 1)
  {
    for (std::size_t index = 0; index < tasks; ++index)
    {
      call(index, 0);
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    task = &call;
    count = tasks;
    next.store(0, std::memory_order_relaxed);
    failed.store(false, std::memory_order_relaxed);
    failure = nullptr;
    active = true;
    generation.fetch_add(1, std::memory_order_release);
  }
  wake.notify_all();
  takeTasks(0);
  // Every index is taken: the run ends with the workers that took one. A worker that has not
  // woken yet (the machine is busy) finds the run over and does not hold it up.
  std::exception_ptr thrown;
  {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [this] { return inside == 0; });
    active = false;
    task = nullptr;
    thrown = failure;
    failure = nullptr;
  }
  if (thrown)
  {
    std::rethrow_exception(thrown);
  }
}

void WorkerThreads::work(unsigned worker)
{
  unsigned seen = 0;
  for (;;)
  {
    const auto until = std::chrono::steady_clock::now() + spinTime;
    while (generation.load(std::memory_order_acquire) == seen &&
           std::chrono::steady_clock::now() < until)
    {
      relax();
    }
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [&] { return stopping || generation.load() != seen; });
      if (stopping)
      {
        return;
      }
      seen = generation.load();
      if (!active)
      {
        continue; // woke after the run ended
      }
      ++inside;
    }
    takeTasks(worker);
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (--inside == 0)
      {
        done.notify_one();
      }
    }
  }
}

void WorkerThreads::takeTasks(unsigned worker)
{
  while (!failed.load(std::memory_order_relaxed))
  {
    const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
    if (index >= count)
    {
      return;
    }
    try
    {
      (*task)(index, worker);
    }
    catch (...)
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failure)
      {
        failure = std::current_exception();
      }
      failed.store(true, std::memory_order_relaxed);
    }
  }
}
} // namespace partfile
