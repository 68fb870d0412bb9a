#include "HeapThresholds.h"

#include <algorithm>
#include <cstdlib>

namespace scenovis
{

void adaptHeapToArrays(std::size_t largestArrayBytes)
{
#if defined(__GLIBC__)
  // glibc adapts to freed mapped blocks up to 4 Mi longs (32 MiB); the block's own header and
  // page rounding must stay within that.
  constexpr std::size_t adaptedAtMost = std::size_t(4) * 1024 * 1024 * sizeof(long) - 4096;
  constexpr std::size_t defaultThreshold = std::size_t(128) * 1024;
  const std::size_t bytes = std::min(largestArrayBytes, adaptedAtMost);
  if (bytes <= defaultThreshold)
  {
    return;
  }
  void* block = std::malloc(bytes);
  // Kept from being folded away with its free: the pair is the point.
  asm volatile("" : : "r"(block) : "memory");
  std::free(block);
#else
  (void)largestArrayBytes;
#endif
}

} // namespace scenovis
