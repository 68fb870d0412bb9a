#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace testsupport
{

/// One host worker thread for a test, which runs the jobs it is given one after another: the
/// same thread for every job, as a host's worker that calls a viewer several times.
class WorkerThread
{
public:
  WorkerThread();
  /// Finishes the job in hand (serving the GUI thread meanwhile) and ends the thread.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  /// Runs `job` on the worker and, on the calling (GUI) thread, turns the event loop until it has
  /// finished, so that the viewer calls it makes are served.
  void run(std::function<void()> job);
  std::thread::id id() const { return thread.get_id(); }

private:
  void serveUntilIdle();
  void loop();

  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> job; // guarded by mutex
  bool busy = false;         // guarded by mutex
  bool stopping = false;     // guarded by mutex
  std::thread thread;
};

/// Turns the calling thread's event loop until `done` holds.
void serveEventsUntil(const std::function<bool()>& done);

} // namespace testsupport
