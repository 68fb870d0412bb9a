/*
 * Tells STEP and IGES files by their first bytes and reads both through one call that hands the
 * open file to the CAD reader process. The two tests look only at `head` and answer false when it
 * is too short; the two readers differ only in the format they pass on.
 */
#include "CadFile.h"

#include "CadReaderLocation.h"
#include "CadReaderProcess.h"

#include <cctype>
#include <cstring>

namespace partfile
{
bool recognisesStep(std::string_view head)
{
  if (head.substr(0, 3) == "\xEF\xBB\xBF")
  {
    head.remove_prefix(3);
  }
  while (!head.empty() && std::isspace(static_cast<unsigned char>(head.front())))
  {
    head.remove_prefix(1);
  }
  return head.substr(0, 12) == "ISO-10303-21";
}

bool recognisesIges(std::string_view head)
{
  constexpr std::size_t record = 80;
  // Column 73 is index 72, so the size test must come first.
  if (head.size() < record || head[72] != 'S')
  {
    return false;
  }
  for (std::size_t i = 0; i < 72; ++i)
  {
    const unsigned char c = static_cast<unsigned char>(head[i]);
    if (c < 0x20 || c > 0x7e)
    {
      return false;
    }
  }
  // Blanks may pad the sequence number, but seven blanks without a digit are refused.
  bool digits = false;
  for (std::size_t i = 73; i < record; ++i)
  {
    const unsigned char c = static_cast<unsigned char>(head[i]);
    if (!std::isdigit(c) && c != ' ')
    {
      return false;
    }
    digits = digits || std::isdigit(c);
  }
  // A record ends with the line, or (files without line ends) the next record follows at once.
  return digits &&
         (head.size() == record || head[record] == '\n' || head[record] == '\r' ||
          (head.size() > 2 * record - 8 && std::strchr("SGDPT", head[record + 72]) != nullptr));
}

Mesh readStepMesh(InputFile& file, ReadContext& context)
{
  return readCadInReaderProcess(file, context, CadFormat::step, cadReaderPath());
}

Mesh readIgesMesh(InputFile& file, ReadContext& context)
{
  return readCadInReaderProcess(file, context, CadFormat::iges, cadReaderPath());
}
} // namespace partfile
