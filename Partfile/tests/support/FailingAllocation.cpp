/*
 * Backs the program's global operator new and delete with malloc and free, counting allocations
 * while armed and making the chosen one fail. Every new form goes through allocate(), which asks
 * shouldFail() first. The test side arms with failAllocation(), makes its call, then reads the
 * count and disarms; sweep() repeats this with a moving target. The state is shared by the whole
 * process, so only one injection can be armed at a time.
 */
#include "FailingAllocation.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace alloctest
{
namespace
{

// Counted allocations since arming, and which one fails (0: none). Atomics, since worker
// threads allocate too; the N-th is whichever thread takes that count.
std::atomic<std::size_t> counted{0};
std::atomic<std::size_t> failAt{0};
// Survives disarm(), which reports it, and is cleared by the next failAllocation().
std::atomic<bool> fired{false};
std::atomic<bool> firedElsewhere{false};
std::thread::id arming; // written only while nothing is armed

std::mutex describing;
std::string current; // under `describing`

// Disarms first, so that the injected failure cannot strike while the report is printed. It ends
// in abort() because a terminate handler must not return.
[[noreturn]] void reportTermination()
{
  failAt.store(0);
  {
    std::lock_guard<std::mutex> lock(describing);
    std::fprintf(stderr, "std::terminate during %s\n", current.c_str());
  }
  std::fflush(stderr);
  std::abort();
}

/// Whether this allocation is the one to fail.
bool shouldFail()
{
  // Returning here while nothing is armed also leaves the count alone, so it stands still after
  // disarm().
  const std::size_t target = failAt.load(std::memory_order_relaxed);
  if (target == 0)
  {
    return false;
  }
  // fetch_add gives the count before this allocation, so adding 1 numbers allocations from 1, and
  // no two threads get the same number. With a target of 3, numbers 1 and 2 pass, 3 fails and 4
  // passes again.
  if (counted.fetch_add(1, std::memory_order_relaxed) + 1 != target)
  {
    return false;
  }
  // Stored before `fired`, so whoever sees `fired` set also finds the thread answer settled.
  firedElsewhere.store(std::this_thread::get_id() != arming);
  fired.store(true);
  return true;
}

void* allocate(std::size_t size, std::size_t alignment)
{
  if (shouldFail())
  {
    return nullptr;
  }
  // malloc(0) may return null, which would look like a failure, while operator new owes a non-null
  // pointer even for size 0.
  size = size ? size : 1;
  // The plain forms pass 0 and land here; malloc already aligns for std::max_align_t. Only larger
  // alignments need posix_memalign, whose memory free() takes as well.
  if (alignment <= alignof(std::max_align_t))
  {
    return std::malloc(size);
  }
  void* p = nullptr;
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment)
{
  void* p = allocate(size, alignment);
  if (!p)
  {
    throw std::bad_alloc();
  }
  return p;
}

} // namespace

void failAllocation(std::size_t n)
{
  fired.store(false);
  firedElsewhere.store(false);
  arming = std::this_thread::get_id();
  counted.store(0);
  // Stored last, because a non-zero target is what starts the counting; 0 would leave everything
  // disarmed.
  failAt.store(n);
}

bool disarm()
{
  failAt.store(0);
  return fired.load();
}

bool failedOnAnotherThread()
{
  return firedElsewhere.load();
}

std::size_t allocationsSinceArmed()
{
  return counted.load();
}

void describeCurrentRun(std::string description)
{
  // The static's initializer installs the handler once, on the first call.
  static const bool installed = (std::set_terminate(reportTermination), true);
  (void)installed;
  std::lock_guard<std::mutex> lock(describing);
  current = std::move(description);
}

std::size_t sweep(const std::string& label, std::size_t stride, std::size_t maxInjections,
                  const std::function<void()>& call,
                  const std::function<void(std::size_t n)>& check)
{
  std::size_t n = 1;
  for (std::size_t calls = 0; calls < maxInjections; ++calls, n += stride)
  {
    // Built before arming, so the strings made here are not counted as allocations of the call.
    describeCurrentRun(label + ", allocation " + std::to_string(n) + " failing");
    failAllocation(n);
    // The call has to catch the std::bad_alloc itself; an exception leaving it would skip disarm()
    // and check().
    call();
    const std::size_t total = allocationsSinceArmed();
    // Nothing fired, so the call made fewer than n allocations and ran whole. With 5 allocations
    // and a stride of 2, n = 1, 3 and 5 fail and are checked, and n = 7 returns 5. A call that
    // allocates nothing returns 0, like a sweep stopped by its limit.
    if (!disarm())
    {
      return total;
    }
    check(n);
  }
  return 0;
}

std::size_t countAllocations(const std::function<void()>& call)
{
  // Armed beyond reach: counted, never failing.
  failAllocation(~std::size_t(0));
  call();
  const std::size_t total = allocationsSinceArmed();
  disarm();
  return total;
}

} // namespace alloctest

// The replacements. Deallocation is free() for every form, as allocation is malloc's.

void* operator new(std::size_t size)
{
  return alloctest::allocateOrThrow(size, 0);
}
void* operator new[](std::size_t size)
{
  return alloctest::allocateOrThrow(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a)
{
  return alloctest::allocateOrThrow(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a)
{
  return alloctest::allocateOrThrow(size, std::size_t(a));
}
// The nothrow forms take allocate()'s null as it is; an exception leaving a noexcept function
// would end the process.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  return alloctest::allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
  return alloctest::allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
  return alloctest::allocate(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
  return alloctest::allocate(size, std::size_t(a));
}

// free() needs neither size nor alignment and ignores null, so all the forms below are alike.
void operator delete(void* p) noexcept
{
  std::free(p);
}
void operator delete[](void* p) noexcept
{
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
  std::free(p);
}
