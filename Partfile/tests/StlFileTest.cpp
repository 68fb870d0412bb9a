// The STL reader: binary or ASCII as the content and the size say, the merge of corners as
// vtkSTLReader merges them (compared with VTK itself in the viewer's reader tests), numbers as
// strtod reads them, the files it refuses with their messages, and its cost on hostile corners.
#include "StlFile.h"
#include "InputFile.h"
#include "ReadContext.h"
#include "RefusedRead.h"
#include "StlTestFiles.h"
#include "TestFiles.h"

#include <Partfile/Partfile.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace partfile::test;
using partfile::Mesh;

struct Read
{
  Mesh mesh;
  std::string error; // the one message of the read, as readMesh gives it
  partfile::StlReadDetail detail;
};

// The row's parser on `path` with the library's opener and message, whatever the suffix.
Read readStl(const std::string& path, std::size_t bufferSize = std::size_t(1) << 20,
             const partfile::ReadOptions& options = {})
{
  Read read;
  read.detail.bufferSize = bufferSize;
  partfile::ReadContext context(path, options);
  partfile::InputFile file(context);
  if (!file.ok())
  {
    read.error = file.error();
    return read;
  }
  try
  {
    read.mesh = partfile::readStlMesh(file, context, read.detail);
  }
  catch (const partfile::FormatError& e)
  {
    read.error = context.message(e.what(), e.line);
  }
  catch (const partfile::ReadFailure& e)
  {
    read.error = e.what();
  }
  return read;
}

bool sameMesh(const Mesh& a, const Mesh& b)
{
  return a.triangles == b.triangles && a.xyz.size() == b.xyz.size() &&
         std::memcmp(a.xyz.data(), b.xyz.data(), a.xyz.size() * sizeof(float)) == 0;
}

std::uint32_t bitsOf(float v)
{
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

const std::string facet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                          "vertex 0 1 0\nendloop\nendfacet\n";

TEST(StlFile, ReadsTheSameWhereverTheBufferSplitsRecordsAndLines)
{
  TempDir dir;
  const std::vector<Triangle> awkward = awkwardMesh(9, 200);
  for (const std::string& path : {dir.write("split.stl", binaryStl(awkward)),
                                  dir.write("split-ascii.stl", asciiStl(awkward))})
  {
    const Read whole = readStl(path);
    ASSERT_EQ(whole.error, "");
    ASSERT_GT(whole.mesh.triangleCount(), 100u);
    for (std::size_t bufferSize : {1, 7, 49, 50, 51, 4096})
    {
      SCOPED_TRACE(path + " with a buffer of " + std::to_string(bufferSize));
      const Read part = readStl(path, bufferSize);
      ASSERT_EQ(part.error, "");
      EXPECT_TRUE(sameMesh(part.mesh, whole.mesh));
    }
  }
}

TEST(StlFile, MergesCornersByExactFloatEquality)
{
  const float nan = std::nanf(""), one = 1.0f, next = std::nextafter(1.0f, 2.0f);
  float signalling;
  const std::uint32_t sNan = 0x7f800001u;
  std::memcpy(&signalling, &sNan, sizeof signalling);
  // Four triangles: -0 and 0 are one point (the first one's bits stay); NaN corners are never
  // merged, a signalling one becomes quiet; a triangle with two equal corners is dropped but its
  // points stay; the last bit keeps points apart.
  const std::vector<Triangle> triangles = {
      {{-0.0f, 0, 0, one, 0, 0, 0, one, 0}},
      {{0, 0, 0, one, 0, 0, 0, 0, one}},
      {{nan, 0, 0, nan, 0, 0, signalling, 0, 0}},
      {{next, 0, 0, next, 0, 0, one, 0, 0}},
  };
  TempDir dir;
  const Read read = readStl(dir.write("merge.stl", binaryStl(triangles)));
  ASSERT_EQ(read.error, "");
  const Mesh& m = read.mesh;
  ASSERT_EQ(m.vertexCount(), 8u);
  EXPECT_EQ(bitsOf(m.xyz[0]), 0x80000000u); // -0, as first seen
  EXPECT_EQ(m.triangles, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 3, 4, 5, 6}));
  EXPECT_EQ(bitsOf(m.xyz[3 * 6]), 0x7fc00001u); // quieted
  EXPECT_EQ(m.xyz[3 * 7], next);
  EXPECT_TRUE(read.detail.binary);
}

TEST(StlFile, TellsBinaryFromAsciiByContentAndSize)
{
  const std::vector<Triangle> grid = wavyGrid(6); // 50 triangles, 36 points
  // A text of 84 + 50 n bytes: ASCII all the same.
  std::string sized = "solid sized\n" + facet + "endsolid sized";
  sized.resize(sized.size() + (50 - (sized.size() - 84) % 50) % 50, ' ');
  struct Case
  {
    const char* name;
    std::string bytes;
    bool binary;
    std::size_t triangles;
  };
  const Case cases[] = {
      {"solid header, zero padding, its count", binaryStl(grid, "solid part", 50), true, 50},
      {"solid header, blank padding, count 0",
       binaryStl(grid, "solid part" + std::string(70, ' '), 0), true, 50},
      {"solid header, count below the records", binaryStl(grid, "SOLID" + std::string(75, ' '), 7),
       true, 50},
      {"plain header, count 0", binaryStl(grid, "exported", 0), true, 50},
      {"ASCII of a binary size", sized, false, 1},
      {"ASCII", asciiStl(grid), false, 50},
  };
  TempDir dir;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const Read read = readStl(dir.write("case.stl", c.bytes));
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.detail.binary, c.binary);
    EXPECT_EQ(read.mesh.triangleCount(), c.triangles);
  }
}

TEST(StlFile, RefusesWithItsMessage)
{
  const std::vector<Triangle> grid = wavyGrid(5); // 32 triangles
  std::string liar = binaryStl(wavyGrid(2), "liar", 0x7fffffffu);
  liar.resize(20000, '\0'); // 20 KB announcing 2^31 - 1 triangles
  std::string cutInRecord = binaryStl(grid);
  cutInRecord.pop_back();
  std::string cutAtRecord = binaryStl(grid);
  cutAtRecord.resize(cutAtRecord.size() - 50);
  std::string solidCut = binaryStl(grid, "solid part", 32);
  solidCut.resize(solidCut.size() - 100);
  std::string zeroCountOdd = binaryStl(grid, "exported", 0);
  zeroCountOdd.append(7, '\0');
  std::string lowCountOdd = binaryStl(grid, "exported", 3);
  lowCountOdd.append(7, '\0');
  const std::vector<partfile::test::Refusal> cases = {
      {"liar", liar,
       ": is cut short: its header announces 2147483647 triangles, its 20000 bytes hold 398."},
      {"cut in a record", cutInRecord,
       ": is cut short: its header announces 32 triangles, its 1683 bytes hold 31."},
      {"cut at a record", cutAtRecord,
       ": is cut short: its header announces 32 triangles, its 1634 bytes hold 31."},
      {"solid header, cut", solidCut,
       ": is cut short: its header announces 32 triangles, its 1584 bytes hold 30."},
      {"count 0, odd size", zeroCountOdd,
       ": is not a binary STL: such a file has 84 + 50 bytes per triangle, this one 1691 bytes."},
      {"count 3, odd size", lowCountOdd,
       ": is not a binary STL of 3 triangles: such a file has 84 + 50 bytes per triangle, this one "
       "1691 bytes."},
      {"no triangles", binaryStl({}), ": is a binary STL without triangles."},
      {"short", std::string("\x01\x02\x03", 3),
       ": is neither an ASCII STL (beginning with 'solid') nor a binary one (3 bytes, less than "
       "its 84-byte header)."},
      {"empty", "",
       ": is neither an ASCII STL (beginning with 'solid') nor a binary one (0 bytes, less than "
       "its 84-byte header)."},
      {"other text", std::string(200, 'x'),
       ": is neither an ASCII STL (beginning with 'solid') nor a binary one (text, 200 bytes)."},
      {"no facet", "solid nothing\nendsolid nothing\n", ": holds no facet."},
      {"only solid", "solid", ": ends after line 1 before 'facet' or 'endsolid'."},
      {"two vertices",
       "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\n",
       ", line 6: has 'endloop' where 'vertex' belongs."},
      {"bad vertex", "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0,5 0\n",
       ", line 4: has a vertex without three coordinates."},
      {"hex without digits", "solid\nfacet normal 0 0 1\nouter loop\nvertex 0x 0 0\n",
       ", line 4: has a vertex without three coordinates."},
      {"garbage after", "solid a\n" + facet + "endsolid a\njunk\n",
       ", line 10: has 'junk' where 'solid' belongs."},
      {"no endsolid", "solid a\n" + facet, ": ends after line 8 before 'facet' or 'endsolid'."},
      {"long line", "solid a\n" + std::string(2 << 20, 'x'), ", line 2: line longer than 1 MiB."},
      {"long last line", "solid a\n" + facet + std::string((1 << 20) + 1, ' '),
       ", line 9: line longer than 1 MiB."},
  };
  partfile::test::expectRefusals(TempDir(), "refused.stl", cases);
}

TEST(StlFile, ReadsNumbersAsStrtodDoes)
{
  // Each vertex's first number; the expected value is strtod's, rounded to float as
  // vtkSTLReader stores it.
  const char* numbers[] = {
      "0x10", "0x1p3", "-0x1.8p1", "+0X.8P-2", "0x1p-1080", "0x1p200", "-0x0", "1e400", "-1e400",
      "1e-400", "4e-320", "1e-45", "3.4028235e38", "3.4028236e38",
      // Exactly halfway between two floats once read as double: float(strtod) rounds to even,
      // a direct read as float would round up.
      "1.0000000596046447753906250000001", "infinity", "-INF", "NaN", "-0", ".5", "5."};
  TempDir dir;
  for (const char* number : numbers)
  {
    SCOPED_TRACE(number);
    const std::string text = std::string("solid\nfacet normal 0 0 1\nouter loop\nvertex ") +
                             number +
                             " 7 7\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid\n";
    const Read read = readStl(dir.write("number.stl", text));
    ASSERT_EQ(read.error, "");
    ASSERT_GE(read.mesh.xyz.size(), 3u);
    const double expected = std::strtod(number, nullptr);
    // Round to nearest beyond float's range too: from halfway to 2^128 on, infinity.
    const float top = std::numeric_limits<float>::max();
    const float asFloat = std::fabs(expected) >= 0x1.ffffffp127
                              ? std::copysign(HUGE_VALF, float(expected > 0 ? 1 : -1))
                          : std::fabs(expected) > top
                              ? std::copysign(top, float(expected > 0 ? 1 : -1))
                              : float(expected);
    if (std::isnan(asFloat))
    {
      EXPECT_TRUE(std::isnan(read.mesh.xyz[0]));
    }
    else
    {
      EXPECT_EQ(bitsOf(read.mesh.xyz[0]), bitsOf(asFloat))
          << read.mesh.xyz[0] << " instead of " << asFloat;
    }
    EXPECT_EQ(read.mesh.xyz[1], 7.0f); // strtod's end: the next number is where it stopped
  }
}

TEST(StlFile, AFifoSwappedInForTheFileDoesNotHang)
{
  TempDir dir;
  const std::string path = dir.write("part.stl", "solid a\n" + facet + "endsolid a\n");
  struct stat checked
  {
  };
  ASSERT_EQ(::stat(path.c_str(), &checked), 0);
  ASSERT_TRUE(S_ISREG(checked.st_mode)); // what a host's file check saw
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] { return partfile::readMesh(path); });
  if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
  {
    // A blocking open waits for a writer: give it one, so that the test ends.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ::close(writer);
    FAIL() << "the read of a FIFO without a writer hangs";
  }
  const Mesh mesh = read.get();
  EXPECT_EQ(mesh.error(), "File " + path +
                              ": is not a regular file and not an ASCII STL; a binary STL is "
                              "read from regular files only, whose size can be checked.");
}

TEST(StlFile, MergeCostStaysLinearOnCornersAimedAtOneSlot)
{
  // 20000 triangles of 60000 distinct corners that a fixed hash put in one slot: a quarter of
  // a billion probes that way. A keyed hash keeps the average near the 1.5 to 2.5 probes of a
  // half-full table, as on a random file.
  TempDir dir;
  const std::size_t triangles = 20000;
  const Read flooded = readStl(dir.write("flooded.stl", binaryStl(floodingTriangles(triangles))));
  ASSERT_EQ(flooded.error, "");
  ASSERT_EQ(flooded.mesh.vertexCount(), 3 * triangles);
  const double perCorner = double(flooded.detail.probes) / double(3 * triangles);
  EXPECT_GE(perCorner, 1.0);
  EXPECT_LE(perCorner, 4.0) << flooded.detail.probes << " probes";
}

TEST(StlFile, ReportsProgressAndStopsWhenCancelled)
{
  TempDir dir;
  struct Case
  {
    const char* name;
    std::string bytes;
    std::size_t bufferSize; // small, so that the read lasts beyond the first report
  };
  const Case cases[] = {{"binary", binaryStl(wavyGrid(500)), 50},
                        {"ASCII", asciiStl(wavyGrid(150)), 1}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("progress.stl", c.bytes);
    std::atomic<bool> cancel{false};
    std::vector<double> reports;
    partfile::ReadOptions options;
    options.cancel = &cancel;
    options.progress = [&](double fraction)
    {
      reports.push_back(fraction);
      cancel = true; // stop at the next check
    };
    const Read read = readStl(path, c.bufferSize, options);
    ASSERT_EQ(reports.size(), 1u) << "no progress from the reader's loop";
    EXPECT_GT(reports[0], 0.0);
    EXPECT_LT(reports[0], 1.0);
    EXPECT_EQ(read.error, "File " + path + ": cancelled.");
  }
}

TEST(StlFile, IsTheTablesReaderForStlFiles)
{
  TempDir dir;
  const std::string path = dir.write("part.STL", binaryStl(wavyGrid(3), "solid x", 0));
  const Mesh mesh = partfile::readMesh(path);
  ASSERT_TRUE(mesh.ok()) << mesh.error();
  EXPECT_EQ(mesh.triangleCount(), 8u);
  EXPECT_EQ(mesh.vertexCount(), 9u);
  EXPECT_NE(partfile::formatList(partfile::Kind::mesh).find("STL"), std::string::npos);
  EXPECT_EQ(partfile::formatList(partfile::Kind::points).find("STL"), std::string::npos);
}

} // namespace
