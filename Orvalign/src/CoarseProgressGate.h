#pragma once

// The coarse alignment's progress reports and its cancel. The host's callback runs only on the
// calling thread; the workers learn of a cancel through one flag and skip the pieces of work
// they have not begun, so a cancelled call ends within about one piece.

#include <Orvalign/CoarseAlignment.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace orvalign
{

/// Ends a coarse alignment with `stop` and its sentence; caught at the public entry points.
struct CoarseFailure
{
  CoarseStop stop;
  std::string message;
};

class CoarseProgressGate
{
public:
  explicit CoarseProgressGate(std::function<bool(const CoarseProgress&)> callback)
      : callback(std::move(callback))
  {
  }

  CoarseProgressGate(const CoarseProgressGate&) = delete;
  CoarseProgressGate& operator=(const CoarseProgressGate&) = delete;

  /// Enters `stage`, whose work spans [from, to] of the whole call, and reports its start.
  void begin(CoarseStage stage, double from, double to)
  {
    current = stage;
    span(from, to);
  }

  /// Narrows the current stage's report to [from, to] of the whole call, and reports `from`.
  void span(double from, double to)
  {
    lo = from;
    hi = to;
    report(0);
  }

  /// `done` (in [0, 1]) of the current span is done. Reports on the calling thread only, once
  /// the call has not already stopped; on a worker it does nothing.
  void report(double done)
  {
    if (!callback || std::this_thread::get_id() != caller || stopped())
    {
      return;
    }
    progress.stage = current;
    progress.fraction = std::max(progress.fraction, lo + (hi - lo) * std::clamp(done, 0.0, 1.0));
    bool carryOn = false;
    try
    {
      carryOn = callback(progress);
    }
    catch (const std::exception& e)
    {
      thrown = std::string("the progress callback threw: ") + e.what();
    }
    catch (...)
    {
      thrown = "the progress callback threw an unknown exception";
    }
    if (!carryOn)
    {
      stop.store(true, std::memory_order_relaxed);
    }
  }

  /// Within a piece `c` of `pieces` of the current span: reports on the calling thread and says
  /// whether the piece is to run at all (false once the call is cancelled). Any thread.
  bool piece(std::size_t c, std::size_t pieces)
  {
    report(pieces ? static_cast<double>(c) / static_cast<double>(pieces) : 0);
    return !stopped();
  }

  /// True once the call is to end: the callback returned false or threw. Any thread.
  bool stopped() const { return stop.load(std::memory_order_relaxed); }

  /// Throws the end of the call when it is stopped: CoarseStop::Cancelled, or CoarseStop::Error
  /// with the callback's exception. Calling thread.
  void check() const
  {
    if (!stopped())
    {
      return;
    }
    if (!thrown.empty())
    {
      throw CoarseFailure{CoarseStop::Error, thrown};
    }
    throw CoarseFailure{CoarseStop::Cancelled, {}};
  }

  /// The hypotheses drawn so far, for the reports and a cancelled result.
  void setHypotheses(std::size_t drawn) { progress.hypotheses = drawn; }
  std::size_t hypotheses() const { return progress.hypotheses; }
  /// The threads that drew them, for a cancelled result.
  void setThreadsUsed(std::size_t threads) { drawingThreads = threads; }
  std::size_t threadsUsed() const { return drawingThreads; }

private:
  const std::function<bool(const CoarseProgress&)> callback;
  const std::thread::id caller = std::this_thread::get_id();
  CoarseProgress progress;
  CoarseStage current = CoarseStage::Descriptors;
  double lo = 0, hi = 0;
  std::size_t drawingThreads = 0;
  std::atomic<bool> stop{false};
  std::string thrown;
};

} // namespace orvalign
