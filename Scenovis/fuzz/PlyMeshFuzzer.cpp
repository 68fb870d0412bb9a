// libFuzzer target for vtkBoundedPLYReader, the PLY road of mesh loading: any byte string as a
// PLY file. vtkPLYReader is not instrumented, so its faults show as crashes (and as ASan reports
// where they pass through intercepted calls) or as the output contract broken: a cell naming a
// point that does not exist, a point array of another length than the points, output after a
// rejection.
#include "FuzzSupport.h"
#include "vtkBoundedPLYReader.h"

#include <cstdint>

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
  readChecked<vtkBoundedPLYReader>(file, "vtkBoundedPLYReader");
  return 0;
}
