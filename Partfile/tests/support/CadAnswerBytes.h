#pragma once

#include "CadAnswer.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace partfile::test
{
/// The bytes of a CAD reader's answer, written field by field as CadAnswer.h lays them out, so
/// that a test can state well-formed and malformed answers alike.
struct AnswerBytes
{
  std::string bytes;

  AnswerBytes& raw(const std::string& text)
  {
    bytes += text;
    return *this;
  }
  template <typename T> AnswerBytes& value(T v)
  {
    char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    bytes.append(b, sizeof v);
    return *this;
  }
  AnswerBytes& header() { return raw("PFCA").value(cadanswer::version); }
  AnswerBytes& progress(double fraction) { return raw("P").value(fraction); }
  AnswerBytes& mesh(std::uint64_t vertices, std::uint64_t triangles, const std::vector<float>& xyz,
                    const std::vector<std::uint32_t>& corners)
  {
    raw("M").value(vertices).value(triangles);
    for (const float c : xyz)
    {
      value(c);
    }
    for (const std::uint32_t c : corners)
    {
      value(c);
    }
    return *this;
  }
  /// `length`: the announced length of the text, its size when ~0.
  AnswerBytes& error(CadFailure failure, const std::string& text, std::uint64_t line,
                     std::uint32_t length = ~std::uint32_t(0))
  {
    raw("E").value(static_cast<std::uint8_t>(failure)).value(line);
    value(length == ~std::uint32_t(0) ? std::uint32_t(text.size()) : length);
    return raw(text);
  }
};
} // namespace partfile::test
