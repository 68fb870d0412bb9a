// libFuzzer target of the --initial file parser: any text gives twelve finite numbers or an
// InitialPoseError whose message holds no control byte, never a crash, an overread or another
// exception.

#include "InitialPose.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size > maxInitialPoseBytes)
  {
    return 0; // readInitialPose refuses such files before parsing
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  try
  {
    for (float v : parseInitialPose(text, "fuzz"))
    {
      if (!std::isfinite(v))
      {
        std::abort(); // the parser promises finite numbers
      }
    }
  }
  catch (const InitialPoseError& e)
  {
    for (const char* c = e.what(); *c; ++c)
    {
      if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
      {
        std::abort(); // the message would echo a control byte to the terminal
      }
    }
  }
  return 0;
}
