#pragma once
// Calls from any thread. A viewer's scene is VTK's and its widget Qt's, and neither may be touched
// off the thread they belong to: a public method called from another thread is carried out on
// the viewer's thread (the thread of its QObject), in the order the calls reach it, while the
// caller waits for the result.
//
// Each public method starts with SCENOVIS_ON_VIEWER_THREAD(itself with its arguments); the rest
// of its body then runs on the viewer's thread only. A new method takes the same first line.

#include <QObject>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace scenovis
{

/// The thread a call is carried out for: on a direct call the caller's own, and while the
/// viewer's thread carries out a call for a waiting thread, that thread's. A number unique in the
/// process for every thread that ever asked, never given to another thread.
std::uint64_t callingThread();

/// True when the caller may touch the viewer's scene directly.
inline bool onViewerThread(const QObject& viewer)
{
  return QThread::currentThread() == viewer.thread();
}

namespace detail
{

std::uint64_t ownThreadTag();

/// Taken by the caller around the hand-off and by the viewer's thread before it runs or destroys
/// the call. Qt's event queue already orders the two, but with futexes inside Qt that
/// ThreadSanitizer cannot see; a mutex of our own shows it the order, at the cost of an
/// uncontended lock. Recursive: the caller destroys its moved-from copies of the call inside.
std::recursive_mutex& handOffMutex();

/// Makes callingThread() answer `caller` while it lives.
class CallerScope
{
public:
  explicit CallerScope(std::uint64_t caller);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

private:
  std::uint64_t previous;
};

/// A void result, so that one state holds every kind.
struct NoValue
{
};
template <typename R> using Stored = std::conditional_t<std::is_void_v<R>, NoValue, R>;

/// What the caller waits for: the call's value or exception, or neither when it was never run.
template <typename R> struct CallState
{
  std::mutex mutex;
  std::condition_variable settledChanged;
  bool settled = false;
  std::optional<Stored<R>> value;
  std::exception_ptr error;

  void settle(std::optional<Stored<R>> result, std::exception_ptr thrown)
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!settled)
    {
      value = std::move(result);
      error = std::move(thrown);
      settled = true;
    }
    settledChanged.notify_all();
  }
};

/// Settles the state as not run when the last copy of the task goes without having run it: Qt
/// deletes a queued call undelivered when its viewer is destroyed first, and so wakes the caller.
template <typename R> struct Settlement
{
  std::shared_ptr<CallState<R>> state;
  ~Settlement() { state->settle(std::nullopt, nullptr); }
};

/// Takes the hand-off mutex before the rest of the queued call is destroyed: on the viewer's
/// thread, whether the call ran or went undelivered, this orders its destruction after the
/// caller's hand-off. The copies that Qt moved it from go on the caller's thread, inside the
/// hand-off, and take the mutex again.
struct HandOffSeen
{
  ~HandOffSeen() { const std::lock_guard<std::recursive_mutex> seen(handOffMutex()); }
};

/// The queued call: runs the caller's function on the viewer's thread, for the caller.
template <typename Call, typename R> struct Task
{
  std::shared_ptr<Settlement<R>> settlement;
  Call* call;
  QPointer<const QObject> viewer;
  std::uint64_t caller;
  HandOffSeen handOff; // last, so destroyed first

  void operator()() const
  {
    // Before any member is read: this is where the caller's hand-off becomes visible.
    {
      const std::lock_guard<std::recursive_mutex> seen(handOffMutex());
    }
    // A viewer whose destruction has begun is not called.
    if (viewer.isNull())
    {
      return;
    }
    const CallerScope scope(caller);
    std::optional<Stored<R>> result;
    std::exception_ptr thrown;
    try
    {
      if constexpr (std::is_void_v<R>)
      {
        (*call)();
        result.emplace();
      }
      else
      {
        result.emplace((*call)());
      }
    }
    catch (...)
    {
      thrown = std::current_exception();
    }
    settlement->state->settle(std::move(result), std::move(thrown));
  }
};

/// Queues `call` for the viewer's thread and waits until it ran there or was dropped with the
/// viewer; the value when it ran. An exception of the call is thrown again here.
template <typename Call>
std::optional<Stored<std::invoke_result_t<Call&>>> relay(const QObject& viewer, Call& call)
{
  using R = std::invoke_result_t<Call&>;
  auto state = std::make_shared<CallState<R>>();
  {
    const std::lock_guard<std::recursive_mutex> handOff(handOffMutex());
    auto settlement = std::make_shared<Settlement<R>>();
    settlement->state = state;
    // The viewer is the queued call's context: its destruction deletes the call undelivered.
    QObject* context = const_cast<QObject*>(&viewer);
    QMetaObject::invokeMethod(context,
                              Task<Call, R>{std::move(settlement), &call,
                                            QPointer<const QObject>(&viewer), ownThreadTag(),
                                            HandOffSeen()},
                              Qt::QueuedConnection);
  }
  std::unique_lock<std::mutex> lock(state->mutex);
  state->settledChanged.wait(lock, [&state] { return state->settled; });
  if (state->error)
  {
    std::rethrow_exception(state->error);
  }
  return std::move(state->value);
}

} // namespace detail

/// Carries `call` out on the viewer's thread for a caller on another thread and returns its
/// value, or `fallback` when the viewer was destroyed before the call ran.
template <typename Call>
std::invoke_result_t<Call&> relayToViewerThread(const QObject& viewer, Call&& call,
                                                std::invoke_result_t<Call&> fallback)
{
  auto value = detail::relay(viewer, call);
  return value ? std::move(*value) : std::move(fallback);
}

/// The same with a value-initialised fallback (false, 0, null, empty); nothing for a void call.
template <typename Call> auto relayToViewerThread(const QObject& viewer, Call&& call)
{
  using R = std::invoke_result_t<Call&>;
  if constexpr (std::is_void_v<R>)
  {
    detail::relay(viewer, call);
  }
  else
  {
    return relayToViewerThread(viewer, call, R{});
  }
}

} // namespace scenovis

/// A public method's first statement: off the viewer's thread, `call` (the method itself with its
/// arguments) is carried out on the viewer's thread and its value returned.
#define SCENOVIS_ON_VIEWER_THREAD(call)                                                            \
  if (!scenovis::onViewerThread(*this))                                                            \
  return scenovis::relayToViewerThread(*this, [&] { return call; })

/// The same, with the value returned when the viewer was destroyed before the call ran.
#define SCENOVIS_ON_VIEWER_THREAD_OR(fallback, call)                                               \
  if (!scenovis::onViewerThread(*this))                                                            \
  return scenovis::relayToViewerThread(                                                            \
      *this, [&] { return call; }, fallback)
