/*
 * Hands jobs to one thread through a mutex-guarded slot and a busy flag, and turns the caller's
 * event loop until the flag clears, so a job can wait for the GUI thread without deadlock.
 */
#include "WorkerThread.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace testsupport
{

// The thread member is declared last, so the mutex, condition and flags exist before loop uses
// them.
WorkerThread::WorkerThread() : thread([this] { loop(); }) {}

WorkerThread::~WorkerThread()
{
  serveUntilIdle();
  {
    const std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  thread.join();
}

void WorkerThread::run(std::function<void()> next)
{
  {
    const std::lock_guard<std::mutex> lock(mutex);
    job = std::move(next);
    busy = true;
  }
  changed.notify_all();
  serveUntilIdle();
}

void WorkerThread::serveUntilIdle()
{
  serveEventsUntil(
      [this]
      {
        const std::lock_guard<std::mutex> lock(mutex);
        return !busy;
      });
}

void WorkerThread::loop()
{
  std::unique_lock<std::mutex> lock(mutex);
  for (;;)
  {
    changed.wait(lock, [this] { return busy || stopping; });
    if (!busy)
    {
      return;
    }
    std::function<void()> current = std::move(job);
    // The job runs unlocked, because serveUntilIdle takes the same mutex at each poll.
    lock.unlock();
    current();
    lock.lock();
    busy = false;
  }
}

void serveEventsUntil(const std::function<bool()>& done)
{
  while (!done())
  {
    // Returns at once when nothing is queued; the short wait keeps the loop from spinning.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

} // namespace testsupport
