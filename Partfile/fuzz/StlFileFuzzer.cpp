// libFuzzer target for vtkBoundedSTLReader: any byte string as an STL file. Besides the
// sanitizers' faults it stops on a broken contract (cells beyond the points, output after a
// rejection), on a result that depends on where the read buffer splits records and lines, and,
// for binary files that vtkSTLReader reads safely (exactly 84 + 50 n bytes, announcing no more
// than n triangles, seen as binary by both), on any difference from vtkSTLReader's output.
#include "FuzzSupport.h"
#include "StlParser.h"
#include "vtkBoundedSTLReader.h"

#include <vtkNew.h>
#include <vtkSTLReader.h>
#include <vtksys/SystemTools.hxx>

#include <cstdint>
#include <cstring>

using namespace scenovis;

using namespace fuzzsupport;

namespace
{

// Whether both readers take the input for a binary STL with triangles: the size fits, our reader's
// test for a "solid" header passes it as binary, and VTK's guess from the first bytes says binary.
bool binaryForBoth(const std::uint8_t* data, std::size_t size, const std::string& path)
{
  if (size < 84 + 50 || (size - 84) % 50 != 0)
  {
    return false;
  }
  std::size_t i = 0;
  while (i < 84 && std::strchr(" \t\n\v\f\r", data[i]) && data[i])
  {
    ++i;
  }
  const bool solid =
      i + 5 <= 84 && strncasecmp(reinterpret_cast<const char*>(data + i), "solid", 5) == 0;
  bool binaryBytes = false;
  for (std::size_t k = 0; k < 84; ++k)
  {
    const unsigned char c = data[k];
    binaryBytes |= (c < 0x20 && !std::strchr("\t\n\v\f\r", c)) || c == 0x7f || c == 0;
  }
  std::uint32_t announced = 0;
  std::memcpy(&announced, data + 80, 4);
  const std::uint64_t count = (size - 84) / 50;
  const bool ours = !solid || binaryBytes || announced == count;
  // vtkSTLReader reserves for the larger of the announced and the actual count.
  if (announced > count)
  {
    return false;
  }
  return ours &&
         vtksys::SystemTools::DetectFileType(path.c_str()) == vtksys::SystemTools::FileTypeBinary;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  silenceVtk();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static MemoryFile file;
  file.assign(data, size);

  const Read ours = readChecked<vtkBoundedSTLReader>(file, "vtkBoundedSTLReader");
  if (ours.errors > 1)
  {
    broken("vtkBoundedSTLReader", "more than one error for one read");
  }

  // A buffer size chosen by the input itself, 1 to 128 bytes.
  const std::size_t bufferSize = size ? 1 + data[size - 1] % 128 : 1;
  const stlformat::ReadResult split = stlformat::readStlFile(file.path().c_str(), bufferSize);
  if (split.error.empty() != (ours.errors == 0))
  {
    broken("vtkBoundedSTLReader", "the outcome depends on the read buffer's size");
  }
  if (split.error.empty())
  {
    vtkNew<vtkPolyData> mesh;
    mesh->SetPoints(split.points);
    mesh->SetPolys(split.polys);
    if (!sameMesh(mesh, ours.output))
    {
      broken("vtkBoundedSTLReader", "the result depends on the read buffer's size");
    }
  }

  if (binaryForBoth(data, size, file.path()))
  {
    vtkNew<vtkSTLReader> vtkReader;
    vtkReader->SetFileName(file.path().c_str());
    const Read theirs = update(vtkReader);
    if (theirs.errors != 0 || ours.errors != 0)
    {
      broken("vtkBoundedSTLReader", "a binary STL of valid size refused");
    }
    if (!sameMesh(ours.output, theirs.output))
    {
      broken("vtkBoundedSTLReader", "output differs from vtkSTLReader's");
    }
  }
  return 0;
}
