// libFuzzer target: any byte string as a .xyz point file, through parseXyz and xyzReadLimit.
#include "ReaderContract.h"
#include "XyzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  partfile::checkReader(data, size, partfile::parseXyz, partfile::xyzReadLimit, 3);
  partfile::checkDoubleRead(data, size, partfile::parseXyz,
                            [](std::string_view bytes)
                            { return partfile::parseXyzAs<double>(bytes, nullptr); });
  return 0;
}
