#pragma once

// The STEP reader's contract, as both STEP fuzz targets check it: the one through the CAD reader
// process and the one that runs the process's code in its own. A read gives a mesh of at least
// one triangle whose indices are in range and whose coordinates are finite, or FormatError /
// ReadFailure with a message that names the file; no other exception.

#include "ReadContext.h"
#include "ReaderContract.h"

#include <Partfile/Partfile.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace partfile
{
[[noreturn]] inline void stepContractBroken(const char* what)
{
  std::fprintf(stderr, "STEP reader contract broken: %s\n", what);
  std::abort();
}

/// Runs `read` (a call that returns the Mesh of the file at `path`, read with `context`) and
/// aborts the run on a broken contract.
template <typename Read>
void checkStepRead(const std::string& path, const ReadContext& context, Read read)
{
  const auto checkMessage = [&path](const std::string& message)
  {
    if (message.rfind("File " + path + ": ", 0) != 0 || message.size() > 400)
    {
      std::fprintf(stderr, "%s\n", message.c_str());
      stepContractBroken("a message that does not name the file, or is too long");
    }
  };
  try
  {
    checkCadMesh(read(), stepContractBroken);
  }
  catch (const FormatError& e)
  {
    checkMessage(context.message(e.what(), e.line));
  }
  catch (const ReadFailure& e)
  {
    checkMessage(e.what());
  }
  catch (const std::bad_alloc&)
  {
    // the dispatcher's "not enough memory" message: a limit, not a fault
  }
  catch (...)
  {
    stepContractBroken("an exception the dispatcher does not expect from a reader");
  }
}
} // namespace partfile
