// libFuzzer target: any byte string as a .pcd point file, through parsePcd and pcdReadLimit.
#include "PcdFile.h"
#include "ReaderContract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  partfile::checkReader(data, size, partfile::parsePcd, partfile::pcdReadLimit,
                        partfile::maxPcdExpansion +
                            1); // binary_compressed expands that much at most
  partfile::checkDoubleRead(data, size, partfile::parsePcd,
                            [](std::string_view bytes)
                            { return partfile::parsePcdAs<double>(bytes, nullptr); });
  return 0;
}
