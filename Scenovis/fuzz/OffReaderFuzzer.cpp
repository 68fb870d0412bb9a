// libFuzzer target for vtkOFFReader: any byte string as an OFF file. Besides the sanitizers'
// faults it stops on a broken contract: an accepted mesh whose coordinates are not finite or
// whose triangles name missing points, a rejection that leaves output behind, a rejection
// without its one error message, or a result that depends on where the read buffer splits lines.
#include "OffParser.h"
#include "vtkOFFReader.h"

#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkIdTypeArray.h>
#include <vtkNew.h>
#include <vtkOutputWindow.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

[[noreturn]] void broken(const char* what)
{
  std::fprintf(stderr, "vtkOFFReader contract broken: %s\n", what);
  std::abort();
}

// One in-memory file for the whole run, reached by path like a file on disk: nothing is
// written to the file system and parallel fuzzing jobs do not share it.
struct MemoryFile
{
  MemoryFile()
  {
    fd = memfd_create("off-fuzz-input", 0);
    if (fd < 0)
    {
      std::perror("memfd_create");
      std::abort();
    }
    path = "/proc/self/fd/" + std::to_string(fd);
  }

  void assign(const std::uint8_t* data, std::size_t size)
  {
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
    {
      std::perror("memfd write");
      std::abort();
    }
  }

  int fd = -1;
  std::string path;
};

void countError(vtkObject*, unsigned long, void* client, void*)
{
  ++*static_cast<int*>(client);
}

struct Mesh
{
  bool accepted = false;
  vtkIdType points = 0;
  vtkIdType cells = 0;
  std::vector<float> coordinates;
  std::vector<vtkIdType> connectivity;
};

void checkAccepted(vtkPolyData* output, Mesh& mesh)
{
  vtkPoints* points = output->GetPoints();
  mesh.points = points ? points->GetNumberOfPoints() : 0;
  for (vtkIdType k = 0; k < mesh.points; ++k)
  {
    double p[3];
    points->GetPoint(k, p);
    for (double c : p)
    {
      if (!std::isfinite(c))
      {
        broken("accepted a coordinate that is not finite");
      }
      mesh.coordinates.push_back(float(c));
    }
  }
  vtkCellArray* polys = output->GetPolys();
  mesh.cells = polys ? polys->GetNumberOfCells() : 0;
  if (output->GetNumberOfVerts() || output->GetNumberOfLines() || output->GetNumberOfStrips())
  {
    broken("output holds cells other than triangles");
  }
  for (vtkIdType c = 0; c < mesh.cells; ++c)
  {
    vtkIdType n = 0;
    const vtkIdType* ids = nullptr;
    polys->GetCellAtId(c, n, ids);
    if (n != 3)
    {
      broken("a cell without three points");
    }
    for (vtkIdType k = 0; k < 3; ++k)
    {
      if (ids[k] < 0 || ids[k] >= mesh.points)
      {
        broken("a triangle names a point that was not read");
      }
      mesh.connectivity.push_back(ids[k]);
    }
  }
}

Mesh readWithReader(const std::string& path)
{
  int errors = 0;
  vtkNew<vtkCallbackCommand> observer;
  observer->SetCallback(countError);
  observer->SetClientData(&errors);

  vtkNew<vtkOFFReader> reader;
  reader->AddObserver(vtkCommand::ErrorEvent, observer);
  reader->SetFileName(path.c_str());
  reader->Update();

  Mesh mesh;
  vtkPolyData* output = reader->GetOutput();
  if (errors > 1)
  {
    broken("more than one error reported for one read");
  }
  if (errors == 1)
  {
    if (output->GetNumberOfPoints() != 0 || output->GetNumberOfCells() != 0)
    {
      broken("a rejected file left output behind");
    }
    return mesh;
  }
  mesh.accepted = true;
  checkAccepted(output, mesh);
  return mesh;
}

// The parser alone, with a read buffer of `bufferSize` bytes, so that line ends fall on buffer
// boundaries and lines outgrow the buffer.
Mesh readWithBuffer(const std::string& path, std::size_t bufferSize)
{
  offformat::ReadResult result = offformat::readOffFile(path.c_str(), bufferSize);
  Mesh mesh;
  if (!result.error.empty())
  {
    if (result.points || result.polys)
    {
      broken("a rejected read returned points or cells");
    }
    return mesh;
  }
  if (!result.points || !result.polys)
  {
    broken("an accepted read without points or cells");
  }
  vtkNew<vtkPolyData> output;
  output->SetPoints(result.points);
  output->SetPolys(result.polys);
  mesh.accepted = true;
  checkAccepted(output, mesh);
  return mesh;
}

bool same(const Mesh& a, const Mesh& b)
{
  return a.accepted == b.accepted && a.points == b.points && a.cells == b.cells &&
         a.connectivity == b.connectivity &&
         std::equal(a.coordinates.begin(), a.coordinates.end(), b.coordinates.begin(),
                    b.coordinates.end(), [](float x, float y) {
                      return std::memcmp(&x, &y, sizeof x) == 0; // -0 and 0 differ too
                    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // Rejections are expected by the million; the executive's own "returned failure" report
  // goes to the output window, which stays silent here.
  vtkOutputWindow::GetInstance()->SetDisplayMode(vtkOutputWindow::NEVER);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static MemoryFile file;
  file.assign(data, size);

  const Mesh mesh = readWithReader(file.path);
  // A buffer size chosen by the input itself, 1 to 64 bytes.
  const std::size_t bufferSize = size ? 1 + data[size - 1] % 64 : 1;
  if (!same(mesh, readWithBuffer(file.path, bufferSize)))
  {
    broken("the result depends on the read buffer's size");
  }
  return 0;
}
