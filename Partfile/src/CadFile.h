#pragma once

#include <Partfile/Partfile.h>

#include <string_view>

namespace partfile
{
class InputFile;
class ReadContext;

/// True when `head` begins (after a byte-order mark or blanks) with "ISO-10303-21", the first
/// keyword of a STEP exchange file.
bool recognisesStep(std::string_view head);
/// True when `head` starts with an IGES start record: 72 columns of printable text, 'S' in
/// column 73 and a sequence number in columns 74 to 80, then the end of the line or the next
/// record.
bool recognisesIges(std::string_view head);

/// Reads a STEP or IGES model through OpenCASCADE in the CAD reader process (see
/// readCadInReaderProcess and readOcctCad): the opener's descriptor is handed to it, its shape
/// transferred there in millimetres and tessellated. A file OpenCASCADE cannot parse, one that
/// transfers no shape, a shape with no face, and a reader that crashes, fails or answers
/// wrongly throw FormatError; ReadFailure when the reader cannot be started or the read is
/// cancelled. Reads on several threads are several processes: nothing is serialised.
Mesh readStepMesh(InputFile& file, ReadContext& context);
Mesh readIgesMesh(InputFile& file, ReadContext& context);
} // namespace partfile
