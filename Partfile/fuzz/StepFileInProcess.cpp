// libFuzzer target, run by hand: any byte string as a STEP file, read by readOcctCad, the CAD
// reader process's code, in this process and instrumented. OpenCASCADE's own crashes stop it
// (the seeds hostile_* hold some); step_file_fuzzer reads through the reader process instead.
// Besides the sanitizers' faults it checks the reader's contract: a mesh whose indices are in
// range and whose coordinates are finite, or FormatError / ReadFailure with a message that
// names the file; no other exception, OpenCASCADE's included.
//
//   cmake --build build-fuzz/projects/Partfile_fuzz --target step_file_in_process
//   build-fuzz/projects/Partfile_fuzz/step_file_in_process -detect_leaks=0 -timeout=10 \
//     -dict=Partfile/fuzz/step_file.dict CORPUS Partfile/fuzz/corpus/step_file
#include "OcctCadReader.h"
#include "ReadContext.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
[[noreturn]] void broken(const char* what)
{
  std::fprintf(stderr, "STEP reader contract broken: %s\n", what);
  std::abort();
}

void checkMesh(const partfile::Mesh& mesh)
{
  if (mesh.triangles.empty() || mesh.triangles.size() % 3 != 0 || mesh.xyz.size() % 3 != 0)
  {
    broken("a mesh without whole triangles");
  }
  for (const std::uint32_t index : mesh.triangles)
  {
    if (index >= mesh.vertexCount())
    {
      broken("a triangle index past the vertices");
    }
  }
  for (const float c : mesh.xyz)
  {
    if (!std::isfinite(c))
    {
      broken("a coordinate that is not finite");
    }
  }
}

void checkMessage(const std::string& message, const std::string& path)
{
  if (message.rfind("File " + path + ": ", 0) != 0 || message.size() > 400)
  {
    std::fprintf(stderr, "%s\n", message.c_str());
    broken("a message that does not name the file, or is too long");
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The bytes as the regular file the reader process would be handed.
  const int fd = ::memfd_create("step_file_in_process", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, data, size) != ssize_t(size))
  {
    std::abort();
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  partfile::ReadOptions options;
  options.threads = 1;
  partfile::ReadContext context(path, options);
  {
    try
    {
      checkMesh(partfile::readOcctCad(partfile::CadFormat::step, fd, size, context));
    }
    catch (const partfile::FormatError& e)
    {
      checkMessage(context.message(e.what(), e.line), path);
    }
    catch (const partfile::ReadFailure& e)
    {
      checkMessage(e.what(), path);
    }
    catch (const std::bad_alloc&)
    {
      // the dispatcher's "not enough memory" message: a limit, not a fault
    }
    catch (...)
    {
      broken("an exception the dispatcher does not expect from a reader");
    }
  }
  ::close(fd);
  return 0;
}
