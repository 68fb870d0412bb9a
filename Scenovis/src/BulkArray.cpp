/*
 * Serves large requests on Linux with blocks aligned to 2 MiB, which the kernel may back with huge
 * pages; other requests get null.
 */
#include "BulkArray.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void* allocateBulkBytes(std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t hugePage = std::size_t(2) << 20;
  // The smallest size served is 4 MiB; a request for 3 MiB returns null.
  if (bytes < 2 * hugePage)
  {
    return nullptr;
  }
  void* memory = nullptr;
  if (posix_memalign(&memory, hugePage, bytes) != 0)
  {
    return nullptr;
  }
  madvise(memory, bytes, MADV_HUGEPAGE); // advice only: without it the pages are just smaller
  // The block comes from posix_memalign, so it is released with free().
  return memory;
#else
  (void)bytes;
  return nullptr;
#endif
}
