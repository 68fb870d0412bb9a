#pragma once

#include <cstddef>

namespace scenovis
{

/// Tells glibc's malloc that this process works with blocks of `largestArrayBytes`, as it learns
/// when a reader frees a temporary array of that size: one block of that size (at most glibc's
/// cap of 32 MiB on 64-bit systems) is allocated and freed at once. glibc then raises its mmap
/// threshold to that size and its trim threshold to twice it, so that the tens of megabytes the
/// OpenGL driver allocates and frees in every frame of a large mesh stay in the heap instead of
/// being given back to the kernel and asked for again at every frame.
///
/// Why: the viewer adopts the file library's arrays (and builds its own in mappings of their
/// own) without ever freeing a large block, so glibc kept its 128 KiB defaults, and frames of a
/// 2M-triangle mesh spent a third of their time in brk calls. A host that fixed the thresholds
/// itself (mallopt, GLIBC_TUNABLES) keeps them: glibc adapts only thresholds nobody set. The
/// thresholds only grow; the memory that the heap may keep grows with them, by twice the block.
/// Nothing happens for blocks below 128 KiB or with another C library. Any thread.
void adaptHeapToArrays(std::size_t largestArrayBytes);

} // namespace scenovis
