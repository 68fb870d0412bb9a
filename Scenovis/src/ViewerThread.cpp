#include "ViewerThread.h"

#include <atomic>

namespace scenovis
{

namespace
{
// 0 is no thread: the caller a viewer's thread runs nothing for.
std::atomic<std::uint64_t> nextThreadTag{1};
thread_local std::uint64_t relayedFor = 0;
} // namespace

std::uint64_t detail::ownThreadTag()
{
  thread_local const std::uint64_t tag = nextThreadTag.fetch_add(1);
  return tag;
}

std::uint64_t callingThread()
{
  return relayedFor != 0 ? relayedFor : detail::ownThreadTag();
}

std::recursive_mutex& detail::handOffMutex()
{
  static std::recursive_mutex mutex;
  return mutex;
}

detail::CallerScope::CallerScope(std::uint64_t caller) : previous(relayedFor)
{
  relayedFor = caller;
}

detail::CallerScope::~CallerScope()
{
  relayedFor = previous;
}

} // namespace scenovis
