#pragma once

#include <cstddef>
#include <cstdint>

namespace partfile
{

/// The most bytes LZF can produce from `compressedSize` bytes: a three-byte back reference
/// expands to 264 bytes, everything else expands less.
constexpr std::uint64_t lzfMaxExpansion(std::uint64_t compressedSize)
{
  return 88 * compressedSize;
}

/// Expands the LZF data in [in, in + inSize) into `out`, which holds `outSize` bytes. True only
/// when the data is well formed and expands to exactly `outSize` bytes; never reads or writes
/// outside the two ranges.
bool lzfDecompress(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                   std::size_t outSize);

} // namespace partfile
