#pragma once

#include <Partfile/Partfile.h>

#include <cstdint>
#include <string>

namespace partfile
{
class InputFile;
class ReadContext;

enum class CadFormat
{
  step,
  iges
};

/// The address space the CAD reader process allows itself for a file of `bytes`: 256 times the
/// file, at least 4 GiB plus 128 MiB per worker thread it may start (each thread's stack and
/// malloc arena are reserved address space, used or not).
std::uint64_t cadReaderMemoryLimit(std::uint64_t bytes, unsigned threads);

/// Reads a CAD model in a process of its own: the executable `reader` (partfile-cad-reader, see
/// cadReaderPath()) is started with posix_spawn, inherits the opener's descriptor (a pipe or
/// device is first read here into an anonymous memory file, so that it gets a regular file) and
/// answers on a pipe in the protocol of CadAnswer.h. A crash, a hang, a leak or runaway memory
/// in OpenCASCADE thus ends that process only.
///
/// Progress reports of the reader go to the context's callback on this thread, never
/// decreasing; the cancel flag is polled every 100 ms and kills the reader ("cancelled"). The
/// reader is reaped on every path (this thread waits for its pid alone) and every descriptor
/// made here is closed; the host's signal dispositions are left as they are. Throws FormatError
/// with the reader's reason or with what became of it ("OpenCASCADE failed on it (crashed with
/// signal 11)"), ReadFailure when it cannot be started or the read is cancelled.
Mesh readCadInReaderProcess(InputFile& file, ReadContext& context, CadFormat format,
                            const std::string& reader);
} // namespace partfile
