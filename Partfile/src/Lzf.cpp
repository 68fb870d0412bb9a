#include "Lzf.h"

#include <cstring>

namespace partfile
{

bool lzfDecompress(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                   std::size_t outSize)
{
  std::size_t ip = 0;
  std::size_t op = 0;
  while (ip < inSize)
  {
    const unsigned control = in[ip++];
    if (control < 32)
    {
      // A literal run of control + 1 bytes.
      const std::size_t length = control + 1;
      if (length > inSize - ip || length > outSize - op)
      {
        return false;
      }
      std::memcpy(out + op, in + ip, length);
      ip += length;
      op += length;
      continue;
    }
    // A back reference: length in the top three bits (7: one more length byte follows), then
    // thirteen bits of distance.
    std::size_t length = control >> 5;
    if (length == 7)
    {
      if (ip == inSize)
      {
        return false;
      }
      length += in[ip++];
    }
    length += 2;
    if (ip == inSize)
    {
      return false;
    }
    const std::size_t distance = (std::size_t(control & 0x1f) << 8) + in[ip++] + 1;
    if (distance > op || length > outSize - op)
    {
      return false;
    }
    // Byte by byte: the source may overlap what this reference writes.
    for (std::size_t k = 0; k < length; ++k, ++op)
    {
      out[op] = out[op - distance];
    }
  }
  return op == outSize;
}

} // namespace partfile
