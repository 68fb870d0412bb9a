#pragma once

// What the readers' fuzz targets share. The input as a file reached by path (MemoryFile), and
// the checks of an accepted mesh's arrays (checkMeshArrays, checkCadMesh). Then what the three
// point-file targets check besides the sanitizers' faults: a reader either returns points or throws
// FormatError (never anything else, never an empty list), returns no more points than the bytes can
// hold, and gives the same outcome on the bytes that the loader would keep after asking the
// reader's read limit about any prefix.

#include "TextScanning.h"

#include <Partfile/Partfile.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace partfile
{

/// One in-memory file for the whole run, reached by path like a regular file on disk: nothing is
/// written to the file system and parallel fuzzing jobs do not share it.
class MemoryFile
{
public:
  MemoryFile()
  {
    fd = memfd_create("fuzz-input", 0);
    if (fd < 0)
    {
      std::perror("memfd_create");
      std::abort();
    }
    name = "/proc/self/fd/" + std::to_string(fd);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  /// Makes the file hold exactly `size` bytes of `data`.
  void assign(const std::uint8_t* data, std::size_t size)
  {
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
    {
      std::perror("memfd write");
      std::abort();
    }
  }
  const std::string& path() const { return name; }

private:
  int fd = -1;
  std::string name;
};

/// Calls `broken` with what is wrong with the arrays of an accepted mesh: incomplete vertices or
/// triangles, a coordinate that is not finite (unless `finiteCoordinates` is false), a triangle
/// that names a vertex that is not there.
template <typename Broken>
void checkMeshArrays(const Mesh& mesh, Broken broken, bool finiteCoordinates = true)
{
  if (mesh.xyz.size() % 3 != 0 || mesh.triangles.size() % 3 != 0)
  {
    broken("arrays of incomplete vertices or triangles");
  }
  for (const float c : mesh.xyz)
  {
    if (finiteCoordinates && !std::isfinite(c))
    {
      broken("accepted a coordinate that is not finite");
    }
  }
  for (const std::uint32_t id : mesh.triangles)
  {
    if (id >= mesh.vertexCount())
    {
      broken("a triangle names a vertex that was not read");
    }
  }
}

/// checkMeshArrays for the mesh of a CAD read, which also holds at least one triangle: a reader
/// that meshed nothing says so with an error.
template <typename Broken> void checkCadMesh(const Mesh& mesh, Broken broken)
{
  if (mesh.triangles.empty())
  {
    broken("a mesh without triangles");
  }
  checkMeshArrays(mesh, broken);
}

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

/// The double read of the same bytes (ReadOptions::doubleCoordinates): it fails only with a
/// FormatError, and where the float read accepts it accepts as many coordinates, each within a
/// float's rounding of the float read's. It may accept numbers beyond float's range.
template <typename Parse, typename ParseDouble>
void checkDoubleRead(const std::uint8_t* data, std::size_t size, Parse parse,
                     ParseDouble parseDouble)
{
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Outcome single = outcomeOf(parse, bytes);
  std::vector<double> wide;
  try
  {
    wide = parseDouble(bytes);
  }
  catch (const FormatError&)
  {
    if (single.accepted)
    {
      broken("the double read refuses what the float read accepts");
    }
    return;
  }
  if (!single.accepted)
  {
    return;
  }
  if (wide.size() != single.points.size())
  {
    broken("the double read gives another number of coordinates");
  }
  for (std::size_t i = 0; i < wide.size(); ++i)
  {
    const float f = single.points[i];
    const double d = wide[i];
    // Beyond float's range the float read holds an infinity of the same sign.
    const bool beyond =
        std::isinf(f) && std::abs(d) >= 3.4e38 && std::signbit(f) == std::signbit(d);
    if (std::isnan(f) != std::isnan(d) ||
        (!std::isnan(f) && !beyond && !(std::abs(double(f) - d) <= std::abs(d) * 1.2e-7 + 1.5e-45)))
    {
      broken("a double coordinate is not the float one to float's rounding");
    }
  }
}

} // namespace partfile
