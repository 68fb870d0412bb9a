// vtkBoundedOBJReader: the references its check refuses, with their messages, before
// vtkOBJReader could read or write outside its arrays; and for every file it accepts, the output
// of vtkOBJReader itself, on inline files and on the OBJ files of Debian's assimp-testmodels.
#include "ObjPrescan.h"
#include "ReaderRuns.h"
#include "vtkBoundedOBJReader.h"

#include <gtest/gtest.h>
#include <vtkNew.h>
#include <vtkOBJReader.h>
#include <vtkPointData.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

// The viewer's internals under test.
using namespace scenovis;

using namespace testsupport;

namespace
{

const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// Reads the file with both readers and compares the meshes. An ASSERT that fails here leaves only
// this function, so the caller's loop goes on to its next case.
void expectAsVtkReadsIt(const std::string& path)
{
  SCOPED_TRACE(path);
  const ReaderRun ours = readWith<vtkBoundedOBJReader>(path);
  ASSERT_TRUE(ours.errors.empty()) << ours.errors.front();
  const ReaderRun vtk = readWith<vtkOBJReader>(path);
  ASSERT_TRUE(vtk.errors.empty()) << vtk.errors.front();
  expectSameMesh(ours.output, vtk.output);
}

} // namespace

TEST(ObjReader, AcceptedFilesReadAsVtkOBJReaderReadsThem)
{
  struct Case
  {
    const char* name;
    std::string text;
  };
  // Negative references count back from the elements read so far: with three vertices, -3 -2 -1
  // names the same corners as 1 2 3, and with one normal //-1 is that normal. The last case has "F
  // 9 9 9" with only three vertices and must still be accepted, so a capital F does not count as a
  // face.
  const Case cases[] = {
      {"triangle", triangle + "f 1 2 3\n"},
      {"relative", triangle + "f -3 -2 -1\n"},
      {"quad and signs", triangle + "v 1 1 0\nf +1 2 4 3\n"},
      {"textured", triangle + "vt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\nf 1/3 2/2 3/1\n"},
      {"normals", triangle + "vn 0 0 1\nf 1//1 2//1 3//-1\n"},
      {"full", triangle + "vt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/-1/-1\n"},
      {"lines and points", triangle + "l 1 2 3\nl -1 -2\np 1 2\np -1\n"},
      {"comments groups materials",
       "# made by hand\nmtllib m.mtl\ng a\n" + triangle + "usemtl red\ns off\nf 1 2 3\n"},
      {"colours and CRLF", "v 0 0 0 1 0 0\r\nv 1 0 0 0 1 0\r\nv 0 1 0 0 0 1\r\nf 1 2 3\r\n"},
      {"unknown commands and case", triangle + "F 9 9 9\nvp 1 2\nf 1 2 3\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    expectAsVtkReadsIt(writeTempFile("accepted.obj", c.text));
  }
}

TEST(ObjReader, GivesVtkOBJReadersOutputForTheAssimpFilesItAccepts)
{
  // Installed by scripts/deps (assimp-testmodels): textures, normals, groups, points, lines,
  // number formats, long lines, and broken files.
  const std::filesystem::path folder = "/usr/share/assimp/models";
  // Checked first because the directory iterator throws on a folder that does not exist, which
  // would hide the hint.
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << "run scripts/deps";
  int accepted = 0;
  int refused = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
  {
    // The extension is compared first, so only entries named .obj are asked for their size. The
    // comparison is case-sensitive, and files above 4 << 20 = 4194304 bytes are left out.
    if (entry.path().extension() != ".obj" || entry.file_size() > (4 << 20))
    {
      continue;
    }
    const std::string path = entry.path().string();
    // An empty string from the prescan means that it found nothing to refuse; otherwise it is the
    // message.
    if (objformat::prescanObjFile(path.c_str()).empty())
    {
      const ReaderRun vtk = readWith<vtkOBJReader>(path);
      // A file that passes the prescan but that vtkOBJReader itself reports an error for gives no
      // mesh to compare, so it counts neither as accepted nor as refused.
      if (vtk.errors.empty())
      {
        SCOPED_TRACE(path);
        const ReaderRun ours = readWith<vtkBoundedOBJReader>(path);
        ASSERT_TRUE(ours.errors.empty()) << ours.errors.front();
        // The expected mesh is a copy, so that arrays can be removed from it without touching what
        // VTK returned.
        vtkNew<vtkPolyData> expected;
        expected->DeepCopy(vtk.output);
        // What vtkBoundedOBJReader drops: point arrays that do not fit the points.
        vtkPointData* data = expected->GetPointData();
        // Runs from the last array to the first, because removing array k moves the later ones
        // down by one; counting up would skip the array after each removed one.
        for (int k = data->GetNumberOfArrays() - 1; k >= 0; --k)
        {
          if (data->GetAbstractArray(k)->GetNumberOfTuples() != expected->GetNumberOfPoints())
          {
            data->RemoveArray(k);
          }
        }
        expectSameMesh(ours.output, expected);
        ++accepted;
      }
    }
    else
    {
      ++refused;
    }
  }
  // Without a lower limit the test would pass with no file compared at all, and without an upper
  // one a prescan that refuses too much would go unnoticed.
  EXPECT_GE(accepted, 15);
  EXPECT_LE(refused, 6);
}

TEST(ObjReader, RefusesEveryReferenceVtkOBJReaderCannotRead)
{
  struct Case
  {
    const char* name;
    // A std::string because one case holds a NUL byte: it is built with its length, 11, since a
    // plain literal would end at the NUL and leave the valid face "f 1 2 3".
    std::string text;
    std::string message; // after "File <path>"
  };
  const Case cases[] = {
      {"index 0", triangle + "f 0 1 2\n",
       " has a reference '0' on line 4 naming a vertex it does not have (3 so far)."},
      {"one back too far", triangle + "f -4 1 2\n",
       " has a reference '-4' on line 4 naming a vertex it does not have (3 so far)."},
      {"beyond 32 bits", triangle + "f 1 2 4294967296\n",
       " has a reference '4294967296' on line 4 naming a vertex it does not have (3 so far)."},
      {"beyond 64 bits", triangle + "f 1 2 99999999999999999999\n",
       " has a reference '99999999999999999999' on line 4 naming a vertex it does not have (3 "
       "so far)."},
      {"vertex read later", "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 0 1 0\n",
       " has a reference '3' on line 3 naming a vertex it does not have (2 so far)."},
      {"texture far back", triangle + "vt 0 0\nf 1/-9 2/1 3/1\n",
       " has a reference '1/-9' on line 5 naming a texture coordinate it does not have (1 so "
       "far)."},
      {"normal beyond", triangle + "vn 0 0 1\nf 1//1 2//7 3//1\n",
       " has a reference '2//7' on line 5 naming a normal it does not have (1 so far)."},
      {"normal far back", triangle + "vn 0 0 1\nf 1//1 2//1 3//-2147483648\n",
       " has a reference '3//-2147483648' on line 5 naming a normal it does not have (1 so "
       "far)."},
      {"texture without any", triangle + "f 1/1/1 2/1/1 3/1/1\n",
       " has a reference '1/1/1' on line 4 naming a texture coordinate it does not have (0 so "
       "far)."},
      {"line", triangle + "l 1 9\n",
       " has a reference '9' on line 4 naming a vertex it does not have (3 so far)."},
      {"point", triangle + "p -4\n",
       " has a reference '-4' on line 4 naming a vertex it does not have (3 so far)."},
      {"trailing letters", triangle + "f 1 2 3x\n", " has a malformed reference '3x' on line 4."},
      {"empty texture slot", triangle + "f 1/ 2 3\n", " has a malformed reference '1/' on line 4."},
      {"four slots", triangle + "vt 0 0\nvn 0 0 1\nf 1/1/1/1 2 3\n",
       " has a malformed reference '1/1/1/1' on line 6."},
      {"continuation", triangle + "f 1 2 \\\n3\n",
       " continues an element with '\\' on line 4, which is not read."},
      {"NUL byte", triangle + std::string("f 1 2 3\0 9\n", 11), " has a NUL byte on line 4."},
      {"long line", triangle + "# " + std::string(2 << 20, 'x') + "\nf 1 2 3\n",
       " has a line longer than 1048576 bytes on line 4."},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = writeTempFile("refused.obj", c.text);
    const ReaderRun run = readWith<vtkBoundedOBJReader>(path);
    // Stops this test before errors[0] is read if nothing was reported.
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0], "File " + path + c.message);
    // Nothing of the file may come through, not even the valid vertices that stand before the
    // refused line.
    EXPECT_EQ(run.output->GetNumberOfPoints(), 0);
    EXPECT_EQ(run.output->GetNumberOfCells(), 0);
  }
}

TEST(ObjReader, DropsPointArraysOfAnotherLengthThanThePoints)
{
  // vtkOBJReader attaches 2 normals to 0 points, and 3 texture coordinates to 4 points.
  const ReaderRun normals =
      readWith<vtkBoundedOBJReader>(writeTempFile("normals.obj", "vn 0 0 1\nvn 0 1 0\n"));
  ASSERT_TRUE(normals.errors.empty());
  EXPECT_EQ(normals.output->GetNumberOfPoints(), 0);
  // The 2 normals do not match the 0 points, so the array goes and the read still succeeds without
  // an error.
  EXPECT_EQ(normals.output->GetPointData()->GetNumberOfArrays(), 0);

  const ReaderRun textured = readWith<vtkBoundedOBJReader>(writeTempFile(
      "short-tcoords.obj", triangle + "v 5 5 5\nvt 0 0\nvt 1 1\nvt 2 2\nf 1/1 2/2 3/3\n"));
  ASSERT_TRUE(textured.errors.empty());
  EXPECT_EQ(textured.output->GetNumberOfPoints(), 4);
  // Only the array is dropped: the face stays, and so do all 4 points, including the fourth, which
  // no face uses.
  EXPECT_EQ(textured.output->GetNumberOfPolys(), 1);
  EXPECT_EQ(textured.output->GetPointData()->GetTCoords(), nullptr);
}

TEST(ObjReader, ReportsVtkOBJReadersOwnErrorsAsItsOwn)
{
  // Every reference here is in range, so the prescan lets the file pass; the error comes from
  // mixing a corner that has a texture coordinate with two that have none.
  const std::string path = writeTempFile("mixed.obj", triangle + "vt 0 0\nf 1/1 2 3\n");
  const ReaderRun run = readWith<vtkBoundedOBJReader>(path);
  ASSERT_EQ(run.errors.size(), 1u);
  // rfind with position 0 tests for a prefix. Only the file name in front is fixed; the rest is
  // VTK's wording and may vary.
  EXPECT_EQ(run.errors[0].rfind("File " + path + ": ", 0), 0u) << run.errors[0];
  EXPECT_EQ(run.output->GetNumberOfPoints(), 0);
}

TEST(ObjReader, RefusesWhatItCannotReadTwice)
{
  const std::string fifo = writeTempFile("pipe.obj", "");
  // The regular file served to get a path; it has to go because mkfifo fails on a name that
  // exists.
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for reading blocks until someone opens it for writing, and nobody does here: a
  // reader that opened it first would hang the test instead of failing it.
  const ReaderRun piped = readWith<vtkBoundedOBJReader>(fifo); // refused before it is opened
  // Removed before the assertions, so that a failure does not leave the pipe behind.
  std::remove(fifo.c_str());
  ASSERT_EQ(piped.errors.size(), 1u);
  EXPECT_EQ(piped.errors[0], "File " + fifo + " is not a regular file.");
}

TEST(ObjReader, CheckDoesNotDependOnWhereTheBufferSplitsLines)
{
  // The two files differ in their last character only: with one texture coordinate, -1/-1 names it
  // and -1/-2 goes one too far back.
  const std::string good = writeTempFile("split.obj", triangle + "vt 0 0\nf 1/1 2/1 -1/-1\n");
  const std::string bad = writeTempFile("split-bad.obj", triangle + "vt 0 0\nf 1/1 2/1 -1/-2\n");
  // Both files are 47 bytes long: a buffer of 1 splits at every byte, 2 and 7 split inside lines
  // and references, and 64 holds the whole file.
  for (std::size_t bufferSize : {1, 2, 7, 64})
  {
    SCOPED_TRACE(bufferSize);
    EXPECT_EQ(objformat::prescanObjFile(good.c_str(), bufferSize), "");
    EXPECT_EQ(objformat::prescanObjFile(bad.c_str(), bufferSize),
              objformat::prescanObjFile(bad.c_str()));
    // The comparison above would also hold if both calls returned an empty string, so the refusal
    // itself is checked here.
    EXPECT_NE(objformat::prescanObjFile(bad.c_str()), "");
  }
}
