// libFuzzer target: any byte string as a .pcd point file, through parsePcd and pcdReadLimit.
#include "PcdFile.h"
#include "ReaderContract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  partfile::checkReader(data, size, partfile::parsePcd, partfile::pcdReadLimit,
                        88 + 1); // binary_compressed: LZF expands by at most 88
  return 0;
}
