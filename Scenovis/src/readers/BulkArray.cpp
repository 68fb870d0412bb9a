#include "BulkArray.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace scenovis
{

namespace
{

#if defined(__linux__)
constexpr std::size_t hugePage = std::size_t(2) << 20;
constexpr std::size_t smallPage = 4096;

// Kept in the small page just before the memory handed out.
struct Mapping
{
  void* base;
  std::size_t length;
};

std::size_t roundUp(std::size_t value, std::size_t step)
{
  return (value + step - 1) / step * step;
}
#endif

} // namespace

void* allocateBulkBytes(std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes < 2 * hugePage || bytes > (std::size_t(1) << 60))
  {
    return nullptr;
  }
  // A mapping of its own rather than malloc's heap: the heap hands freed memory out again, and
  // huge-page advice on reused heap memory makes small allocations there resident by 2 MiB.
  const std::size_t length = roundUp(bytes, smallPage) + hugePage + smallPage;
  void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED)
  {
    return nullptr;
  }
  char* base = static_cast<char*>(mapped);
  char* start = reinterpret_cast<char*>(
      roundUp(reinterpret_cast<std::uintptr_t>(base) + smallPage, hugePage));
  char* keepBegin = start - smallPage;
  char* keepEnd = start + roundUp(bytes, smallPage);
  // Only what is used stays mapped: the header page and the bytes.
  if (keepBegin > base)
  {
    munmap(base, std::size_t(keepBegin - base));
  }
  if (base + length > keepEnd)
  {
    munmap(keepEnd, std::size_t(base + length - keepEnd));
  }
  // Advice only: without it the pages are just smaller. The last partial 2 MiB keeps small
  // pages, so that the memory's resident size is its own size and not that rounded up.
  madvise(start, bytes & ~(hugePage - 1), MADV_HUGEPAGE);
  auto* mapping = reinterpret_cast<Mapping*>(start - sizeof(Mapping));
  mapping->base = keepBegin;
  mapping->length = std::size_t(keepEnd - keepBegin);
  return start;
#else
  (void)bytes;
  return nullptr;
#endif
}

void freeBulkBytes(void* memory)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (memory)
  {
    const Mapping mapping =
        *reinterpret_cast<Mapping*>(static_cast<char*>(memory) - sizeof(Mapping));
    munmap(mapping.base, mapping.length);
  }
#else
  (void)memory;
#endif
}

} // namespace scenovis
