// partfile-cad-reader: reads one STEP or IGES file through OpenCASCADE for the file library, in a
// process of its own, so that OpenCASCADE's crashes, hangs and leaks on hostile files end here.
//
//   partfile-cad-reader --protocol=1 --format=step|iges --input-fd=N --answer-fd=N --bytes=N
//                       --linear-deflection=X --angular-deflection=X --threads=N
//                       --memory-limit=BYTES
//
// The file is the descriptor --input-fd (a regular file, read from its start); the answer goes to
// --answer-fd in the protocol of CadAnswer.h. The library starts it (readCadInReaderProcess);
// it is no tool for people.
//
// Test hook, read by this program alone and by nothing in a host: PARTFILE_CAD_READER_TEST_HOOK
// set to "abort" makes it abort before it reads, set to "hang:<file>" makes it write its pid to
// <file> and wait for a signal. The library's tests use it to check what a crash and a cancel
// leave behind.
#include "CadAnswer.h"
#include "CadReaderProcess.h"
#include "OcctCadReader.h"
#include "ReadContext.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define CAD_READER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CAD_READER_ASAN 1
#endif
#endif

namespace
{
using namespace partfile;

struct Request
{
  CadFormat format = CadFormat::step;
  int input = -1;
  int answer = -1;
  std::uint64_t bytes = 0;
  double linearDeflection = 0;
  double angularDeflection = 0.5;
  unsigned long threads = 0;
  std::uint64_t memoryLimit = 0;
};

bool unsignedValue(const char* text, unsigned long long& value)
{
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  return *text >= '0' && *text <= '9' && *end == '\0' && errno == 0;
}

bool doubleValue(const char* text, double& value)
{
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

bool parse(int argc, char** argv, Request& request)
{
  bool protocol = false, format = false;
  for (int i = 1; i < argc; ++i)
  {
    const std::string_view argument = argv[i];
    const std::size_t equals = argument.find('=');
    if (argument.substr(0, 2) != "--" || equals == std::string_view::npos)
    {
      return false;
    }
    const std::string_view name = argument.substr(2, equals - 2);
    const char* value = argv[i] + equals + 1;
    unsigned long long number = 0;
    bool ok = true;
    if (name == "protocol")
    {
      ok = unsignedValue(value, number) && number == cadanswer::version;
      protocol = ok;
    }
    else if (name == "format")
    {
      ok = std::strcmp(value, "step") == 0 || std::strcmp(value, "iges") == 0;
      request.format = std::strcmp(value, "iges") == 0 ? CadFormat::iges : CadFormat::step;
      format = ok;
    }
    else if (name == "input-fd" || name == "answer-fd")
    {
      ok = unsignedValue(value, number) && number <= 1024;
      (name == "input-fd" ? request.input : request.answer) = int(number);
    }
    else if (name == "bytes" || name == "memory-limit")
    {
      ok = unsignedValue(value, number);
      (name == "bytes" ? request.bytes : request.memoryLimit) = number;
    }
    else if (name == "threads")
    {
      ok = unsignedValue(value, number) && number <= 1u << 20;
      request.threads = static_cast<unsigned long>(number);
    }
    else if (name == "linear-deflection")
    {
      ok = doubleValue(value, request.linearDeflection);
    }
    else if (name == "angular-deflection")
    {
      ok = doubleValue(value, request.angularDeflection);
    }
    else
    {
      ok = false;
    }
    if (!ok)
    {
      return false;
    }
  }
  return protocol && format && request.input >= 0 && request.answer >= 0;
}

// No core file of a crash on a hostile file, and an address space that a runaway parse or
// tessellation cannot grow past. AddressSanitizer reserves terabytes of shadow memory up front:
// an instrumented build keeps no address-space limit.
bool limitResources(const Request& request)
{
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
#ifdef CAD_READER_ASAN
  (void)request;
  return false;
#else
  if (request.memoryLimit == 0)
  {
    return false;
  }
  const rlimit space{rlim_t(request.memoryLimit), rlim_t(request.memoryLimit)};
  return ::setrlimit(RLIMIT_AS, &space) == 0;
#endif
}

void testHook()
{
  const char* hook = std::getenv("PARTFILE_CAD_READER_TEST_HOOK");
  if (!hook)
  {
    return;
  }
  const std::string_view what = hook;
  if (what == "abort")
  {
    std::abort();
  }
  if (what.substr(0, 5) == "hang:")
  {
    std::ofstream(std::string(what.substr(5))) << ::getpid() << '\n';
    for (;;)
    {
      ::pause();
    }
  }
}
} // namespace

int main(int argc, char** argv)
{
  // This process alone: a library that closed its end makes a write fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // A host that dies leaves no reader behind.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  Request request;
  if (!parse(argc, argv, request))
  {
    std::fprintf(stderr,
                 "%s: started with arguments it does not take; the file library starts "
                 "it, see CadReaderMain.cpp\n",
                 argv[0]);
    return 2;
  }
  const bool limited = limitResources(request);
  testHook();

  CadAnswerWriter out(request.answer);
  if (!out.header())
  {
    ::_exit(3);
  }
  ReadOptions options;
  options.linearDeflection = request.linearDeflection;
  options.angularDeflection = request.angularDeflection;
  options.threads = unsigned(request.threads);
  options.progress = [&out](double fraction) { out.progress(fraction); };
  // Messages go without a file name: the library names the file.
  ReadContext context("", options);
  bool answered = false;
  try
  {
    const Mesh mesh = readOcctCad(request.format, request.input, request.bytes, context);
    answered = out.mesh(mesh);
  }
  catch (const FormatError& e)
  {
    answered = out.error(CadFailure::format, e.what(), e.line);
  }
  catch (const std::bad_alloc&)
  {
    const std::string text = limited ? "OpenCASCADE ran out of the " +
                                           std::to_string(request.memoryLimit >> 20) +
                                           " MiB of address space its reader may use"
                                     : "OpenCASCADE ran out of memory";
    answered = out.error(CadFailure::memory, text, 0);
  }
  catch (const std::exception& e)
  {
    answered =
        out.error(CadFailure::format, std::string("OpenCASCADE failed on it: ") + e.what(), 0);
  }
  // Straight out: OpenCASCADE's static destructors and leak reports are no part of the answer.
  ::_exit(answered ? 0 : 3);
}
