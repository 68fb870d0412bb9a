#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace partfile
{
/// The worker threads of one read: started when the read needs them, joined when it ends, so that
/// no thread of the library outlives the call that started it. The calling thread takes part in
/// every run as worker 0.
///
/// Not thread-safe: one thread (the one that made it) calls run().
class WorkerThreads
{
public:
  /// The threads a read may use by ReadOptions::threads: `requested`, or for 0 one per core the
  /// process may run on (its affinity mask, as a container or taskset sets it).
  static unsigned resolve(unsigned requested);

  /// Starts `count - 1` threads beside the calling one. A thread that cannot start leaves the work
  /// to fewer; with none, everything runs on the calling thread.
  explicit WorkerThreads(unsigned count);
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  /// The threads that take part in a run, the calling one included.
  unsigned size() const { return unsigned(threads.size()) + 1; }

  /// Calls `task(index, worker)` for every index below `count`, in increasing order of start, on
  /// the workers and the calling thread (worker 0), and returns when all calls have returned. The
  /// first exception a call throws is rethrown here; indices not started by then are skipped.
  void run(std::size_t count, const std::function<void(std::size_t index, unsigned worker)>& task);

private:
  void work(unsigned worker);
  void takeTasks(unsigned worker);

  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  // The current run, published by `generation`.
  const std::function<void(std::size_t, unsigned)>* task = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<unsigned> generation{0};
  bool active = false; // a run takes workers; under `mutex`
  unsigned inside = 0; // workers taking its tasks; under `mutex`
  bool stopping = false;
  std::exception_ptr failure; // under `mutex`
  std::atomic<bool> failed{false};
};
} // namespace partfile
