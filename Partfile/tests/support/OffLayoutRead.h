#pragma once

// The OFF reader run with a chosen layout, as the tests and the OFF fuzz target both compare its
// layouts against readMesh. Header only: the fuzz project compiles no test support sources.

#include "InputFile.h"
#include "OffFile.h"
#include "ReadContext.h"

#include <Partfile/Partfile.h>

#include <string>

namespace partfile::test
{
/// The OFF reader over the file at `path` with `layout` and `threads` (ReadOptions::threads),
/// its failures turned into the message the way readMesh makes it, so that the outcomes of two
/// layouts compare whole, the message included.
inline Mesh readOffWithLayout(const std::string& path, const offfile::Layout& layout,
                              unsigned threads)
{
  ReadOptions options;
  options.threads = threads;
  ReadContext context(path, options);
  InputFile file(context);
  if (!file.ok())
  {
    return Mesh::failed(file.error());
  }
  try
  {
    return offfile::readOff(file, context, layout);
  }
  catch (const FormatError& e)
  {
    return Mesh::failed(context.message(e.what(), e.line));
  }
  catch (const ReadFailure& e)
  {
    return Mesh::failed(e.what());
  }
}
} // namespace partfile::test
