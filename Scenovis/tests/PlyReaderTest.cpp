// vtkBoundedPLYReader: the files its check refuses before vtkPLYReader could fault on them or
// reserve what they announce, with their messages; and for every file it accepts, vtkPLYReader's
// own output, on inline files of the three encodings and on the PLY files of Debian's
// assimp-testmodels.
#include "PlyPrecheck.h"
#include "ReaderRuns.h"
#include "vtkBoundedPLYReader.h"

#include <gtest/gtest.h>
#include <vtkPLYReader.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

// The viewer's internals under test.
using namespace scenovis;

using namespace testsupport;

namespace
{

std::string header(const std::string& format, int vertices, int faces,
                   const std::string& vertexExtra = "", const std::string& listTypes = "uchar int")
{
  // The refusal cases depend on this text: one more line shifts the line numbers in their
  // messages, and a longer comment changes the 184 bytes expected for the two billion vertices.
  return "ply\nformat " + format + " 1.0\ncomment made by hand\nelement vertex " +
         std::to_string(vertices) + "\nproperty float x\nproperty float y\nproperty float z\n" +
         vertexExtra + "element face " + std::to_string(faces) + "\nproperty list " + listTypes +
         " vertex_indices\nend_header\n";
}

// Appends the value's raw bytes in the host's order, reversed for big endian, so the result
// matches the requested format only on a little-endian host.
template <typename T> void put(std::string& out, T value, bool bigEndian)
{
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if (bigEndian)
  {
    std::reverse(bytes, bytes + sizeof(T));
  }
  out.append(bytes, sizeof(T));
}

// A square of two triangles, binary, with colours.
std::string binarySquare(bool bigEndian)
{
  // A vertex takes 15 bytes here, three floats and three colour bytes, and a face 13, one count
  // byte and three 4-byte indices. The truncated and lying files below are cut and patched by
  // these sizes.
  std::string out = header(bigEndian ? "binary_big_endian" : "binary_little_endian", 4, 2,
                           "property uchar red\nproperty uchar green\nproperty uchar blue\n");
  const float xyz[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (const auto& p : xyz)
  {
    for (float c : p)
    {
      put(out, c, bigEndian);
    }
    out.append("\x10\x20\x30", 3);
  }
  const int faces[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (const auto& face : faces)
  {
    // The count is a uchar, a single byte, so it needs no byte order.
    out.push_back(3);
    for (int index : face)
    {
      // The width must match the header's default index type, int, whatever the size of the
      // compiler's int.
      put(out, std::int32_t(index), bigEndian);
    }
  }
  return out;
}

// The normals add three header lines and three values to a vertex row. The second face is a quad,
// so the faces differ in length.
const std::string asciiSquare =
    header("ascii", 4, 2, "property float nx\nproperty float ny\nproperty float nz\n") +
    "0 0 0 0 0 1\n1 0 0 0 0 1\n1 1 0 0 0 1\n0 1 0 0 0 1\n3 0 1 2\n4 0 1 2 3\n";

} // namespace

// Reads the same file with both readers and compares the meshes. Errors are checked first, so that
// two failed reads cannot pass as equal output.
TEST(PlyReader, AcceptedFilesReadAsVtkPLYReaderReadsThem)
{
  struct Case
  {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"ascii with normals, a quad", asciiSquare},
      {"binary little endian with colours", binarySquare(false)},
      {"binary big endian with colours", binarySquare(true)},
      {"points only", "ply\nformat ascii 1.0\nelement vertex 2\nproperty double x\n"
                      "property double y\nproperty double z\nend_header\n1e3 -2.5 nan\n0 0 0\n"},
      {"other list types",
       header("ascii", 3, 1, "", "int uint") + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = writeTempFile("accepted.ply", c.bytes);
    const ReaderRun ours = readWith<vtkBoundedPLYReader>(path);
    ASSERT_TRUE(ours.errors.empty()) << ours.errors.front();
    // Two empty meshes would also compare equal, so the file must have yielded points.
    ASSERT_GT(ours.output->GetNumberOfPoints(), 0);
    const ReaderRun vtk = readWith<vtkPLYReader>(path);
    ASSERT_TRUE(vtk.errors.empty()) << vtk.errors.front();
    expectSameMesh(ours.output, vtk.output);
  }
}

TEST(PlyReader, GivesVtkPLYReadersOutputForTheAssimpFilesItAccepts)
{
  const std::filesystem::path folder = "/usr/share/assimp/models";
  // Checked before the iteration, because the directory iterator throws on a folder that does not
  // exist.
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << "run scripts/deps";
  int accepted = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
  {
    // Skips files above 4 MiB (4 << 20 = 4194304 bytes). The extension is tested first, so the
    // size is asked only of entries named .ply.
    if (entry.path().extension() != ".ply" || entry.file_size() > (4 << 20))
    {
      continue;
    }
    const std::string path = entry.path().string();
    // An empty result means the check has no objection; refused files are passed over, not counted
    // as failures.
    if (plyformat::precheckPlyFile(path.c_str()).empty())
    {
      SCOPED_TRACE(path);
      const ReaderRun ours = readWith<vtkBoundedPLYReader>(path);
      const ReaderRun vtk = readWith<vtkPLYReader>(path);
      // A file that passes the check may still fail in vtkPLYReader, but then both readers must
      // report it. Such a file is not counted as accepted.
      ASSERT_EQ(ours.errors.empty(), vtk.errors.empty());
      if (vtk.errors.empty())
      {
        expectSameMesh(ours.output, vtk.output);
        ++accepted;
      }
    }
  }
  // Without a minimum the test would pass even if the check refused the whole folder and nothing
  // was compared.
  EXPECT_GE(accepted, 4);
}

TEST(PlyReader, RefusesWhatVtkPLYReaderCannotReadSafely)
{
  std::string truncated = binarySquare(false);
  // Leaves 10 of the last face's 13 bytes: its count of 3, two whole indices and one byte of the
  // third.
  truncated.resize(truncated.size() - 3);
  std::string lyingList = binarySquare(false);
  // The last 13 bytes are the second face, so this is its count byte. 200 indices would need 800
  // bytes where 12 remain.
  lyingList[lyingList.size() - 13] = char(200); // the last face announces 200 indices
  struct Case
  {
    const char* name;
    std::string bytes;
    std::string message; // after "File <path>"
  };
  const Case cases[] = {
      {"quote in the format line", "ply\nformat\"ascii 1.0\nelement vertex 0\nend_header\n",
       " has a character its header may not hold on line 2."},
      {"no magic", "plx\n", " does not begin with the line 'ply'."},
      {"empty", "", " ends in its header, after line 0."},
      {"unknown format", "ply\nformat ascii 2.0\n",
       " has no format 'ascii', 'binary_little_endian' or 'binary_big_endian' 1.0 on line 2."},
      {"face index beyond the vertices", header("ascii", 3, 1) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n",
       " has face 0 naming vertex 7 of its 3."},
      {"negative face index", header("ascii", 3, 1) + "0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n",
       " has face 0 naming vertex -1 of its 3."},
      {"two billion vertices in a small file", header("ascii", 2000000000, 0),
       " announces more elements than its 184 bytes can hold."},
      {"a word for a number", header("ascii", 3, 0) + "0 0 0\n1 0 0\n0 vertex_index1 0\n",
       " has the value 'vertex_index1' that is not a number of its type on line 13."},
      {"too few values", header("ascii", 3, 0) + "0 0 0\n1   0\n0 1 0\n",
       " has 2 values where its vertex has more on line 12."},
      {"too many values", header("ascii", 3, 0) + "0 0 0\n1 0 0 4\n0 1 0\n",
       " has 4 values where its vertex has 3 on line 12."},
      {"face count beyond its values", header("ascii", 3, 1) + "0 0 0\n1 0 0\n0 1 0\n4 0 1 2\n",
       " has a face without its vertex count and indices on line 14."},
      {"binary truncated", truncated,
       " has face 1 with a vertex count of 3 that its file cannot hold."},
      {"binary list beyond the file", lyingList,
       " has face 1 with a vertex count of 200 that its file cannot hold."},
      {"other element", "ply\nformat ascii 1.0\nelement edge 1\n",
       " has the element 'edge' on line 3. Only 'vertex' and then 'face' are read."},
      {"list in the vertices",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty list uchar int x\n",
       " has a list property other than the faces' vertex indices on line 4."},
      {"no z",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
       "end_header\n0 0\n",
       " has no vertex property 'z'."},
      {"unknown type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty half x\n",
       " has a malformed property line on line 4."},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = writeTempFile("refused.ply", c.bytes);
    const ReaderRun run = readWith<vtkBoundedPLYReader>(path);
    // Exactly one error is expected, and the assertion ends the test before errors[0] is read from
    // an empty list.
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0], "File " + path + c.message);
    // A refused file must leave an output that exists but is empty, with nothing read before the
    // refusal left in it.
    EXPECT_EQ(run.output->GetNumberOfPoints(), 0);
    EXPECT_EQ(run.output->GetNumberOfCells(), 0);
  }
}

// Points a symbolic link at /dev/zero, which has no end: a reader that followed it and read to the
// end would not return.
TEST(PlyReader, RefusesFilesThatAreNotRegular)
{
  const std::string zero = writeTempFile("zero.ply", "");
  // writeTempFile serves only to obtain a path; symlink fails if the name is already taken, so the
  // file has to go first.
  std::remove(zero.c_str());
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  const ReaderRun run = readWith<vtkBoundedPLYReader>(zero);
  // Removes the link, not the device, and does so before the assertions, so that a failing one
  // does not leave it behind.
  std::remove(zero.c_str());
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0], "File " + zero + " is not a regular file.");
}
