// libFuzzer target: any byte string as an OBJ file, parsed from memory by parseObj and read from
// a memory file through the opener in pieces (sizes and the line limit chosen by the input).
// Besides the sanitizers' faults it checks the reader's contract: a mesh or a FormatError, never
// anything else; every triangle names a vertex that exists; every coordinate finite; no more
// triangles than the bytes can hold; and the same outcome however the bytes arrive.
#include "InputFile.h"
#include "ObjFile.h"
#include "ReadContext.h"
#include "ReaderContract.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
using partfile::Mesh;

[[noreturn]] void broken(const char* what)
{
  std::fprintf(stderr, "OBJ reader contract broken: %s\n", what);
  std::abort();
}

struct Outcome
{
  bool accepted = false;
  Mesh mesh;
  std::string error;
  std::uint64_t line = 0;
};

template <typename Read> Outcome outcomeOf(Read read)
{
  Outcome o;
  try
  {
    o.mesh = read();
    o.accepted = true;
  }
  catch (const partfile::FormatError& e)
  {
    o.error = e.what();
    o.line = e.line;
  }
  return o;
}

void checkMesh(const Outcome& o, std::size_t size)
{
  if (!o.accepted)
  {
    if (o.error.empty() || o.error.size() > 300)
    {
      broken("a message empty or longer than 300 characters");
    }
    return;
  }
  const Mesh& mesh = o.mesh;
  if (mesh.xyz.empty())
  {
    broken("accepted without vertices");
  }
  partfile::checkMeshArrays(mesh, broken);
  // A face of n references takes at least 2n bytes and gives n - 2 triangles.
  if (mesh.triangleCount() > size / 2)
  {
    broken("more triangles than the bytes can hold");
  }
}

bool same(const Outcome& a, const Outcome& b)
{
  return a.accepted == b.accepted && a.error == b.error && a.line == b.line &&
         a.mesh.xyz == b.mesh.xyz && a.mesh.triangles == b.mesh.triangles;
}

// One memory file for all runs, opened by path as a host opens a file.
int memoryFile()
{
  static const int fd = ::memfd_create("obj_file_fuzzer", 0);
  if (fd < 0)
  {
    broken("memfd_create failed");
  }
  return fd;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t lineLimit = 16 + (size ? std::size_t(data[size - 1]) * 64 : 0);
  const Outcome whole = outcomeOf([&] { return partfile::parseObj(bytes, lineLimit); });
  checkMesh(whole, size);

  const int fd = memoryFile();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != ssize_t(size))
  {
    broken("the memory file could not be written");
  }
  partfile::ReadOptions options;
  options.maxLineLength = lineLimit;
  partfile::ReadContext context("/proc/self/fd/" + std::to_string(fd), options);
  partfile::InputFile file(context);
  if (!file.ok())
  {
    broken("the memory file could not be opened");
  }
  const std::size_t piece =
      std::max<std::size_t>(std::size_t(1) << (size ? data[0] % 13 : 0), size / 1024);
  const Outcome pieces =
      outcomeOf([&] { return partfile::readObjMeshInPieces(file, context, piece); });
  if (!same(whole, pieces))
  {
    broken("the bytes read in pieces give another outcome than the whole text");
  }
  return 0;
}
