// libFuzzer target: any byte string as an OFF file, read through readMesh and through the OFF
// reader's other layouts. Besides the sanitizers' faults it stops on a broken contract: an
// accepted mesh whose coordinates are not finite or whose triangles name missing vertices, arrays
// (or memory held for them) larger than the bytes can hold, a rejection that returns data or a
// message that is not one printable sentence naming the file, or a result (the message included)
// that depends on where the one-thread read buffer splits lines, or on reading with two threads
// in windows and chunks that end anywhere.
#include "OffFile.h"
#include "OffLayoutRead.h"
#include "ReaderContract.h"

#include <Partfile/Partfile.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
using partfile::Mesh;
using partfile::offfile::Layout;
using partfile::offfile::Mode;

[[noreturn]] void broken(const char* what)
{
  std::fprintf(stderr, "OFF reader contract broken: %s\n", what);
  std::abort();
}

void checkContract(const Mesh& mesh, const std::string& path, std::size_t size)
{
  if (!mesh.ok())
  {
    if (!mesh.xyz.empty() || !mesh.triangles.empty())
    {
      broken("a rejected read returned data");
    }
    const std::string error = mesh.error();
    if (error.rfind("File " + path, 0) != 0 || error.back() != '.' ||
        error.size() > path.size() + 300)
    {
      broken("a message that is not one sentence naming the file");
    }
    for (const char c : error)
    {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
      {
        broken("a message with an unprintable byte");
      }
    }
    return;
  }
  partfile::checkMeshArrays(mesh, broken);
  // A vertex line takes at least 6 bytes ("0 0 0\n"), a face of n vertices at least 2n + 2.
  if (mesh.vertexCount() > (size + 1) / 6 || mesh.triangleCount() > size / 2)
  {
    broken("more vertices or triangles than the bytes can hold");
  }
  if (mesh.xyz.capacity() > mesh.xyz.size() + mesh.xyz.size() / 8 + 1024 ||
      mesh.triangles.capacity() > mesh.triangles.size() + mesh.triangles.size() / 8 + 1024)
  {
    broken("memory held beyond the arrays");
  }
}

bool same(const Mesh& a, const Mesh& b)
{
  // memcmp: -0 and 0 differ too.
  return a.error() == b.error() && a.xyz.size() == b.xyz.size() && a.triangles == b.triangles &&
         (a.xyz.empty() || std::memcmp(a.xyz.data(), b.xyz.data(), a.xyz.size() * 4) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static partfile::MemoryFile file;
  file.assign(data, size);

  partfile::ReadOptions options;
  options.format = "OFF";
  const Mesh mesh = partfile::readMesh(file.path(), options);
  checkContract(mesh, file.path(), size);

  // Sizes chosen by the input itself: a buffer of 1 to 64 bytes, windows of 1 to 256 and chunks
  // of 1 to 64.
  Layout buffered;
  buffered.mode = Mode::one;
  buffered.bufferSize = size ? 1 + data[size - 1] % 64 : 1;
  if (!same(mesh, partfile::test::readOffWithLayout(file.path(), buffered, 1)))
  {
    broken("the result depends on the read buffer's size");
  }
  Layout chunked;
  chunked.mode = Mode::chunked;
  chunked.windowSize = size ? 1 + data[0] : 1;
  chunked.chunkSize = size > 1 ? 1 + data[size - 2] % 64 : 1;
  if (!same(mesh, partfile::test::readOffWithLayout(file.path(), chunked, 2)))
  {
    broken("the parallel read differs from the one-thread read");
  }
  return 0;
}
