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
#include "StepContract.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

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
  partfile::checkStepRead(
      path, context,
      [&] { return partfile::readOcctCad(partfile::CadFormat::step, fd, size, context); });
  ::close(fd);
  return 0;
}
