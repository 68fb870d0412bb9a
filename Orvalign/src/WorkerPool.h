#pragma once

// Threads kept for the life of one computation (a registration call, a measurement), so that
// each of its steps wakes workers instead of starting and joining new ones. The calling thread
// works too and waits only for chunks a worker has taken, never for a worker the system has
// not yet scheduled: on a loaded machine starting or waking a thread can take a scheduler
// tick, longer than a whole iteration's search.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvalign
{

class WorkerPool
{
public:
  /// Starts up to `workers` threads; as many as the system allows (possibly none, then every
  /// chunk runs on the calling thread). Never throws for a thread that cannot start.
  explicit WorkerPool(unsigned workers);

  /// Stops and joins every worker.
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t size() const { return threads.size(); }

  /// The most threads, the caller's included, that ran a chunk of one call to run(): what
  /// shows that work was in fact shared (a worker the system wakes late takes no chunk).
  std::size_t mostThreadsInOneRun() const { return mostJoined.load() + 1; }

  /// Runs job(c) for every c in [0, chunks), each once, on the calling thread and on the
  /// workers that wake in time, and returns when all have run. The first exception of any
  /// chunk is rethrown here, after the others have stopped. Not reentrant.
  void run(std::size_t chunks, const std::function<void(std::size_t)>& job);

private:
  /// Runs chunks until none is left; returns how many it ran.
  std::size_t work(const std::function<void(std::size_t)>& job);
  void serve();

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
