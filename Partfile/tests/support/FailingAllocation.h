#pragma once

// A replacement of the global operator new (every form: plain, array, aligned, nothrow) that
// fails one chosen allocation, for tests that make each allocation of a call fail in turn. A
// program that links FailingAllocation.cpp allocates through it everywhere; while nothing is
// armed it only forwards to malloc.

#include <cstddef>
#include <functional>
#include <string>

namespace alloctest
{

/// Arms the failure: the `n`-th allocation from now (1 for the next one), on any thread, throws
/// std::bad_alloc (a nothrow form returns null); the allocations after it succeed again.
void failAllocation(std::size_t n);

/// Disarms and returns whether the armed failure fired.
bool disarm();

/// Whether the last failure that fired hit a thread other than the one that armed it: a
/// worker's allocation.
bool failedOnAnotherThread();

/// The allocations counted since the last failAllocation.
std::size_t allocationsSinceArmed();

/// What a sweep prints if the process ends in std::terminate: which call, which injection.
void describeCurrentRun(std::string description);

/// Runs `call` with its n-th allocation failing, for n = 1, 1 + stride, 1 + 2 * stride, ...,
/// until a call completes without reaching its n-th allocation or `maxInjections` calls have
/// run; after each injected call, `check(n)` looks at what the call left, with nothing armed.
/// `call` should only make the call under test and keep its outcome. Returns the allocations of
/// the last call, the one that ran uninjected (0 when the limit ended the sweep).
std::size_t sweep(const std::string& label, std::size_t stride, std::size_t maxInjections,
                  const std::function<void()>& call,
                  const std::function<void(std::size_t n)>& check);

/// The allocations that `call` makes, counted with nothing failing.
std::size_t countAllocations(const std::function<void()>& call);

} // namespace alloctest
