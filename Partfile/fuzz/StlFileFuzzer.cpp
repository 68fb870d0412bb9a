// libFuzzer target: any byte string as an STL file, through readStlMesh. Besides the sanitizers'
// faults it stops on a broken contract (an exception other than FormatError, ids beyond the
// points, more output than the bytes can hold, an overlong message), on a result that depends on
// where the read buffer splits records and lines, and, for binary files, on any difference from
// a plain reference merge of the records (exact float equality, -0 as 0, NaN never merged).
#include "InputFile.h"
#include "ReadContext.h"
#include "ReaderContract.h"
#include "StlFile.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace
{

[[noreturn]] void broken(const char* what)
{
  std::fprintf(stderr, "STL reader contract broken: %s\n", what);
  std::abort();
}

struct Outcome
{
  bool accepted = false;
  partfile::Mesh mesh;
  std::string error;
  bool binary = false;
};

Outcome read(const std::string& path, std::size_t bufferSize)
{
  Outcome o;
  const partfile::ReadOptions options;
  partfile::ReadContext context(path, options);
  partfile::InputFile file(context);
  if (!file.ok())
  {
    broken("the in-memory file did not open");
  }
  partfile::StlReadDetail detail;
  detail.bufferSize = bufferSize;
  try
  {
    o.mesh = partfile::readStlMesh(file, context, detail);
    o.accepted = true;
    o.binary = detail.binary;
  }
  catch (const partfile::FormatError& e)
  {
    o.error = context.message(e.what(), e.line);
    if (o.error.size() > 400)
    {
      broken("a message longer than 400 characters");
    }
  }
  return o;
}

bool sameMesh(const partfile::Mesh& a, const partfile::Mesh& b)
{
  return a.xyz.size() == b.xyz.size() && a.triangles == b.triangles &&
         (a.xyz.empty() ||
          std::memcmp(a.xyz.data(), b.xyz.data(), a.xyz.size() * sizeof(float)) == 0);
}

// The merge as the reader's documentation states it, without a hash table.
partfile::Mesh referenceMerge(const std::uint8_t* records, std::uint64_t count)
{
  partfile::Mesh mesh;
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::uint32_t> seen;
  for (std::uint64_t r = 0; r < count; ++r)
  {
    std::uint32_t ids[3];
    for (int k = 0; k < 3; ++k)
    {
      float p[3];
      std::memcpy(p, records + r * 50 + 12 + 12 * k, sizeof p);
      std::uint32_t b[3];
      bool nan = false;
      for (int c = 0; c < 3; ++c)
      {
        nan |= std::isnan(p[c]);
        std::memcpy(&b[c], &p[c], 4);
        b[c] = p[c] == 0.0f ? 0u : b[c];
      }
      const auto key = std::make_tuple(b[0], b[1], b[2]);
      const auto found = nan ? seen.end() : seen.find(key);
      if (found != seen.end())
      {
        ids[k] = found->second;
        continue;
      }
      ids[k] = std::uint32_t(mesh.xyz.size() / 3);
      for (int c = 0; c < 3; ++c)
      {
        std::uint32_t quiet;
        std::memcpy(&quiet, &p[c], 4);
        quiet |= std::isnan(p[c]) ? 0x00400000u : 0u;
        float v;
        std::memcpy(&v, &quiet, 4);
        mesh.xyz.push_back(v);
      }
      if (!nan)
      {
        seen.emplace(key, ids[k]);
      }
    }
    if (ids[0] != ids[1] && ids[0] != ids[2] && ids[1] != ids[2])
    {
      mesh.triangles.insert(mesh.triangles.end(), ids, ids + 3);
    }
  }
  return mesh;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static partfile::MemoryFile file;
  file.assign(data, size);

  const Outcome whole = read(file.path(), std::size_t(1) << 20);
  if (whole.accepted)
  {
    const partfile::Mesh& m = whole.mesh;
    if (m.xyz.empty())
    {
      broken("accepted without points");
    }
    // ASCII numbers beyond float's range stay infinite, as vtkSTLReader reads them.
    partfile::checkMeshArrays(m, broken, false);
    if ((m.xyz.size() + m.triangles.size()) * 4 > 2 * size + 64)
    {
      broken("more output than the bytes can hold");
    }
  }

  // A buffer size chosen by the input itself, 1 to 128 bytes.
  const std::size_t bufferSize = size ? 1 + data[size - 1] % 128 : 1;
  const Outcome split = read(file.path(), bufferSize);
  if (split.accepted != whole.accepted || split.error != whole.error)
  {
    broken("the outcome depends on the read buffer's size");
  }
  if (split.accepted && !sameMesh(split.mesh, whole.mesh))
  {
    broken("the result depends on the read buffer's size");
  }

  // A binary file: the records as the reference merge reads them.
  if (whole.binary &&
      ((size - 84) % 50 != 0 || !sameMesh(whole.mesh, referenceMerge(data + 84, (size - 84) / 50))))
  {
    broken("the merged binary records differ from the reference merge");
  }
  return 0;
}
