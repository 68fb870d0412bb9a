// vtkBoundedSTLReader: the same output as VTK's vtkSTLReader on real files (Debian's
// assimp-testmodels) and on generated binary and ASCII meshes built to exercise the merging, and
// a refusal as the VTK class reports it. The file library's tests hold the parser's own cases.
#include "../../Partfile/tests/StlTestFiles.h"
#include "MeshComparison.h"
#include "ReaderRuns.h"
#include "RenderHelpers.h"
#include "vtkBoundedSTLReader.h"

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSTLReader.h>
#include <vtkSmartPointer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;
using namespace partfile::test;

namespace
{

// Runs vtkBoundedSTLReader and VTK's own vtkSTLReader over the same files and expects the same
// poly data, or checks the exact refusal where the bounded reader must give up. This helper serves
// the accepting tests: it needs both runs free of errors and at least one polygon from VTK, since
// two empty outputs would agree without proving anything. The other tests read with the bounded
// reader alone and look at its errors and output, or feed it special files such as a sparse file,
// a link to a device and FIFOs, which they create under temporary paths and, for the most part,
// remove again.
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
    // Lower-casing the extension lets files named .STL take part too; the cast is needed because
    // std::tolower is undefined for negative char values.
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
  // The lower bound keeps the test from passing on a folder with few or no matching files.
  EXPECT_GE(files, 7);
}

TEST(StlReader, GivesVtkSTLReadersOutputForGeneratedMeshes)
{
  const std::vector<Triangle> grid = wavyGrid(120);
  expectSameAsVtk(writeTempFile("grid.stl", binaryStl(grid)));
  expectSameAsVtk(writeTempFile("grid-ascii.stl", asciiStl(grid)));
  // The seed makes each awkward mesh repeatable. The file names can be reused because each
  // comparison is finished before the next file is written.
  for (unsigned seed = 1; seed <= 4; ++seed)
  {
    const std::vector<Triangle> awkward = awkwardMesh(seed, 3000);
    expectSameAsVtk(writeTempFile("awkward.stl", binaryStl(awkward)));
    expectSameAsVtk(writeTempFile("awkward-ascii.stl", asciiStl(awkward)));
  }
  // Exporters that write 0 or a wrong count, or "solid" into a binary header.
  expectSameAsVtk(writeTempFile("count0.stl", binaryStl(grid, "exported", 0)));
  expectSameAsVtk(writeTempFile("solid-header.stl", binaryStl(grid, "solid part", 7)));
  // "solid part" and 70 blanks make 80 characters, the full length of a binary STL header, so no
  // zero byte follows the text there.
  expectSameAsVtk(
      writeTempFile("solid-blank.stl", binaryStl(grid, "solid part" + std::string(70, ' '), 0)));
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
  // The number cases sit at the edges of float. 1e50 and 0x1p200 are too large for it, 1e-50 is
  // too small, and 0x1p-1080 is too small even for double. 3.4028235e38 still rounds to the
  // largest float, while 3.4028236e38 rounds to infinity. 1.00000005960464477539062500000001-like
  // input lies just above the midpoint of two floats: read as double first, the excess is lost and
  // the tie goes to 1, whereas direct rounding would give the next float up.
  const Case cases[] = {
      {"upper case, CRLF", "SOLID A\r\nFACET NORMAL 0 0 1\r\nOUTER LOOP\r\nVERTEX 0 0 0\r\n"
                           "VERTEX 1 0 0\r\nVERTEX 0 1 0\r\nENDLOOP\r\nENDFACET\r\nENDSOLID\r\n"},
      {"two solids and a colour",
       "solid a\ncolor 1 0 0\n" + facet + "endsolid a\nsolid b\n" + facet + "endsolid b\n"},
      {"number forms",
       "solid\nfacet normal 0 0 1\nouter loop\nvertex +1e0 .5 -0\nvertex 1e50 1e-50 -1e-50\n"
       "vertex infinity -INF NaN\nendloop\nendfacet\nendsolid\n"},
      {"hexadecimal floats", "solid\nfacet normal 0 0 1\nouter loop\nvertex 0x10 -0x1.8p1 0\n"
                             "vertex 1 2 0x1p3\nvertex 0X.8P-2 0x1p200 -0x1p-1080\nendloop\n"
                             "endfacet\nendsolid\n"},
      {"halfway between floats once read as double",
       "solid\nfacet normal 0 0 1\nouter loop\nvertex 1.0000000596046447753906250000001 0 0\n"
       "vertex 3.4028235e38 3.4028236e38 1e-400\nvertex 0 1 0\nendloop\nendfacet\nendsolid\n"},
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

TEST(StlReader, RefusesWithTheLibrarysMessageAndEmptyOutput)
{
  std::string cut = binaryStl(wavyGrid(5));
  // A binary STL has 84 bytes before its records of 50 bytes each: 84 + 32 * 50 = 1684, less 50
  // leaves the 1634 bytes named in the message.
  cut.resize(cut.size() - 50); // at a record's end: 31 of 32 triangles
  struct Case
  {
    const char* name;
    std::string bytes;
    std::string message; // after "File <path>"
  };
  // In the second case the decimal comma in "0,5" spoils the second coordinate. The vertex stands
  // on the fourth line, after solid, facet and outer loop, which is the line number the message
  // must give.
  const Case cases[] = {
      {"cut", cut, ": is cut short: its header announces 32 triangles, its 1634 bytes hold 31."},
      {"bad-vertex", "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0,5 0\n",
       ", line 4: has a vertex without three coordinates."},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = writeTempFile(std::string(c.name) + ".stl", c.bytes);
    const ReaderRun read = readWith<vtkBoundedSTLReader>(path);
    // Exactly one error is expected, so a refusal that is reported twice fails as well.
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
  // The cast comes before the shift because 12 << 30 does not fit in an int.
  ASSERT_EQ(truncate(sparse.c_str(), off_t(12) << 30), 0);
  const ReaderRun huge = readWith<vtkBoundedSTLReader>(sparse);
  ASSERT_EQ(huge.errors.size(), 1u);
  EXPECT_NE(huge.errors[0].find("is not a binary STL"), std::string::npos) << huge.errors[0];
  std::remove(sparse.c_str());

  const std::string endless = tempPath("zero.stl").toLocal8Bit().toStdString();
  // A link left by an earlier run would make symlink fail, since it does not replace an existing
  // name.
  std::remove(endless.c_str());
  // /dev/zero never reaches an end, so a reader that tried to take in the whole input would not
  // return.
  ASSERT_EQ(symlink("/dev/zero", endless.c_str()), 0);
  const ReaderRun zero = readWith<vtkBoundedSTLReader>(endless);
  ASSERT_EQ(zero.errors.size(), 1u);
  EXPECT_EQ(zero.errors[0], "File " + endless +
                                ": is not a regular file and not an ASCII STL; a binary STL is "
                                "read from regular files only, whose size can be checked.");
  EXPECT_EQ(zero.output->GetNumberOfPoints(), 0);
}

TEST(StlReader, AFifoWithoutAWriterDoesNotHang)
{
  const std::string fifo = tempPath("lonely.stl").toLocal8Bit().toStdString();
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The read runs on its own thread so that the test can stop waiting for it after 20 seconds.
  auto read = std::async(std::launch::async, [&] { return readWith<vtkBoundedSTLReader>(fifo); });
  // A future from std::async waits for its task when destroyed, so leaving the test with the read
  // still blocked would hang here too; the read has to be released before FAIL returns.
  if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
  {
    // A blocking open waits for a writer: give it one, so that the test ends.
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "the read of a FIFO without a writer hangs";
  }
  const ReaderRun run = read.get();
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_NE(run.errors[0].find("is not a regular file"), std::string::npos) << run.errors[0];
  std::remove(fifo.c_str());
}

TEST(StlReader, ReadsAsciiFromAPipeWithTheSameBounds)
{
  const std::string fifo = tempPath("pipe.stl").toLocal8Bit().toStdString();
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<Triangle> grid = wavyGrid(4);
  const std::string text = asciiStl(grid);
  const std::string file = writeTempFile("regular.stl", text);
  // The write end is open before the read begins, as with a program piping into the host (a
  // FIFO without a writer reads as empty); it writes while the reader waits.
  const int out = ::open(fifo.c_str(), O_RDWR);
  // On Linux, opening a FIFO with O_RDWR returns at once, whereas O_WRONLY would wait for a reader
  // that starts only further down.
  ASSERT_GE(out, 0);
  std::thread writer(
      [&]
      {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::size_t done = 0;
        // A write may take only part of the text, so the loop goes on from the bytes already
        // accepted. Closing the descriptor after the last byte is what lets the reader see the end
        // of the input.
        while (done < text.size())
        {
          const ssize_t n = ::write(out, text.data() + done, text.size() - done);
          ASSERT_GT(n, 0);
          done += std::size_t(n);
        }
        ::close(out);
      });
  const ReaderRun piped = readWith<vtkBoundedSTLReader>(fifo);
  // The writer uses the text and the descriptor by reference, so it must be finished before they
  // go out of scope; destroying a thread that is still joinable would end the program.
  writer.join();
  ASSERT_TRUE(piped.errors.empty()) << piped.errors.front();
  // What was read from the pipe is gone from it, so VTK's reader gets the same text from a regular
  // file.
  expectSamePolyData(piped.output, readWith<vtkSTLReader>(file).output);
  std::remove(fifo.c_str());
}

TEST(StlReader, PrintsItsFileName)
{
  // A new reader has no file name and must print a placeholder for it; the second print shows that
  // the name set later takes its place.
  vtkNew<vtkBoundedSTLReader> reader;
  std::ostringstream fresh;
  reader->Print(fresh);
  EXPECT_NE(fresh.str().find("File Name: (none)\n"), std::string::npos);
  reader->SetFileName("part.stl");
  std::ostringstream named;
  reader->Print(named);
  EXPECT_NE(named.str().find("File Name: part.stl\n"), std::string::npos);
}
