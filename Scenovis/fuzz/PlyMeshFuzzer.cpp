// libFuzzer target for the PLY road of mesh loading: any byte string as a PLY file, read as the
// viewer reads it. vtkPLYReader is not instrumented, so its faults show as crashes (and as
// ASan reports where they pass through intercepted calls). Cells naming missing points are not
// a fault of the read: mesh loading's own guard refuses them afterwards.
#include "FuzzSupport.h"

#include <vtkNew.h>
#include <vtkPLYReader.h>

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
  vtkNew<vtkPLYReader> reader;
  reader->SetFileName(file.path().c_str());
  const Read read = update(reader);
  if (!read.output)
  {
    broken("vtkPLYReader", "no poly data output");
  }
  return 0;
}
