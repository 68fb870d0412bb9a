// libFuzzer target: any byte string as a .ply point file, through parsePly and plyReadLimit.
#include "PlyFile.h"
#include "ReaderContract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  partfile::checkReader(data, size, partfile::parsePly, partfile::plyReadLimit, 3);
  partfile::checkDoubleRead(data, size, partfile::parsePly,
                            [](std::string_view bytes)
                            { return partfile::parsePlyPoints(bytes, nullptr, true).xyzDouble; });
  return 0;
}
