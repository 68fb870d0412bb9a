#pragma once

// What the three point-file fuzz targets check besides the sanitizers' faults: a reader either
// returns points or throws FormatError (never anything else, never an empty list), returns no
// more points than the bytes can hold, and gives the same outcome on the bytes that the loader
// would keep after asking the reader's read limit about any prefix.

#include "TextScanning.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace partfile
{

struct Outcome
{
  bool accepted = false;
  Coordinates points;
  std::string error;
  std::size_t line = 0;
};

[[noreturn]] inline void broken(const char* what)
{
  std::fprintf(stderr, "point-file reader contract broken: %s\n", what);
  std::abort();
}

template <typename Parse> Outcome outcomeOf(Parse parse, std::string_view bytes)
{
  Outcome o;
  try
  {
    o.points = parse(bytes);
    o.accepted = true;
  }
  catch (const FormatError& e)
  {
    o.error = e.what();
    o.line = e.line;
    if (o.error.size() > 300)
    {
      broken("a message longer than 300 characters");
    }
  }
  return o;
}

inline bool sameOutcome(const Outcome& a, const Outcome& b)
{
  return a.accepted == b.accepted && a.error == b.error && a.line == b.line &&
         a.points.size() == b.points.size() &&
         (a.points.empty() ||
          std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(float)) == 0);
}

/// `maxExpansion`: how many bytes of coordinates one byte of input may yield at most.
template <typename Parse, typename Limit>
void checkReader(const std::uint8_t* data, std::size_t size, Parse parse, Limit limit,
                 std::uint64_t maxExpansion)
{
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Outcome whole = outcomeOf(parse, bytes);
  if (whole.accepted)
  {
    if (whole.points.empty() || whole.points.size() % 3 != 0)
    {
      broken("accepted without whole points");
    }
    if (whole.points.size() * sizeof(float) > maxExpansion * size)
    {
      broken("more coordinates than the bytes can hold");
    }
  }
  // The loader asks at prefix lengths of its own choosing; here the input's first byte picks one.
  const std::size_t cut = size ? std::size_t(data[0]) * size / 255 : 0;
  for (const std::size_t probe : {cut, size})
  {
    const std::uint64_t usable = limit(bytes.substr(0, probe));
    if (usable == unlimited || usable >= size)
    {
      continue;
    }
    if (!sameOutcome(whole, outcomeOf(parse, bytes.substr(0, std::size_t(usable)))))
    {
      broken("the bytes kept by the read limit read differently from the whole input");
    }
  }
}

} // namespace partfile
