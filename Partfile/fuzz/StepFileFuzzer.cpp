// libFuzzer target: any byte string as a STEP file, read by readStepMesh from the library's
// opener, that is through the CAD reader process: OpenCASCADE's crashes, hangs and leaks end in
// that process as clean errors, and what this target finds are faults of the library's side.
// It checks the reader's contract: a mesh whose indices are in range and whose coordinates are
// finite, or FormatError / ReadFailure with a message that names the file; no other exception,
// no reader left running or unreaped, no descriptor left open. A read that takes longer than
// cancelAfter is cancelled, as a host would: OpenCASCADE hangs on some inputs, and the cancel
// must kill its process.
#include "CadFile.h"
#include "InputFile.h"
#include "ProcessCensus.h"
#include "ReadContext.h"
#include "StepContract.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr auto cancelAfter = std::chrono::seconds(4);

// True when this process has a reader child or any zombie. Not every child is a fault: the
// sanitizers keep a symbolizer process running once they have printed a stack.
bool readerLeftBehind()
{
  bool found = false;
  for (const pid_t pid : partfile::test::childProcesses())
  {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name = line.find('(');
    const std::size_t state = line.rfind(')');
    found = found || line.compare(name + 1, 15, "partfile-cad-re") == 0 ||
            (state != std::string::npos && line.compare(state + 2, 1, "Z") == 0);
  }
  return found;
}

// Sets the cancel flag when the read has not ended within cancelAfter.
class Watchdog
{
public:
  explicit Watchdog(std::atomic<bool>& cancel)
      : thread(
            [this, &cancel]
            {
              std::unique_lock<std::mutex> lock(mutex);
              if (!ended.wait_for(lock, cancelAfter, [this] { return done; }))
              {
                cancel = true;
              }
            })
  {
  }
  ~Watchdog()
  {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    ended.notify_one();
    thread.join();
  }

private:
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread thread;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The bytes as a file the opener can open by path, without touching the disk.
  const int fd = ::memfd_create("step_file_fuzzer", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, data, size) != ssize_t(size))
  {
    std::abort();
  }
  const std::size_t descriptors = partfile::test::openDescriptors();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::atomic<bool> cancel{false};
  partfile::ReadOptions options;
  options.threads = 1;
  options.cancel = &cancel;
  partfile::ReadContext context(path, options);
  {
    partfile::InputFile file(context);
    if (!file.ok())
    {
      partfile::stepContractBroken("the opener refused a memory file");
    }
    Watchdog watchdog(cancel);
    partfile::checkStepRead(path, context, [&] { return partfile::readStepMesh(file, context); });
  }
  // The reader is reaped and nothing of the read stays open (the opener's descriptor is closed).
  if (readerLeftBehind())
  {
    partfile::stepContractBroken("a reader process left running or unreaped");
  }
  if (partfile::test::openDescriptors() != descriptors)
  {
    partfile::stepContractBroken("a descriptor of the read left open");
  }
  ::close(fd);
  return 0;
}
