// libFuzzer target for vtkBoundedOBJReader: any byte string as an OBJ file. vtkOBJReader is not
// instrumented, so its faults show as crashes or as the output contract broken: a cell naming a
// point that does not exist, a point array of another length than the points (what a mapper
// would read past), output after a rejection. The check alone also runs with a read buffer
// chosen by the input, which must not change its verdict.
#include "FuzzSupport.h"
#include "ObjPrescan.h"
#include "vtkBoundedOBJReader.h"

#include <cstdint>

using namespace scenovis;

using namespace fuzzsupport;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  silenceVtk();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static MemoryFile file;
  file.assign(data, size);

  const std::size_t bufferSize = size ? 1 + data[size - 1] % 64 : 1;
  const bool accepted = objformat::prescanObjFile(file.path().c_str()).empty();
  if (accepted != objformat::prescanObjFile(file.path().c_str(), bufferSize).empty())
  {
    broken("vtkBoundedOBJReader", "the check's verdict depends on the read buffer's size");
  }

  const Read read = readChecked<vtkBoundedOBJReader>(file, "vtkBoundedOBJReader");
  if (!accepted && read.errors == 0)
  {
    broken("vtkBoundedOBJReader", "a file the check refused was read");
  }
  return 0;
}
