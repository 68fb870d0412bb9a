// vtkBoundedSTLReader: the same output as VTK's vtkSTLReader on real files (Debian's
// assimp-testmodels) and on generated binary and ASCII meshes built to exercise the merging, and
// the files it refuses with their messages.
#include "MeshComparison.h"
#include "ReaderRuns.h"
#include "RenderHelpers.h"
#include "StlParser.h"
#include "vtkBoundedSTLReader.h"

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSTLReader.h>
#include <vtkSmartPointer.h>

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The viewer's internals under test.
using namespace scenovis;

using namespace testsupport;

namespace
{

void expectSameAsVtk(const std::string& path)
{
  SCOPED_TRACE(path);
  const ReaderRun ours = readWith<vtkBoundedSTLReader>(path);
  const ReaderRun vtk = readWith<vtkSTLReader>(path);
  ASSERT_TRUE(vtk.errors.empty()) << vtk.errors.front();
  ASSERT_TRUE(ours.errors.empty()) << ours.errors.front();
  ASSERT_GT(vtk.output->GetNumberOfPolys(), 0);
  expectSamePolyData(ours.output, vtk.output);
}

struct Triangle
{
  float corners[9];
};

std::string binaryStl(const std::vector<Triangle>& triangles, const std::string& header,
                      std::uint32_t announced)
{
  std::string bytes = header;
  bytes.resize(80, '\0');
  bytes.append(reinterpret_cast<const char*>(&announced), 4);
  for (const Triangle& t : triangles)
  {
    const float normal[3] = {0, 0, 1};
    bytes.append(reinterpret_cast<const char*>(normal), sizeof normal);
    bytes.append(reinterpret_cast<const char*>(t.corners), sizeof t.corners);
    bytes.append("\x07\x00", 2);
  }
  return bytes;
}

std::string binaryStl(const std::vector<Triangle>& triangles)
{
  return binaryStl(triangles, "generated", std::uint32_t(triangles.size()));
}

void appendNumber(std::string& out, float v)
{
  char buffer[48];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, r.ptr);
}

std::string asciiStl(const std::vector<Triangle>& triangles)
{
  std::string text = "solid generated\n";
  for (const Triangle& t : triangles)
  {
    text += "  facet normal 0 0 1\n    outer loop\n";
    for (int k = 0; k < 3; ++k)
    {
      text += "      vertex ";
      for (int c = 0; c < 3; ++c)
      {
        appendNumber(text, t.corners[3 * k + c]);
        text += c < 2 ? " " : "\n";
      }
    }
    text += "    endloop\n  endfacet\n";
  }
  return text + "endsolid generated\n";
}

// A grid of shared corners with every case the merging must get right: corners that repeat
// across triangles, -0 beside 0, NaN (never merged), infinities, degenerate triangles whose
// points stay, and values that differ in the last bit.
std::vector<Triangle> awkwardMesh(unsigned seed, int count)
{
  std::mt19937 random(seed);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float special[] = {0.0f,   -0.0f, nan, inf, -inf, 1.0f, std::nextafter(1.0f, 2.0f),
                           1e-42f, -1e38f};
  std::vector<Triangle> triangles(static_cast<std::size_t>(count));
  for (Triangle& t : triangles)
  {
    for (float& c : t.corners)
    {
      const unsigned r = random() % 100;
      c = r < 10 ? special[random() % 9] : float(random() % 5) * 0.5f;
    }
    if (random() % 10 == 0)
    {
      std::memcpy(t.corners + 3, t.corners, 3 * sizeof(float)); // degenerate
    }
  }
  return triangles;
}

// A closed-looking fine mesh: a wavy grid, each square as two triangles.
std::vector<Triangle> wavyGrid(int n)
{
  auto at = [n](int i, int j, float* out)
  {
    const float x = float(i) / float(n - 1) * 100.0f, y = float(j) / float(n - 1) * 100.0f;
    out[0] = x;
    out[1] = y;
    out[2] = 3.0f * std::sin(x / 7.0f) * std::cos(y / 9.0f);
  };
  std::vector<Triangle> triangles;
  for (int j = 0; j + 1 < n; ++j)
  {
    for (int i = 0; i + 1 < n; ++i)
    {
      Triangle a, b;
      at(i, j, a.corners);
      at(i + 1, j, a.corners + 3);
      at(i + 1, j + 1, a.corners + 6);
      at(i, j, b.corners);
      at(i + 1, j + 1, b.corners + 3);
      at(i, j + 1, b.corners + 6);
      triangles.push_back(a);
      triangles.push_back(b);
    }
  }
  return triangles;
}

} // namespace

TEST(StlReader, GivesVtkSTLReadersOutputForTheAssimpTestModels)
{
  // Installed by scripts/deps (assimp-testmodels): binary, ASCII, several solids, colours.
  const std::filesystem::path folder = "/usr/share/assimp/models/STL";
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << "run scripts/deps";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
  {
    std::string extension = entry.path().extension().string();
    for (char& c : extension)
    {
      c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    if (extension == ".stl")
    {
      expectSameAsVtk(entry.path().string());
      ++files;
    }
  }
  EXPECT_GE(files, 7);
}

TEST(StlReader, GivesVtkSTLReadersOutputForGeneratedMeshes)
{
  const std::vector<Triangle> grid = wavyGrid(120);
  expectSameAsVtk(writeTempFile("grid.stl", binaryStl(grid)));
  expectSameAsVtk(writeTempFile("grid-ascii.stl", asciiStl(grid)));
  for (unsigned seed = 1; seed <= 4; ++seed)
  {
    const std::vector<Triangle> awkward = awkwardMesh(seed, 3000);
    expectSameAsVtk(writeTempFile("awkward.stl", binaryStl(awkward)));
    expectSameAsVtk(writeTempFile("awkward-ascii.stl", asciiStl(awkward)));
  }
  // Exporters that write 0 or a wrong count, or "solid" into a binary header.
  expectSameAsVtk(writeTempFile("count0.stl", binaryStl(grid, "exported", 0)));
  expectSameAsVtk(writeTempFile("solid-header.stl", binaryStl(grid, "solid part", 7)));
}

TEST(StlReader, ReadsTheSameWhereverTheBufferSplitsRecordsAndLines)
{
  const std::vector<Triangle> awkward = awkwardMesh(9, 200);
  for (const std::string& path : {writeTempFile("split.stl", binaryStl(awkward)),
                                  writeTempFile("split-ascii.stl", asciiStl(awkward))})
  {
    const stlformat::ReadResult whole = stlformat::readStlFile(path.c_str());
    ASSERT_TRUE(whole.error.empty()) << whole.error;
    vtkNew<vtkPolyData> expected;
    expected->SetPoints(whole.points);
    expected->SetPolys(whole.polys);
    for (std::size_t bufferSize : {1, 7, 49, 50, 51, 4096})
    {
      SCOPED_TRACE(path + " with a buffer of " + std::to_string(bufferSize));
      const stlformat::ReadResult part = stlformat::readStlFile(path.c_str(), bufferSize);
      ASSERT_TRUE(part.error.empty()) << part.error;
      vtkNew<vtkPolyData> actual;
      actual->SetPoints(part.points);
      actual->SetPolys(part.polys);
      expectSamePolyData(actual, expected);
    }
  }
}

TEST(StlReader, AcceptsWhatVtkSTLReaderAccepts)
{
  const std::string facet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                            "vertex 0 1 0\nendloop\nendfacet\n";
  struct Case
  {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"upper case, CRLF", "SOLID A\r\nFACET NORMAL 0 0 1\r\nOUTER LOOP\r\nVERTEX 0 0 0\r\n"
                           "VERTEX 1 0 0\r\nVERTEX 0 1 0\r\nENDLOOP\r\nENDFACET\r\nENDSOLID\r\n"},
      {"two solids and a colour",
       "solid a\ncolor 1 0 0\n" + facet + "endsolid a\nsolid b\n" + facet + "endsolid b\n"},
      {"number forms",
       "solid\nfacet normal 0 0 1\nouter loop\nvertex +1e0 .5 -0\nvertex 1e50 1e-50 -1e-50\n"
       "vertex infinity -INF NaN\nendloop\nendfacet\nendsolid\n"},
      {"text after the coordinates, blank lines, tabs",
       "solid\n\n\tfacet normal 0 0 1\n outer loop\nvertex\t1\t2\t3 4 junk\nvertex 1 0 0\n\n"
       "vertex 0 1 0\nendloop\nendfacet\nendsolid"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    expectSameAsVtk(writeTempFile("accepted.stl", c.text));
  }
}

TEST(StlReader, RefusesWithAMessageAndEmptyOutput)
{
  const std::vector<Triangle> one = wavyGrid(2);
  std::string liar = binaryStl(one, "liar", 0x7fffffffu);
  liar.resize(20000, '\0'); // 20 KB announcing 2^31 - 1 triangles
  std::string truncated = binaryStl(wavyGrid(5));
  truncated.pop_back();
  const std::string facet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                            "vertex 0 1 0\nendloop\nendfacet\n";
  struct Case
  {
    const char* name;
    std::string bytes;
    std::string message; // after "File <path>"
  };
  const Case cases[] = {
      {"liar", liar,
       " is not a binary STL of 2147483647 triangles: such a file has 84 + 50 bytes per "
       "triangle, this one 20000 bytes."},
      {"truncated", truncated,
       " is not a binary STL of 32 triangles: such a file has 84 + 50 bytes per triangle, this "
       "one 1683 bytes."},
      {"no-triangles", binaryStl({}), " is a binary STL without triangles."},
      {"short", std::string("\x01\x02\x03", 3),
       " is neither an ASCII STL (beginning with 'solid') nor a binary one (3 bytes, less than "
       "its 84-byte header)."},
      {"empty", "",
       " is neither an ASCII STL (beginning with 'solid') nor a binary one (0 bytes, less than "
       "its 84-byte header)."},
      {"no-facet", "solid nothing\nendsolid nothing\n", " holds no facet."},
      {"only-solid", "solid", " ends at line 1 before 'facet' or 'endsolid'."},
      {"two-vertices",
       "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\n",
       " has 'endloop' where 'vertex' belongs on line 6."},
      {"bad-vertex", "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0,5 0\n",
       " has a vertex without three coordinates on line 4."},
      {"garbage-after", "solid a\n" + facet + "endsolid a\njunk\n",
       " has 'junk' where 'solid' belongs on line 10."},
      {"no-endsolid", "solid a\n" + facet, " ends at line 8 before 'facet' or 'endsolid'."},
      {"long-line", "solid a\n" + std::string(2 << 20, 'x'),
       " has a line longer than 1048576 bytes on line 2."},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = writeTempFile(std::string(c.name) + ".stl", c.bytes);
    const ReaderRun read = readWith<vtkBoundedSTLReader>(path);
    ASSERT_EQ(read.errors.size(), 1u);
    EXPECT_EQ(read.errors[0], "File " + path + c.message);
    EXPECT_EQ(read.output->GetNumberOfPoints(), 0);
    EXPECT_EQ(read.output->GetNumberOfCells(), 0);
  }
}

TEST(StlReader, RefusesHugeAndEndlessFilesWithoutReadingThem)
{
  // A 12 GB sparse file takes no disk; its size is no binary STL's, so nothing is read.
  const std::string sparse = writeTempFile("sparse.stl", "");
  ASSERT_EQ(truncate(sparse.c_str(), off_t(12) << 30), 0);
  const ReaderRun huge = readWith<vtkBoundedSTLReader>(sparse);
  ASSERT_EQ(huge.errors.size(), 1u);
  EXPECT_NE(huge.errors[0].find("is not a binary STL"), std::string::npos) << huge.errors[0];
  std::remove(sparse.c_str());

  const std::string endless = tempPath("zero.stl").toLocal8Bit().toStdString();
  std::remove(endless.c_str());
  ASSERT_EQ(symlink("/dev/zero", endless.c_str()), 0);
  const ReaderRun zero = readWith<vtkBoundedSTLReader>(endless);
  ASSERT_EQ(zero.errors.size(), 1u);
  EXPECT_EQ(zero.errors[0], "File " + endless +
                                " is not a regular file and not an ASCII STL; a binary STL is "
                                "read from regular files only, whose size can be checked.");
  EXPECT_EQ(zero.output->GetNumberOfPoints(), 0);
}

TEST(StlReader, ReadsAsciiFromAPipeWithTheSameBounds)
{
  const std::string fifo = tempPath("pipe.stl").toLocal8Bit().toStdString();
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<Triangle> grid = wavyGrid(4);
  const std::string text = asciiStl(grid);
  const std::string file = writeTempFile("regular.stl", text);
  std::thread writer(
      [&]
      {
        std::FILE* out = std::fopen(fifo.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
      });
  const ReaderRun piped = readWith<vtkBoundedSTLReader>(fifo);
  writer.join();
  ASSERT_TRUE(piped.errors.empty()) << piped.errors.front();
  expectSamePolyData(piped.output, readWith<vtkSTLReader>(file).output);
  std::remove(fifo.c_str());
}

TEST(StlReader, PrintsItsFileName)
{
  vtkNew<vtkBoundedSTLReader> reader;
  std::ostringstream fresh;
  reader->Print(fresh);
  EXPECT_NE(fresh.str().find("File Name: (none)\n"), std::string::npos);
  reader->SetFileName("part.stl");
  std::ostringstream named;
  reader->Print(named);
  EXPECT_NE(named.str().find("File Name: part.stl\n"), std::string::npos);
}
