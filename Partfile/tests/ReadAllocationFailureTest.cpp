// Every allocation of a read made to fail in turn, on a small file of each format: the read
// must fail as a value (ok() false, a sentence, no data) or give exactly the data of the read in
// which nothing failed. Never an exception, never a termination, never fewer points passed off
// as the file's.

#include "FailingAllocation.h"
#include "StlTestFiles.h"
#include "TestFiles.h"

#include <Partfile/Partfile.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace partfile::test
{
namespace
{

template <typename T> bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

struct FileCase
{
  const char* name;
  const char* file;
  std::string content;
  bool mesh; // readMesh, else readPoints
};

std::string gridText(const char* prefix, int n, const char* suffix)
{
  std::string text;
  for (int i = 0; i < n; ++i)
  {
    text += prefix + std::to_string(i % 7) + " " + std::to_string(i / 7) + " " +
            std::to_string(0.1 * (i % 3)) + suffix + "\n";
  }
  return text;
}

std::vector<FileCase> fileCases()
{
  const std::vector<Triangle> grid = wavyGrid(6);
  std::string faces;
  for (int i = 0; i + 8 < 35; ++i)
  {
    faces +=
        "3 " + std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 7) + "\n";
  }
  std::string objFaces;
  for (int i = 0; i + 8 < 35; ++i)
  {
    objFaces += "f " + std::to_string(i + 1) + " " + std::to_string(i + 2) + " " +
                std::to_string(i + 8) + "\n";
  }
  const std::string plyVertices = "ply\nformat ascii 1.0\nelement vertex 35\nproperty float x\n"
                                  "property float y\nproperty float z\n";
  return {
      {"PointsXyz", "scan.xyz", gridText("", 40, ""), false},
      {"PointsPcd", "scan.pcd",
       "# .PCD v0.7\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n"
       "WIDTH 40\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS 40\nDATA ascii\n" +
           gridText("", 40, ""),
       false},
      {"PointsPly", "scan.ply", plyVertices + "end_header\n" + gridText("", 35, ""), false},
      {"MeshPly", "part.ply",
       plyVertices + "element face 27\nproperty list uchar int vertex_indices\nend_header\n" +
           gridText("", 35, "") + faces,
       true},
      {"MeshOff", "part.off", "OFF\n35 27 0\n" + gridText("", 35, "") + faces, true},
      {"MeshObj", "part.obj", gridText("v ", 35, "") + objFaces, true},
      {"MeshStlAscii", "part.stl", asciiStl(grid), true},
      {"MeshStlBinary", "part.stl", binaryStl(grid), true},
  };
}

class ReadAllocationFailure : public ::testing::TestWithParam<FileCase>
{
};

void PrintTo(const FileCase& c, std::ostream* os)
{
  *os << c.name;
}

TEST_P(ReadAllocationFailure, EveryFailureIsAFailedReadOrTheSameData)
{
  const FileCase& c = GetParam();
  const TempDir dir;
  const std::string path = dir.write(c.file, c.content);
  ReadOptions options;
  options.threads = 1;

  // The data of a read as plain vectors, and its error.
  struct Read
  {
    bool ok = false;
    std::string error;
    std::vector<float> xyz, normals;
    std::vector<std::uint32_t> triangles;
  };
  auto read = [&]
  {
    Read r;
    if (c.mesh)
    {
      Mesh m = readMesh(path, options);
      r.ok = m.ok();
      r.error = m.error();
      r.xyz = std::move(m.xyz);
      r.triangles = std::move(m.triangles);
    }
    else
    {
      PointSet p = readPoints(path, options);
      r.ok = p.ok();
      r.error = p.error();
      r.xyz = std::move(p.xyz);
      r.normals = std::move(p.normals);
    }
    return r;
  };
  const Read reference = read();
  ASSERT_TRUE(reference.ok) << reference.error;
  ASSERT_FALSE(reference.xyz.empty());
  ASSERT_EQ(!reference.triangles.empty(), c.mesh);

  std::optional<Read> outcome;
  std::size_t failed = 0, faults = 0;
  const std::size_t total = alloctest::sweep(
      c.name, 1, 20000, [&] { outcome = read(); },
      [&](std::size_t n)
      {
        std::string why;
        if (!outcome->ok)
        {
          ++failed;
          if (outcome->error.empty() || !outcome->xyz.empty() || !outcome->triangles.empty())
          {
            why = "a failed read without a sentence, or with data";
          }
        }
        else if (!sameBits(outcome->xyz, reference.xyz) ||
                 !sameBits(outcome->normals, reference.normals) ||
                 outcome->triangles != reference.triangles)
        {
          why = "a successful read with other data";
        }
        if (!why.empty() && ++faults <= 5)
        {
          ADD_FAILURE() << "allocation " << n << " failing: " << why << " (" << outcome->error
                        << ")";
        }
      });
  EXPECT_GT(total, 0u) << "the sweep did not reach a read without a failure";
  EXPECT_EQ(faults, 0u);
  EXPECT_GT(failed, 0u) << "no injected failure was reported";
  std::printf("[ %s ] %zu allocations, each failed in turn: %zu failed reads\n", c.name, total,
              failed);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadAllocationFailure, ::testing::ValuesIn(fileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace partfile::test
