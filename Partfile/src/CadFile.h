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

/// Reads a STEP or IGES model through OpenCASCADE: the file is read once from the opener's
/// descriptor, its shape transferred in millimetres and tessellated (see meshShape). A file
/// OpenCASCADE cannot parse, one that transfers no shape and a shape with no face throw
/// FormatError with OpenCASCADE's reason; no OpenCASCADE exception leaves these functions.
/// OpenCASCADE's reading is serialised across threads (its settings and translators are
/// process-wide); the tessellation of different files runs concurrently.
Mesh readStepMesh(InputFile& file, ReadContext& context);
Mesh readIgesMesh(InputFile& file, ReadContext& context);
} // namespace partfile
