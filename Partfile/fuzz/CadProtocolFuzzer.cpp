// libFuzzer target: any byte string as the CAD reader process's answer, parsed as the library
// parses it. The first byte chooses the size of the pieces it is fed in; whole or in pieces, the
// parser must come to the same answer or the same refusal, and an answer it takes must keep the
// mesh contract: whole triangles, corners below the vertex count, finite coordinates, progress
// within 0 to 1.
#include "CadAnswer.h"
#include "ReaderContract.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
[[noreturn]] void broken(const char* what)
{
  std::fprintf(stderr, "CAD answer parser broken: %s\n", what);
  std::abort();
}

struct Outcome
{
  bool refused = false;
  std::string reason;
  partfile::CadAnswer answer;
  std::vector<double> fractions;
};

Outcome parse(const char* data, std::size_t size, std::size_t piece)
{
  Outcome outcome;
  try
  {
    partfile::CadAnswerParser parser([&](double f) { outcome.fractions.push_back(f); });
    for (std::size_t at = 0; at < size; at += piece)
    {
      parser.feed(data + at, std::min(piece, size - at));
    }
    if (!parser.complete())
    {
      throw partfile::CadAnswerError("it ends " + parser.position());
    }
    outcome.answer = parser.take();
  }
  catch (const partfile::CadAnswerError& e)
  {
    outcome.refused = true;
    outcome.reason = e.what();
  }
  return outcome;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size == 0)
  {
    return 0;
  }
  const std::size_t piece = 1 + data[0] % 17;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const Outcome whole = parse(bytes, size - 1, size);
  const Outcome pieces = parse(bytes, size - 1, piece);
  if (whole.refused != pieces.refused || whole.reason != pieces.reason ||
      whole.fractions != pieces.fractions || whole.answer.text != pieces.answer.text ||
      whole.answer.mesh.xyz != pieces.answer.mesh.xyz ||
      whole.answer.mesh.triangles != pieces.answer.mesh.triangles)
  {
    broken("pieces and the whole differ");
  }
  for (const double f : whole.fractions)
  {
    if (!(f >= 0 && f <= 1))
    {
      broken("a progress fraction outside 0 to 1");
    }
  }
  if (whole.refused || whole.answer.failed)
  {
    return 0;
  }
  partfile::checkCadMesh(whole.answer.mesh, broken);
  return 0;
}
