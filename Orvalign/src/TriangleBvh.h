#pragma once

// The bounding-volume hierarchy of a Surface: axis-aligned boxes over its triangles, split by
// the surface area heuristic over binned centroids, laid out for the closest-point descent.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace orvalign
{

/// One node: its box, and either two children (count 0; at first and first + 1) or a leaf of
/// `count` triangles (slots first .. first + count - 1 of the leaf order).
struct BvhNode
{
  float lo[3];
  std::uint32_t first;
  float hi[3];
  std::uint32_t count;
};

/// Storage of the nodes on 64-byte lines. Two children always start at an even index, so the
/// pair a descent tests together is one cache line, not two halves of neighbouring ones.
template <class T> struct CacheLineAllocator
{
  using value_type = T;
  static constexpr std::align_val_t alignment{64};
  CacheLineAllocator() = default;
  template <class U> CacheLineAllocator(const CacheLineAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, alignment); }
  template <class U> bool operator==(const CacheLineAllocator<U>&) const { return true; }
  template <class U> bool operator!=(const CacheLineAllocator<U>&) const { return false; }
};

using BvhNodes = std::vector<BvhNode, CacheLineAllocator<BvhNode>>;

/// A triangle's box as it enters the build, with its index in the caller's numbering. Each
/// corner fills 16 bytes, so that the build reads it as one vector; the fourth lane after `lo`
/// is zero.
struct alignas(16) BvhPrimitive
{
  float lo[3];
  float zero = 0;
  float hi[3];
  std::uint32_t index = 0;
};

/// Deep enough for any hierarchy buildBvh makes: below 40 levels it splits at the median,
/// which halves the count, so no path is longer than 40 + 32 nodes.
constexpr int maxBvhDepth = 72;

/// Builds the hierarchy over `primitives` (at least one), reordering them into the leaf order:
/// afterwards primitives[slot].index is the caller's index of the triangle in each slot. The
/// root is node 0; node 1 is unused padding, so that every pair of children is line-aligned.
BvhNodes buildBvh(std::vector<BvhPrimitive>& primitives);

} // namespace orvalign
