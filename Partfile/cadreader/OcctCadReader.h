#pragma once

#include "CadReaderProcess.h"

#include <Partfile/Partfile.h>

#include <cstdint>

namespace partfile
{
class ReadContext;

/// Reads a STEP or IGES model through OpenCASCADE, in the process that calls it (the CAD reader
/// process, and the in-process fuzz target): the first `bytes` bytes of the regular file open
/// on `fd` are read from its start without moving its offset (STEP; IGES takes the file by its
/// /proc/self/fd path, as OpenCASCADE's IGES reader opens paths only), the shape transferred in
/// millimetres and tessellated (see meshShape). A file OpenCASCADE cannot parse, one that
/// transfers no shape and a shape with no face throw FormatError with OpenCASCADE's reason; no
/// OpenCASCADE exception leaves it, its exhausted memory is std::bad_alloc. STEP files pass
/// checkStepReferences first.
///
/// OpenCASCADE keeps its translators' settings and default messenger process-wide: one call at a
/// time per process.
Mesh readOcctCad(CadFormat format, int fd, std::uint64_t bytes, ReadContext& context);
} // namespace partfile
