// libFuzzer target for vtkOFFReader: any byte string as an OFF file. Besides the sanitizers'
// faults it stops on a broken contract: an accepted mesh whose coordinates are not finite or
// whose triangles name missing points, a rejection that leaves output behind, a rejection
// without its one error message, or a result (the error message included) that depends on where
// the one-thread read buffer splits lines, or on reading with one thread or many in windows and
// chunks that end anywhere.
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

using namespace scenovis;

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

struct Errors
{
  int count = 0;
  std::string last; // the message text, after VTK's "(address): "
};

void countError(vtkObject*, unsigned long, void* client, void* call)
{
  auto* errors = static_cast<Errors*>(client);
  ++errors->count;
  std::string message = static_cast<const char*>(call);
  const auto start = message.find("): ");
  message = start == std::string::npos ? message : message.substr(start + 3);
  while (!message.empty() && message.back() == '\n')
  {
    message.pop_back();
  }
  errors->last = message;
}

struct Mesh
{
  bool accepted = false;
  std::string error;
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
  Errors errors;
  vtkNew<vtkCallbackCommand> observer;
  observer->SetCallback(countError);
  observer->SetClientData(&errors);

  vtkNew<vtkOFFReader> reader;
  reader->AddObserver(vtkCommand::ErrorEvent, observer);
  reader->SetFileName(path.c_str());
  reader->Update();

  Mesh mesh;
  vtkPolyData* output = reader->GetOutput();
  if (errors.count > 1)
  {
    broken("more than one error reported for one read");
  }
  if (errors.count == 1)
  {
    if (output->GetNumberOfPoints() != 0 || output->GetNumberOfCells() != 0)
    {
      broken("a rejected file left output behind");
    }
    mesh.error = errors.last;
    return mesh;
  }
  mesh.accepted = true;
  checkAccepted(output, mesh);
  return mesh;
}

// The parser alone with `options`: a one-thread read buffer of a few bytes, so that line ends
// fall on buffer boundaries and lines outgrow the buffer, or the parallel read with windows and
// chunks of a few bytes.
Mesh readWithOptions(const std::string& path, const offformat::ReadOptions& options)
{
  offformat::ReadResult result = offformat::readOffFile(path.c_str(), options);
  Mesh mesh;
  mesh.error = result.error;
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
  return a.accepted == b.accepted && a.error == b.error && a.points == b.points &&
         a.cells == b.cells && a.connectivity == b.connectivity &&
         std::equal(a.coordinates.begin(), a.coordinates.end(), b.coordinates.begin(),
                    b.coordinates.end(),
                    [](float x, float y)
                    {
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
  // Sizes chosen by the input itself: a buffer of 1 to 64 bytes, windows of 1 to 256 and chunks
  // of 1 to 64.
  offformat::ReadOptions buffered;
  buffered.threads = offformat::Threads::one;
  buffered.bufferSize = size ? 1 + data[size - 1] % 64 : 1;
  if (!same(mesh, readWithOptions(file.path, buffered)))
  {
    broken("the result depends on the read buffer's size");
  }
  offformat::ReadOptions chunked;
  chunked.threads = offformat::Threads::chunked;
  chunked.windowSize = size ? 1 + data[0] : 1;
  chunked.chunkSize = size > 1 ? 1 + data[size - 2] % 64 : 1;
  if (!same(mesh, readWithOptions(file.path, chunked)))
  {
    broken("the parallel read differs from the one-thread read");
  }
  return 0;
}
