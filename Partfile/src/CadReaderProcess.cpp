#include "CadReaderProcess.h"

#include "CadAnswer.h"
#include "InputFile.h"
#include "ReadContext.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace partfile
{
namespace
{
constexpr int pollMilliseconds = 100;
constexpr std::size_t chunkBytes = std::size_t(1) << 20;
// Where the reader finds its two descriptors; every other one is closed in it.
constexpr int readerInput = 3;
constexpr int readerAnswer = 4;

std::string systemError(const char* what, int code)
{
  return std::string(what) + ": " + std::strerror(code);
}

class Descriptor
{
public:
  explicit Descriptor(int fd = -1) : fd(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd; }
  void reset(int next = -1)
  {
    if (fd >= 0)
    {
      ::close(fd);
    }
    fd = next;
  }

private:
  int fd;
};

// A pipe or device, read here up to the context's limit, as an anonymous regular file.
void copyToMemoryFile(InputFile& file, ReadContext& context, Descriptor& copy)
{
  const std::string bytes = file.readAll();
  copy.reset(::memfd_create("partfile-cad", MFD_CLOEXEC));
  if (copy.get() < 0)
  {
    throw ReadFailure(
        context.message("could not be buffered (" + systemError("memfd", errno) + ")"));
  }
  std::size_t done = 0;
  while (done < bytes.size())
  {
    const ssize_t wrote = ::write(copy.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR)
    {
      continue;
    }
    if (wrote <= 0)
    {
      throw ReadFailure(context.message("could not be buffered (" +
                                        systemError("write", wrote < 0 ? errno : ENOSPC) + ")"));
    }
    done += std::size_t(wrote);
  }
}

// A descriptor the reader's set-up can dup onto 3 and 4 without clobbering another one: none of
// 0 to 4 (dup2 onto itself would also keep close-on-exec set).
int aboveStandardDescriptors(int fd, Descriptor& holder, ReadContext& context)
{
  if (fd > readerAnswer)
  {
    return fd;
  }
  holder.reset(::fcntl(fd, F_DUPFD_CLOEXEC, readerAnswer + 1));
  if (holder.get() < 0)
  {
    throw ReadFailure(context.message("could not be read (" + systemError("dup", errno) + ")"));
  }
  return holder.get();
}

std::string hexadecimal(double value)
{
  char text[64];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

// The reader's process: killed and reaped by the destructor unless wait() reaped it, so that no
// path out of a read leaves it running or a zombie.
class ReaderProcess
{
public:
  ReaderProcess(const std::string& reader, const std::vector<std::string>& arguments, int input,
                int answer, ReadContext& context)
  {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, input, readerInput);
    posix_spawn_file_actions_adddup2(&actions, answer, readerAnswer);
    // Its standard output is not the host's: OpenCASCADE may print, a host may speak on it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, readerAnswer + 1);
    // The reader starts with no signal blocked and the usual dispositions, whatever the host's
    // thread blocks or ignores (an ignored signal survives exec).
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1,
                             SIGUSR2, SIGXCPU, SIGXFSZ})
    {
      sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (const std::string& argument : arguments)
    {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const int failed =
        ::posix_spawn(&pid, reader.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed)
    {
      pid = -1;
      throw ReadFailure(context.message("could not be read: the CAD reader " + reader +
                                        " did not start (" + std::strerror(failed) + ")"));
    }
  }
  ~ReaderProcess()
  {
    if (pid > 0)
    {
      kill();
    }
  }
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;

  void kill()
  {
    ::kill(pid, SIGKILL);
    reap(0);
  }

  // Waits for the reader to end, checking the cancel flag meanwhile. False when its status is
  // lost: the host ignores SIGCHLD or reaped it itself.
  bool wait(ReadContext& context, int& status)
  {
    for (;;)
    {
      if (context.cancelled())
      {
        kill();
        throw ReadFailure(context.cancelledMessage());
      }
      const pid_t done = reap(WNOHANG);
      if (done != 0)
      {
        status = this->status;
        return done > 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

private:
  pid_t reap(int flags)
  {
    pid_t done;
    do
    {
      done = ::waitpid(pid, &status, flags);
    } while (done < 0 && errno == EINTR);
    if (done != 0)
    {
      pid = -1;
    }
    return done;
  }

  pid_t pid = -1;
  int status = 0;
};

std::string ending(int status)
{
  if (WIFSIGNALED(status))
  {
    return "crashed with signal " + std::to_string(WTERMSIG(status));
  }
  return "its reader exited with status " + std::to_string(WEXITSTATUS(status));
}

Mesh answerMesh(CadAnswer answer)
{
  if (!answer.failed)
  {
    return std::move(answer.mesh);
  }
  if (answer.failure == CadFailure::memory)
  {
    throw FormatError(answer.text.empty() ? std::string("OpenCASCADE ran out of memory")
                                          : excerpt(answer.text, 240));
  }
  throw FormatError(excerpt(answer.text, 240), answer.line);
}
} // namespace

std::uint64_t cadReaderMemoryLimit(std::uint64_t bytes, unsigned threads)
{
  constexpr std::uint64_t mebibyte = std::uint64_t(1) << 20;
  const std::uint64_t workers =
      threads ? threads : std::max(1u, std::thread::hardware_concurrency());
  const std::uint64_t floor =
      4096 * mebibyte + std::min<std::uint64_t>(workers, 1024) * 128 * mebibyte;
  return bytes > (~std::uint64_t(0)) / 256 ? ~std::uint64_t(0) : std::max(floor, 256 * bytes);
}

Mesh readCadInReaderProcess(InputFile& file, ReadContext& context, CadFormat format,
                            const std::string& reader)
{
  context.checkCancel();
  const ReadOptions& options = context.options();
  double reported = 0; // the fraction the host has seen
  Descriptor copy;
  int input = file.fd();
  std::uint64_t bytes = file.size();
  if (!file.regular())
  {
    copyToMemoryFile(file, context, copy);
    input = copy.get();
    bytes = std::uint64_t(::lseek(copy.get(), 0, SEEK_END));
    // What the opener may have reported of the bytes it read.
    reported = options.maxStreamBytes ? double(bytes) / double(options.maxStreamBytes) : 0;
  }
  if (reader.empty())
  {
    throw ReadFailure(context.message("could not be read: the library does not know where its "
                                      "CAD reader is"));
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
  {
    throw ReadFailure(context.message("could not be read (" + systemError("pipe", errno) + ")"));
  }
  Descriptor answer(ends[0]);
  Descriptor answerEnd(ends[1]);
  // Fewer wake-ups for a big mesh; the default size serves as well.
  ::fcntl(answer.get(), F_SETPIPE_SZ, int(chunkBytes));
  Descriptor inputHolder, answerHolder;
  const int childInput = aboveStandardDescriptors(input, inputHolder, context);
  const int childAnswer = aboveStandardDescriptors(answerEnd.get(), answerHolder, context);

  const std::vector<std::string> arguments = {
      reader,
      "--protocol=" + std::to_string(cadanswer::version),
      std::string("--format=") + (format == CadFormat::step ? "step" : "iges"),
      "--input-fd=" + std::to_string(readerInput),
      "--answer-fd=" + std::to_string(readerAnswer),
      "--bytes=" + std::to_string(bytes),
      "--linear-deflection=" + hexadecimal(options.linearDeflection),
      "--angular-deflection=" + hexadecimal(options.angularDeflection),
      "--threads=" + std::to_string(options.threads),
      "--memory-limit=" + std::to_string(cadReaderMemoryLimit(bytes, options.threads)),
  };
  ReaderProcess process(reader, arguments, childInput, childAnswer, context);
  // Only the reader holds the pipe's write end now: its end is the answer's end.
  answerEnd.reset();
  answerHolder.reset();
  inputHolder.reset();

  CadAnswerParser parser(
      [&](double fraction)
      {
        // The read's end (1) is the dispatcher's to report.
        fraction = std::min(fraction, 0.99);
        if (options.progress && fraction > reported)
        {
          reported = fraction;
          options.progress(fraction);
        }
      });
  std::vector<char> chunk(chunkBytes);
  for (;;)
  {
    pollfd ready{answer.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, pollMilliseconds);
    if (context.cancelled())
    {
      process.kill();
      throw ReadFailure(context.cancelledMessage());
    }
    if (polled < 0 && errno != EINTR)
    {
      throw ReadFailure(context.message("could not be read (" + systemError("poll", errno) + ")"));
    }
    if (polled <= 0)
    {
      continue;
    }
    const ssize_t got = ::read(answer.get(), chunk.data(), chunk.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
    {
      continue;
    }
    if (got < 0)
    {
      throw ReadFailure(context.message("could not be read (" + systemError("read", errno) + ")"));
    }
    if (got == 0)
    {
      break;
    }
    try
    {
      parser.feed(chunk.data(), std::size_t(got));
    }
    catch (const CadAnswerError& e)
    {
      process.kill();
      throw FormatError(
          std::string("OpenCASCADE failed on it (its reader's answer is malformed: ") + e.what() +
          ")");
    }
  }
  int status = 0;
  const bool known = process.wait(context, status);
  if (known && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
  {
    throw FormatError("OpenCASCADE failed on it (" + ending(status) + ")");
  }
  if (!parser.complete())
  {
    throw FormatError("OpenCASCADE failed on it (its reader's answer is malformed: it ends " +
                      parser.position() + ")");
  }
  return answerMesh(parser.take());
}
} // namespace partfile
