// libFuzzer target: any byte string as a .ply mesh file, through parsePlyMesh and
// plyMeshReadLimit. Besides the sanitizers' faults it checks the mesh contract: a read either
// returns a mesh or throws FormatError (with a short message); every triangle index is below the
// vertex count; no more output than the bytes can hold; the bytes that the loader keeps after
// asking the read limit read the same; and an accepted mesh with vertices has the vertices of
// the points read of the same bytes.
#include "PlyFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace
{

struct MeshOutcome
{
  bool accepted = false;
  partfile::Mesh mesh;
  std::string error;
  std::uint64_t line = 0;
};

[[noreturn]] void broken(const char* what)
{
  std::fprintf(stderr, "PLY mesh reader contract broken: %s\n", what);
  std::abort();
}

MeshOutcome outcomeOf(std::string_view bytes)
{
  MeshOutcome o;
  try
  {
    o.mesh = partfile::parsePlyMesh(bytes);
    o.accepted = true;
  }
  catch (const partfile::FormatError& e)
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

bool sameOutcome(const MeshOutcome& a, const MeshOutcome& b)
{
  return a.accepted == b.accepted && a.error == b.error && a.line == b.line &&
         a.mesh.xyz.size() == b.mesh.xyz.size() &&
         a.mesh.triangles.size() == b.mesh.triangles.size() &&
         (a.mesh.xyz.empty() || std::memcmp(a.mesh.xyz.data(), b.mesh.xyz.data(),
                                            a.mesh.xyz.size() * sizeof(float)) == 0) &&
         a.mesh.triangles == b.mesh.triangles;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const MeshOutcome whole = outcomeOf(bytes);
  if (whole.accepted)
  {
    const partfile::Mesh& mesh = whole.mesh;
    if (mesh.xyz.size() % 3 != 0 || mesh.triangles.size() % 3 != 0)
    {
      broken("accepted without whole vertices or triangles");
    }
    for (const std::uint32_t id : mesh.triangles)
    {
      if (id >= mesh.vertexCount())
      {
        broken("a triangle names a vertex that does not exist");
      }
    }
    // A vertex takes 6 bytes at least ("0 0 0\n"), for 12 of output; a triangle of a polygon
    // 2 bytes of ascii indices, for 12.
    if ((mesh.xyz.size() + mesh.triangles.size()) * sizeof(float) > 13 * size)
    {
      broken("more output than the bytes can hold");
    }
    if (mesh.vertexCount() > 0)
    {
      partfile::Coordinates points;
      try
      {
        points = partfile::parsePly(bytes);
      }
      catch (const partfile::FormatError&)
      {
        broken("the mesh read accepts what the points read refuses");
      }
      // Compared as bytes: NaN coordinates are never equal as floats.
      if (points.size() != mesh.xyz.size() ||
          std::memcmp(points.data(), mesh.xyz.data(), points.size() * sizeof(float)) != 0)
      {
        broken("the points and the mesh read disagree on the vertices");
      }
    }
  }
  // The loader asks at prefix lengths of its own choosing; here the input's first byte picks one.
  const std::size_t cut = size ? std::size_t(data[0]) * size / 255 : 0;
  for (const std::size_t probe : {cut, size})
  {
    const std::uint64_t usable = partfile::plyMeshReadLimit(bytes.substr(0, probe));
    if (usable == partfile::unlimited || usable >= size)
    {
      continue;
    }
    if (!sameOutcome(whole, outcomeOf(bytes.substr(0, std::size_t(usable)))))
    {
      broken("the bytes kept by the read limit read differently from the whole input");
    }
  }
  return 0;
}
