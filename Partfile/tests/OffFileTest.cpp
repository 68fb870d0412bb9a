// The OFF reader: the grammar on small inline OFF texts (polygon faces and the format's variants
// among them), the rejections with their exact messages, the triangulation of non-convex faces,
// the parallel read's identity with the one-thread read at any thread count and wherever its
// windows and chunks end, progress and cancel, and the content check that names OFF data for what
// it is without taking other formats for OFF.
#include "OffFile.h"
#include "InputFile.h"
#include "OffLayoutRead.h"
#include "ReadContext.h"
#include "RefusedRead.h"
#include "TestFiles.h"
#include "TextScanning.h"
#include "WorkerThreads.h"

#include <Partfile/Partfile.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using partfile::Mesh;
using partfile::ReadOptions;
using partfile::offfile::Layout;
using partfile::offfile::Mode;
using partfile::test::expectRefused;
using partfile::test::naming;

/// One directory for the files of the whole program.
const partfile::test::TempDir& files()
{
  static const partfile::test::TempDir dir;
  return dir;
}

std::string writeFile(const std::string& name, const std::string& text)
{
  return files().write(name, text);
}

Mesh readText(const std::string& name, const std::string& text)
{
  return partfile::readMesh(writeFile(name + ".off", text));
}

/// The OFF reader with `layout`; threads 0: as many as the machine has.
Mesh readWithLayout(const std::string& path, const Layout& layout, unsigned threads = 0)
{
  return partfile::test::readOffWithLayout(path, layout, threads);
}

Layout oneThread(std::size_t bufferSize)
{
  Layout layout;
  layout.mode = Mode::one;
  layout.bufferSize = bufferSize;
  return layout;
}

Layout chunked(std::size_t windowSize, std::size_t chunkSize)
{
  Layout layout;
  layout.mode = Mode::chunked;
  layout.windowSize = windowSize;
  layout.chunkSize = chunkSize;
  return layout;
}

/// Bit for bit: -0 and 0 differ too.
bool sameFloats(const std::vector<float>& a, const std::vector<float>& b)
{
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

void expectSameMesh(const Mesh& actual, const Mesh& expected)
{
  ASSERT_EQ(actual.error(), expected.error());
  EXPECT_TRUE(sameFloats(actual.xyz, expected.xyz));
  EXPECT_EQ(actual.triangles, expected.triangles);
}

void expectMesh(const Mesh& mesh, const std::vector<float>& xyz, const std::vector<unsigned>& faces)
{
  ASSERT_TRUE(mesh.ok()) << mesh.error();
  EXPECT_TRUE(sameFloats(mesh.xyz, xyz));
  EXPECT_EQ(mesh.triangles, std::vector<std::uint32_t>(faces.begin(), faces.end()));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Grammar: files that read, and what they read as.

struct GrammarCase
{
  const char* name;
  std::string text;
  std::vector<float> xyz;
  std::vector<unsigned> faces;
};

const std::vector<float> unitTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
const std::vector<float> square = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};

const std::vector<GrammarCase> grammarCases = {
    {"Plain", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", unitTriangle, {0, 1, 2}},
    {"CountsOnKeywordLine", "OFF 3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", unitTriangle, {0, 1, 2}},
    {"CountsOnKeywordLineWithoutBlank",
     "OFF3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
     unitTriangle,
     {0, 1, 2}},
    {"CountsOnTheirOwnAsHeader",
     "4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n",
     square,
     {0, 1, 2, 0, 2, 3}},
    {"KeywordWithTrailingComment",
     "OFF # a mesh\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
     unitTriangle,
     {0, 1, 2}},
    {"OtherHeaderTextIsSkipped",
     "a mesh of mine\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
     unitTriangle,
     {0, 1, 2}},
    {"ColouredVariantDropsColours",
     "COFF\n3 1 0\n0 0 0 255 0 0 255\n1 0 0 0 255 0 255\n0 1 0 0 0 255 255\n3 0 1 2 0.5 0.5 0.5\n",
     unitTriangle,
     {0, 1, 2}},
    {"NormalsVariant",
     "NOFF 3 1 0\n0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n3 0 1 2\n",
     unitTriangle,
     {0, 1, 2}},
    {"TexturedVariant",
     "STOFF\n3 1 0\n0 0 0 0 0\n1 0 0 1 0\n0 1 0 0 1\n3 0 1 2\n",
     unitTriangle,
     {0, 1, 2}},
    {"LowerCaseKeyword", "off 3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", unitTriangle, {0, 1, 2}},
    {"CommentBlockBeforeKeyword",
     "# Output of a CGAL tool\n#CBP\n# polyhedral_surface 0\n#\n# ENDCBP\n\nOFF\n3 1 0\n\n"
     "# 3 vertices\n# ------------------------------------------\n\n0 0 0\n1 0 0\n0 1 0\n\n"
     "# 1 facets\n# ------------------------------------------\n\n3 0 1 2\n\n"
     "# End of OFF #\n",
     unitTriangle,
     {0, 1, 2}},
    {"SkippableLinesEverywhere",
     "\n  \n\t# indented comment\nOFF\n\n# preamble\n   \n3 2 0\n#v\n0 0 0\n \t \n1 0 0\n"
     "   # indented\n0 1 0\n\n#f\n3 0 1 2\n  \n# between faces\n3 2 1 0\n",
     unitTriangle,
     {0, 1, 2, 2, 1, 0}},
    {"CarriageReturnLineEnds",
     "OFF\r\n3 1 0\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n3 0 1 2\r\n",
     unitTriangle,
     {0, 1, 2}},
    {"CarriageReturnCountsOnKeywordLine",
     "OFF 3 1 0\r\n\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n3 0 1 2",
     unitTriangle,
     {0, 1, 2}},
    {"NoFinalLineFeed", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2", unitTriangle, {0, 1, 2}},
    {"EdgeCountIsIgnored", "OFF\n3 1 12\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", unitTriangle, {0, 1, 2}},
    {"CountsWithoutEdgeCount", "OFF\n3 1\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", unitTriangle, {0, 1, 2}},
    {"FewerFacesThanAnnounced",
     "OFF\n3 5 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 1 2 0\n",
     unitTriangle,
     {0, 1, 2, 1, 2, 0}},
    {"LinesAfterLastFaceAreNotRead",
     "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n4 0 1 2 3\nrubbish\n",
     unitTriangle,
     {0, 1, 2}},
    {"NoFaces", "OFF\n3 0 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", unitTriangle, {}},
    {"NothingAtAll", "OFF\n0 0 0\n", {}, {}},
    {"TrailingTextAfterNumbers",
     "OFF\n3 1 0 edges\n0 0 0 a\n1 0 0,\n0 1 0x\n3 0 1 2 face\n",
     unitTriangle,
     {0, 1, 2}},
    {"TabsAndRunsOfBlanks",
     "OFF\n\t3\t\t1   0\n  0\t0 0\n\t1  0\t0\n0 1 0  \n\t3\t0  1\t2\n",
     unitTriangle,
     {0, 1, 2}},
    {"LeadingPlusIsAccepted",
     "OFF\n+3 +1 0\n+0 0 0\n+1 +0 +0\n0 +1 0\n+3 +0 +1 +2\n",
     unitTriangle,
     {0, 1, 2}},
    {"NumberNotations",
     "OFF\n3 1 0\n-1.5e2 .25 5.\n1E-3 -0 +2.5E+1\n0.1 1e-50 -1e-50\n3 0 1 2\n",
     {-150.0f, 0.25f, 5.0f, 0.001f, -0.0f, 25.0f, 0.1f, 0.0f, -0.0f},
     {0, 1, 2}},
    {"FloatRounding",
     "OFF\n3 1 0\n0.1 0.2 0.3\n3.4028234e38 1.17549435e-38 1e-40\n"
     "123456789 0.333333333333 -7.77e-7\n3 0 1 2\n",
     {0.1f, 0.2f, 0.3f, 3.4028234e38f, 1.17549435e-38f, 1e-40f, 123456789.0f, 0.333333333333f,
      -7.77e-7f},
     {0, 1, 2}},
    {"LeadingZeros", "OFF\n003 001 0\n0 0 0\n1 0 0\n0 1 0\n03 00 01 02\n", unitTriangle, {0, 1, 2}},
    // Polygon faces: a convex face is a fan from its first vertex, in the face's winding.
    {"Quad", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n", square, {0, 1, 2, 0, 2, 3}},
    {"QuadsAndTrianglesMixed",
     "OFF\n4 3 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n4 3 2 1 0\n3 0 2 3\n",
     square,
     {0, 1, 2, 3, 2, 1, 3, 1, 0, 0, 2, 3}},
    {"ConvexPentagonWithCollinearCorner",
     "OFF\n5 1 0\n0 0 0\n1 0 0\n2 0 0\n2 1 0\n0 1 0\n5 0 1 2 3 4\n",
     {0, 0, 0, 1, 0, 0, 2, 0, 0, 2, 1, 0, 0, 1, 0},
     {0, 1, 2, 0, 2, 3, 0, 3, 4}},
    {"QuadInAnotherPlane",
     "OFF\n4 1 0\n0 0 0\n0 0 1\n0 1 1\n0 1 0\n4 0 1 2 3\n",
     {0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0},
     {0, 1, 2, 0, 2, 3}},
    {"DegenerateQuadIsAFan",
     "OFF\n4 1 0\n0 0 0\n1 0 0\n2 0 0\n3 0 0\n4 0 1 2 3\n",
     {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0},
     {0, 1, 2, 0, 2, 3}},
    {"QuadWithFaceColour",
     "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3 255 0 0 255\n",
     square,
     {0, 1, 2, 0, 2, 3}},
    {"ConcaveQuadIsCutAtItsReflexCorner",
     // The dart (0,0) (2,1) (0,2) (1,1): a fan from vertex 0 would cover the notch.
     "OFF\n4 1 0\n0 0 0\n2 1 0\n0 2 0\n1 1 0\n4 0 1 2 3\n",
     {0, 0, 0, 2, 1, 0, 0, 2, 0, 1, 1, 0},
     {3, 0, 1, 2, 3, 1}},
    // Variants read for their geometry.
    {"ColouredQuads",
     "COFF\n4 1 0\n0 0 0 0.5 0.5 0.5 1\n1 0 0 1 0 0 1\n1 1 0 0 1 0 1\n0 1 0 0 0 1 1\n"
     "4 0 1 2 3 0.2 0.4 0.6 1\n",
     square,
     {0, 1, 2, 0, 2, 3}},
    {"NormalsAndColours",
     "CNOFF 3 1 0\n0 0 0 0 0 1 1 0 0 1\n1 0 0 0 0 1 0 1 0 1\n0 1 0 0 0 1 0 0 1 1\n3 0 1 2\n",
     unitTriangle,
     {0, 1, 2}},
    {"TexturedColouredNormals",
     "STCNOFF\n3 1 0\n0 0 0 0 0 1 1 0 0 1 0 0\n1 0 0 0 0 1 1 0 0 1 1 0\n"
     "0 1 0 0 0 1 1 0 0 1 0 1\n3 0 1 2\n",
     unitTriangle,
     {0, 1, 2}},
};

const GrammarCase& grammarCase(const std::string& name)
{
  for (const GrammarCase& c : grammarCases)
  {
    if (name == c.name)
    {
      return c;
    }
  }
  throw std::invalid_argument(name);
}

class OffGrammar : public ::testing::TestWithParam<GrammarCase>
{
};

TEST_P(OffGrammar, ReadsAsWritten)
{
  const GrammarCase& c = GetParam();
  expectMesh(readText(c.name, c.text), c.xyz, c.faces);
}

INSTANTIATE_TEST_SUITE_P(Cases, OffGrammar, ::testing::ValuesIn(grammarCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Rejections: the exact message ("NAME" stands for the file name), and no data.

struct RejectionCase
{
  const char* name;
  std::string text;
  std::string message;
};

const std::vector<RejectionCase> rejectionCases = {
    // Faces of fewer than three vertices: the reader's original words, and the line.
    {"TwoVertexFace", "OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n2 0 1\n",
     "File NAME, line 7: contains a face with >3 (2) vertices."},
    {"EmptyFace", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n0\n",
     "File NAME, line 6: contains a face with >3 (0) vertices."},
    // Polygon faces.
    {"QuadWithThreeIndices", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2\n",
     "File NAME, line 7: has a face without its 4 vertex indices."},
    {"PolygonCountBeyondTheLine", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4000000000 0 1 2 3\n",
     "File NAME, line 7: has a face without its 4000000000 vertex indices."},
    {"QuadIndexOutOfRange", "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n4 0 1 2 4\n",
     "File NAME, line 8: has a face index 4 not below the vertex count 4."},
    // Variants whose vertices or encoding this reader does not read.
    {"FourDimensional", "4OFF\n3 1 0\n0 0 0 1\n1 0 0 1\n0 1 0 1\n3 0 1 2\n",
     "File NAME, line 1: is a 4OFF file (four-dimensional vertices), which is not supported "
     "(keyword \"4OFF\")."},
    {"ColouredFourDimensional", "# c\nC4OFF 3 1 0\n0 0 0 1\n",
     "File NAME, line 2: is a 4OFF file (four-dimensional vertices), which is not supported "
     "(keyword \"C4OFF\")."},
    {"GivenDimension", "nOFF\n4\n3 1 0\n0 0 0 1\n",
     "File NAME, line 1: is an nOFF file (vertices of a dimension given in the file), which is not "
     "supported (keyword \"nOFF\")."},
    {"Binary", "OFF BINARY\n\x01\x02\x7f\xff",
     "File NAME, line 1: is a binary OFF file, which is not supported (keyword \"OFF BINARY\")."},
    {"ColouredBinary", "COFF binary\r\n",
     "File NAME, line 1: is a binary OFF file, which is not supported (keyword \"COFF BINARY\")."},
    // Face indices.
    {"IndexEqualToVertexCount", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n",
     "File NAME, line 6: has a face index 3 not below the vertex count 3."},
    {"IndexFarBeyond", "OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n\n3 0 1 2\n3 4294967295 1 2\n",
     "File NAME, line 8: has a face index 4294967295 not below the vertex count 3."},
    {"FaceWithoutVertices", "OFF\n0 1 0\n3 0 1 2\n",
     "File NAME, line 3: has a face index 0 not below the vertex count 0."},
    // Counts.
    {"NoCounts", "OFF\nvertices\n", "File NAME, line 2: has no vertex and face counts."},
    {"OneCount", "OFF\n\n3\n0 0 0\n", "File NAME, line 3: has no vertex and face counts."},
    {"OneCountOnKeywordLine", "OFF 3\n0 0 0\n",
     "File NAME, line 1: has no vertex and face counts."},
    {"NegativeCount", "-3 1 0\n0 0 0\n", "File NAME, line 1: has no vertex and face counts."},
    {"CountAbove32Bits", "OFF\n353535235358 1 0\n0 0 0\n",
     "File NAME, line 2: has a count above 32 bits."},
    {"FaceCountInCountsAbove32Bits", "OFF 3 4294967296 0\n0 0 0\n",
     "File NAME, line 1: has a count above 32 bits."},
    {"EmptyFile", "", "File NAME: ends at line 0 before the vertex and face counts."},
    {"OnlyComments", "# nothing\n\n  # here\n",
     "File NAME: ends at line 3 before the vertex and face counts."},
    {"KeywordOnly", "OFF\n", "File NAME: ends at line 1 before the vertex and face counts."},
    // Vertices.
    {"VertexWithTwoNumbers", "OFF\n3 1 0\n0 0 0\n1 0\n0 1 0\n3 0 1 2\n",
     "File NAME, line 4: has a vertex without three finite coordinates."},
    {"VertexNotANumber", "OFF\n3 1 0\n0 0 0\n1 0 nan\n0 1 0\n3 0 1 2\n",
     "File NAME, line 4: has a vertex without three finite coordinates."},
    {"VertexInfinite", "OFF\n3 1 0\n0 0 0\n-inf 0 0\n0 1 0\n3 0 1 2\n",
     "File NAME, line 4: has a vertex without three finite coordinates."},
    {"VertexBeyondFloat", "OFF\n3 1 0\n0 0 0\n1e39 0 0\n0 1 0\n3 0 1 2\n",
     "File NAME, line 4: has a vertex without three finite coordinates."},
    {"VertexExponentWithoutDigits", "OFF\n3 1 0\n0 0 0\n1 0 2e\n0 1 0\n3 0 1 2\n",
     "File NAME, line 4: has a vertex without three finite coordinates."},
    {"VertexCommaSeparated", "OFF\n3 1 0\n0,0,0\n",
     "File NAME, line 3: has a vertex without three finite coordinates."},
    {"VertexDoubleSign", "OFF\n3 1 0\n+-1 0 0\n",
     "File NAME, line 3: has a vertex without three finite coordinates."},
    {"EndsBeforeAllVertices", "OFF\n3 1 0\n0 0 0\n1 0 0\n",
     "File NAME: ends at line 4 before all vertices were read (2 of 3)."},
    {"HugeVertexCountInTinyFile", "OFF\n4000000000 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
     "File NAME: ends at line 6 before all vertices were read (4 of 4000000000)."},
    // Faces.
    {"FaceWithoutCount", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\nface\n",
     "File NAME, line 6: has a face without a vertex count."},
    {"FaceCountAbove32Bits", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n99999999999 0 1 2\n",
     "File NAME, line 6: has a face without a vertex count."},
    {"FaceWithTwoIndices", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1\n",
     "File NAME, line 6: has a face without three vertex indices."},
    {"FaceWithNegativeIndex", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 -2\n",
     "File NAME, line 6: has a face without three vertex indices."},
    {"FaceWithFractionalIndex", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1.5 2\n",
     "File NAME, line 6: has a face without three vertex indices."},
    // A line that no mesh needs: the read buffer must not grow to the size of the file.
    {"LineBeyondTheLimit",
     "OFF\n3 1 0\n0 0 0\n1 0 0 " + std::string(std::size_t(1) << 20, '7') + "\n0 1 0\n3 0 1 2\n",
     "File NAME, line 4: has a line longer than 1048576 bytes."},
    // Vertex indices are 32-bit: a count of 2^32 vertices or more is refused at the counts.
    {"VertexCountOf2To32", "OFF\n4294967296 1 0\n0 0 0\n",
     "File NAME, line 2: has a count above 32 bits."},
    // Bytes of the file reach a message as an excerpt only.
    {"LongKeywordIsQuotedInPart", "4" + std::string(200, 'A') + "OFF\n",
     "File NAME, line 1: is a 4OFF file (four-dimensional vertices), which is not supported "
     "(keyword \"4" +
         std::string(79, 'A') + "...\")."},
};

class OffRejection : public ::testing::TestWithParam<RejectionCase>
{
};

TEST_P(OffRejection, ReportsOneMessageAndYieldsNothing)
{
  const RejectionCase& c = GetParam();
  const std::string path = writeFile(std::string(c.name) + ".off", c.text);
  expectRefused(partfile::readMesh(path), naming(c.message, path));
}

INSTANTIATE_TEST_SUITE_P(Cases, OffRejection, ::testing::ValuesIn(rejectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OffReader, WhatTheOpenerRefusesIsNamedByIt)
{
  const std::string missing = files().path("does-not-exist.off");
  expectRefused(partfile::readMesh(missing), "File " + missing + ": not found.");
  const std::string directory = files().path("a-directory.off");
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  expectRefused(partfile::readMesh(directory), "File " + directory + ": is a directory.");
}

TEST(OffReader, TheLineLimitIsTheCallersOnEitherPath)
{
  const std::string path = writeFile("limit.off", "OFF\n3 1 0\n0 0 0\n1 0 0" +
                                                      std::string(100, ' ') + "\n0 1 0\n3 0 1 2\n");
  ReadOptions options;
  options.maxLineLength = 64;
  const std::string message = "File " + path + ", line 4: has a line longer than 64 bytes.";
  options.threads = 1;
  expectRefused(partfile::readMesh(path, options), message);
  partfile::ReadContext context(path, options);
  partfile::InputFile file(context);
  try
  {
    partfile::offfile::readOff(file, context, chunked(16, 8));
    ADD_FAILURE() << "the parallel read took the long line";
  }
  catch (const partfile::FormatError& e)
  {
    EXPECT_EQ(context.message(e.what(), e.line), message);
  }
  options.maxLineLength = 200;
  EXPECT_TRUE(partfile::readMesh(path, options).ok());
}

TEST(OffReader, AnnouncedFacesReserveOnlyWhatTheFileHolds)
{
  const Mesh mesh = readText("many-faces", "OFF\n3 4000000000 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
  expectMesh(mesh, unitTriangle, {0, 1, 2});
  EXPECT_LE(mesh.triangles.capacity(), 3u);
}

/// A grid of side x side vertices as OFF text, announcing 1000 faces more than it holds. With
/// `quads`, every other grid square is one quad line instead of two triangle lines; the quad's
/// fan gives the same two triangles.
struct GridMesh
{
  std::vector<float> xyz;
  std::vector<unsigned> faces;
  std::string text;
};

void appendNumber(std::string& out, float value)
{
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

GridMesh gridMesh(unsigned side, bool quads = false)
{
  GridMesh mesh;
  for (unsigned j = 0; j < side; ++j)
  {
    for (unsigned i = 0; i < side; ++i)
    {
      // Quads lie in a plane, so that each is convex and split as its fan.
      const float z =
          quads ? 0.25f * float(i) - 0.5f * float(j) : float((i * 7 + j * 13) % 101) / 7.0f;
      const float p[3] = {float(i) * 0.37f, float(j) * -1.1f, z};
      mesh.xyz.insert(mesh.xyz.end(), p, p + 3);
    }
  }
  for (unsigned j = 0; j + 1 < side; ++j)
  {
    for (unsigned i = 0; i + 1 < side; ++i)
    {
      const unsigned a = j * side + i;
      mesh.faces.insert(mesh.faces.end(), {a, a + 1, a + side + 1, a, a + side + 1, a + side});
    }
  }
  std::string faceLines;
  std::size_t faceLineCount = 0;
  for (std::size_t k = 0; k < mesh.faces.size(); k += 6, ++faceLineCount)
  {
    const unsigned* f = &mesh.faces[k];
    if (quads && (k / 6) % 2 == 0)
    {
      faceLines += "4 " + std::to_string(f[0]) + " " + std::to_string(f[1]) + " " +
                   std::to_string(f[2]) + " " + std::to_string(f[5]) + "\r\n";
      continue;
    }
    faceLines += "3 " + std::to_string(f[0]) + " " + std::to_string(f[1]) + " " +
                 std::to_string(f[2]) + "\r\n";
    faceLines += "3 " + std::to_string(f[3]) + " " + std::to_string(f[4]) + " " +
                 std::to_string(f[5]) + "\r\n";
    ++faceLineCount;
  }
  mesh.text =
      "OFF\n" + std::to_string(side * side) + " " + std::to_string(faceLineCount + 1000) + " 0\n";
  for (std::size_t k = 0; k < mesh.xyz.size(); k += 3)
  {
    appendNumber(mesh.text, mesh.xyz[k]);
    mesh.text += ' ';
    appendNumber(mesh.text, mesh.xyz[k + 1]);
    mesh.text += ' ';
    appendNumber(mesh.text, mesh.xyz[k + 2]);
    mesh.text += '\n';
  }
  mesh.text += faceLines;
  return mesh;
}

TEST(OffReader, LargeMeshWithFewerFacesThanAnnouncedReadsAsWritten)
{
  // Many buffer loads on one thread; the announced face count exceeds the face lines, so the
  // triangles' memory is given back at the end.
  const GridMesh mesh = gridMesh(400);
  ReadOptions options;
  options.threads = 1;
  const Mesh read = partfile::readMesh(writeFile("large.off", mesh.text), options);
  expectMesh(read, mesh.xyz, mesh.faces);
  EXPECT_LE(read.triangles.capacity(), read.triangles.size() + read.triangles.size() / 8 + 1024);
}

TEST(OffParallel, LargeMeshOfQuadsAndTrianglesReadsAsWritten)
{
  // Large enough for the parallel read by default; then with windows and chunks so small that
  // polygons fall into many windows and the faces move in every one.
  const GridMesh mesh = gridMesh(400, true);
  ASSERT_GT(mesh.text.size(), partfile::offfile::defaultParallelThreshold);
  const std::string path = writeFile("large-quads.off", mesh.text);
  const Mesh read = partfile::readMesh(path);
  expectMesh(read, mesh.xyz, mesh.faces);
  SCOPED_TRACE("small windows");
  expectSameMesh(readWithLayout(path, chunked(100000, 3000), 3), read);
}

TEST(OffReader, FileOfUnknownSizeReadsAsWritten)
{
  // A pipe has no size to bound the arrays by, so they grow as the lines come; more vertices and
  // faces than the first reservation hold. Its write end exists before the read opens it, as
  // with a program piping its output into the host; the content says OFF, the name nothing.
  const GridMesh mesh = gridMesh(300);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::signal(SIGPIPE, SIG_IGN); // a reader that stops early must not end the test program
  std::thread writer(
      [&]
      {
        std::size_t done = 0;
        while (done < mesh.text.size())
        {
          const ssize_t n = ::write(ends[1], mesh.text.data() + done, mesh.text.size() - done);
          if (n <= 0)
          {
            break;
          }
          done += std::size_t(n);
        }
        ::close(ends[1]);
      });
  const Mesh read = partfile::readMesh("/proc/self/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  writer.join();
  expectMesh(read, mesh.xyz, mesh.faces);
}

// ---------------------------------------------------------------------------------------------
// Buffer boundaries: any split of the file into buffer loads reads the same.

TEST(OffParser, EveryBufferSizeReadsTheSame)
{
  const GrammarCase& c = grammarCase("SkippableLinesEverywhere");
  std::string crlf;
  for (char ch : c.text)
  {
    crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  }
  const std::string path = writeFile("buffers.off", crlf);
  for (std::size_t size = 1; size <= crlf.size() + 1; ++size)
  {
    SCOPED_TRACE(size);
    expectMesh(readWithLayout(path, oneThread(size)), c.xyz, c.faces);
  }
}

TEST(OffParser, LineLongerThanTheBufferReadsWhole)
{
  const std::string comment = "# " + std::string(5000, 'x') + "\n";
  const std::string padded = std::string(3000, ' ') + "1 0 0" + std::string(3000, ' ') + "\n";
  const std::string path = writeFile("long-lines.off", comment + "OFF\n3 1 0\n0 0 0\n" + padded +
                                                           "0 1 0\n" + comment + "3 0 1 2\n");
  expectMesh(readWithLayout(path, oneThread(64)), unitTriangle, {0, 1, 2});
}

TEST(OffParser, ErrorLineNumbersCountAcrossBufferLoads)
{
  const std::string path = writeFile("line-numbers.off", "# c\r\n\r\nOFF\r\n3 1 0\r\n0 0 0\r\n"
                                                         "1 0 0\r\n0 1 0\r\n\r\n3 0 1 7\r\n");
  for (std::size_t size : {1u, 2u, 5u, 16u, 1024u})
  {
    expectRefused(readWithLayout(path, oneThread(size)),
                  "File " + path + ", line 9: has a face index 7 not below the vertex count 3.");
  }
}

// ---------------------------------------------------------------------------------------------
// Non-convex faces: the triangles cover the face and nothing else.

struct Outline
{
  const char* name;
  std::vector<std::array<double, 2>> corners; // a simple polygon, the first corner reflex
};

double signedArea(const std::array<double, 2>& a, const std::array<double, 2>& b,
                  const std::array<double, 2>& c)
{
  return 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
}

std::vector<Outline> outlines()
{
  std::vector<Outline> all = {
      {"L", {{1, 1}, {1, 2}, {0, 2}, {0, 0}, {2, 0}, {2, 1}}},
      {"Comb",
       {{1, 2},
        {1, 3},
        {0, 3},
        {0, 0},
        {5, 0},
        {5, 3},
        {4, 3},
        {4, 2},
        {3, 2},
        {3, 3},
        {2, 3},
        {2, 2}}},
      {"U", {{2, 1}, {2, 3}, {3, 3}, {3, 0}, {0, 0}, {0, 3}, {1, 3}, {1, 1}}},
  };
  Outline star{"Star", {}};
  for (int k = 0; k < 16; ++k)
  {
    const double r = k % 2 == 0 ? 1.0 : 3.0; // starts at an inner, reflex corner
    const double a = 2.0 * 3.14159265358979 * k / 16.0;
    star.corners.push_back({r * std::cos(a), r * std::sin(a)});
  }
  all.push_back(star);
  std::vector<Outline> withReversed = all;
  for (Outline outline : all)
  {
    std::reverse(outline.corners.begin() + 1, outline.corners.end()); // clockwise, same start
    outline.name = "Reversed";
    withReversed.push_back(outline);
  }
  return withReversed;
}

TEST(OffPolygons, NonConvexFacesAreCoveredExactlyInAnyPlane)
{
  // Each outline lies in the plane spanned by e1 and e2 (orthonormal): the 2-D signed areas of
  // the corners are those of the face in 3-D.
  const double e1[3] = {0.6, 0.8, 0.0};
  const double e2[3] = {0.0, 0.0, 1.0};
  for (const Outline& outline : outlines())
  {
    SCOPED_TRACE(outline.name + std::string(" ") + std::to_string(outline.corners.size()));
    const std::size_t n = outline.corners.size();
    std::ostringstream text;
    text.precision(9);
    text << "OFF\n" << n << " 1 0\n";
    for (const auto& c : outline.corners)
    {
      text << c[0] * e1[0] + c[1] * e2[0] << " " << c[0] * e1[1] + c[1] * e2[1] << " "
           << c[0] * e1[2] + c[1] * e2[2] << "\n";
    }
    text << n;
    for (std::size_t k = 0; k < n; ++k)
    {
      text << " " << k;
    }
    text << "\n";
    const Mesh mesh = readText("outline", text.str());
    ASSERT_TRUE(mesh.ok()) << mesh.error();
    ASSERT_EQ(mesh.triangleCount(), n - 2);

    double faceArea = 0;
    for (std::size_t k = 0; k < n; ++k)
    {
      faceArea += signedArea({0, 0}, outline.corners[k], outline.corners[(k + 1) % n]);
    }
    double covered = 0;
    for (std::size_t c = 0; c < mesh.triangleCount(); ++c)
    {
      const std::uint32_t* ids = &mesh.triangles[3 * c];
      const double area =
          signedArea(outline.corners[ids[0]], outline.corners[ids[1]], outline.corners[ids[2]]);
      // The face's own winding, and no triangle outside it: areas add up to the face's.
      // (Zero-area triangles where corners are collinear cover nothing and do no harm.)
      EXPECT_GE(area * faceArea, 0.0) << "triangle " << c;
      covered += std::fabs(area);
    }
    EXPECT_NEAR(covered, std::fabs(faceArea), 1e-5 * std::fabs(faceArea));
  }
}

TEST(OffPolygons, SelfIntersectingAndRepeatedCornersStillGiveNMinusTwoTriangles)
{
  // A bow tie and a face through one vertex twice have no proper triangulation; the reader
  // keeps the count, so that the face section's triangles stay where the file puts them.
  const Mesh mesh = readText("bowtie", "OFF\n5 3 0\n0 0 0\n1 1 0\n1 0 0\n0 1 0\n2 2 0\n"
                                       "4 0 1 2 3\n6 0 2 1 4 1 3\n3 0 1 2\n");
  ASSERT_TRUE(mesh.ok()) << mesh.error();
  ASSERT_EQ(mesh.triangleCount(), 2u + 4u + 1u);
  EXPECT_EQ(std::vector<std::uint32_t>(mesh.triangles.end() - 3, mesh.triangles.end()),
            (std::vector<std::uint32_t>{0, 1, 2}));
}

// ---------------------------------------------------------------------------------------------
// The parallel read: the same result as the one-thread read, error messages included, wherever
// its windows and chunks end and whatever the number of threads.

TEST(OffParallel, EveryCaseReadsAsOnOneThreadWhereverWindowsAndChunksEnd)
{
  std::vector<std::pair<std::string, std::string>> texts;
  for (const GrammarCase& c : grammarCases)
  {
    texts.emplace_back(c.name, c.text);
  }
  for (const RejectionCase& c : rejectionCases)
  {
    texts.emplace_back(c.name, c.text);
  }
  for (const auto& [name, text] : texts)
  {
    const std::string path = writeFile("chunks-" + name + ".off", text);
    const Mesh expected = readWithLayout(path, oneThread(1 << 20));
    for (std::size_t window :
         {std::size_t(1), std::size_t(3), std::size_t(8), std::size_t(64), std::size_t(8) << 20})
    {
      if (text.size() > 100000 && window < 65536)
      {
        continue; // the long line would be carried a byte at a time
      }
      for (std::size_t chunk : {1u, 2u, 5u, 16u, 1u << 17})
      {
        SCOPED_TRACE(name + " window " + std::to_string(window) + " chunk " +
                     std::to_string(chunk));
        expectSameMesh(readWithLayout(path, chunked(window, chunk), 3), expected);
      }
    }
  }
}

TEST(OffParallel, ErrorsInSeveralChunksReportTheFirstLine)
{
  // Every chunk of one line holds an error; the first one by line number is the one reported,
  // whichever task finished first.
  std::string text = "OFF\n3 200 0\n0 0 0\n1 0 0\n0 1 0\n";
  for (int k = 0; k < 100; ++k)
  {
    text += "3 0 1 2\n";
  }
  for (int k = 0; k < 100; ++k)
  {
    text += k % 2 ? "3 0 1 9\n" : "4 0 1\n";
  }
  const std::string path = writeFile("many-errors.off", text);
  for (std::size_t chunk : {1u, 8u, 100u})
  {
    expectRefused(readWithLayout(path, chunked(1 << 20, chunk), 4),
                  "File " + path + ", line 106: has a face without its 4 vertex indices.");
  }
}

TEST(OffParallel, ThreadCountsReadTheSameAndSeveralThreadsRan)
{
  const GridMesh mesh = gridMesh(500, true);
  const std::string path = writeFile("threads.off", mesh.text);
  ReadOptions one;
  one.threads = 1;
  const Mesh expected = partfile::readMesh(path, one);
  expectMesh(expected, mesh.xyz, mesh.faces);
  for (const unsigned threads : {2u, 0u, 5u})
  {
    SCOPED_TRACE(threads);
    ReadOptions options;
    options.threads = threads;
    expectSameMesh(partfile::readMesh(path, options), expected);

    // The threads that parsed chunks, counted by their ids; the calling thread lingers on its
    // chunks so that the workers surely take some.
    std::mutex mutex;
    std::set<std::thread::id> seen;
    const std::thread::id caller = std::this_thread::get_id();
    Layout layout;
    layout.onChunk = [&]
    {
      {
        std::lock_guard<std::mutex> lock(mutex);
        seen.insert(std::this_thread::get_id());
      }
      if (std::this_thread::get_id() == caller)
      {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    };
    expectSameMesh(readWithLayout(path, layout, threads), expected);
    const std::size_t most = threads == 0 ? partfile::WorkerThreads::resolve(0) : threads;
    EXPECT_GT(seen.size(), most > 1 ? 1u : 0u);
    EXPECT_LE(seen.size(), most);
  }
}

// ---------------------------------------------------------------------------------------------
// Progress and cancel on a big file.

/// How a read reported its progress: the fractions, the read's time.
struct Reports
{
  std::vector<double> fractions;
  double seconds = 0;
};

Reports readReporting(const std::string& path, unsigned threads, const Layout& layout)
{
  Reports reports;
  ReadOptions options;
  options.threads = threads;
  options.progress = [&](double fraction) { reports.fractions.push_back(fraction); };
  partfile::ReadContext context(path, options);
  partfile::InputFile file(context);
  const auto start = std::chrono::steady_clock::now();
  const Mesh mesh = partfile::offfile::readOff(file, context, layout);
  context.finish();
  reports.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(mesh.ok());
  return reports;
}

/// Reads of a few tenths of a second each, even in an optimised build: the one-thread read
/// through a buffer of 64 bytes, and the parallel read of chunks of 16 KiB that each thread
/// starts 2 ms late.
std::vector<std::pair<unsigned, Layout>> slowReads()
{
  Layout slowed;
  slowed.mode = Mode::chunked;
  slowed.chunkSize = 16 << 10;
  slowed.onChunk = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  return {{1u, oneThread(64)}, {2u, slowed}, {0u, slowed}};
}

TEST(OffProgress, ReportedThroughoutABigReadOnOneThreadOrMany)
{
  const GridMesh mesh = gridMesh(700);
  const std::string path = writeFile("progress.off", mesh.text);
  for (const auto& [threads, layout] : slowReads())
  {
    SCOPED_TRACE(threads);
    const Reports reports = readReporting(path, threads, layout);
    ASSERT_FALSE(reports.fractions.empty());
    EXPECT_EQ(reports.fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(reports.fractions.begin(), reports.fractions.end()));
    EXPECT_GT(reports.fractions.front(), 0.0);
    // At least one report per 100 ms that the read took, the last one aside.
    EXPECT_GE(double(reports.fractions.size() - 1), std::floor(reports.seconds / 0.1))
        << reports.seconds << " s";
  }
}

TEST(OffProgress, CancelFromTheCallbackFailsTheReadWithNothingLeft)
{
  const GridMesh mesh = gridMesh(700);
  const std::string path = writeFile("cancel.off", mesh.text);
  for (const auto& [threads, layout] : slowReads())
  {
    SCOPED_TRACE(threads);
    std::atomic<bool> cancel{false};
    int reports = 0;
    ReadOptions options;
    options.threads = threads;
    options.cancel = &cancel;
    options.progress = [&](double)
    {
      ++reports;
      cancel = true;
    };
    partfile::ReadContext context(path, options);
    partfile::InputFile file(context);
    try
    {
      partfile::offfile::readOff(file, context, layout);
      ADD_FAILURE() << "the read went on after the cancel";
    }
    catch (const partfile::ReadFailure& e)
    {
      EXPECT_EQ(std::string(e.what()), "File " + path + ": cancelled.");
    }
    EXPECT_EQ(reports, 1);
  }
  // Through the library's one error path: the message and no data.
  std::atomic<bool> cancelled{true};
  ReadOptions options;
  options.cancel = &cancelled;
  expectRefused(partfile::readMesh(path, options), "File " + path + ": cancelled.");
}

// ---------------------------------------------------------------------------------------------
// The content check: OFF data is named for what it is, and nothing else is taken for it.

TEST(OffContent, TheKeywordAfterCommentsSaysOff)
{
  const std::vector<std::pair<std::string, bool>> heads = {
      {"OFF\n3 1 0\n", true},
      {"OFF 3 1 0\n", true},
      {"OFF3 1 0\n", true},
      {"off\n", true},
      {"COFF\n", true},
      {"NOFF\n", true},
      {"CNOFF 3 1 0\n", true},
      {"STCNOFF\n", true},
      {"4OFF\n", true},
      {"nOFF\n", true},
      {"OFF BINARY\n", true},
      {"OFF\r\n", true},
      {"# made by a tool\n\n   \n# more\n  OFF\n", true},
      {"OFF", true},
      // Not OFF, or not plainly.
      {"3 1 0\n0 0 0\n", false},
      {"mesh\nOFF\n", false},
      {"OFFICE\n", false},
      {"office hours\n", false},
      {"XOFF\n", false},
      {"ply\nformat ascii 1.0\n", false},
      {"solid OFF\n", false},
      {"ISO-10303-21;\n", false},
      {"# .PCD v0.7\nVERSION 0.7\n", false},
      {"# OFF\n1 2 3\n", false},
      {"v 0 0 0\ns off\n", false},
      {"", false},
      {"# only a comment", false},
      {std::string(80, '\0') + "OFF", false},
  };
  for (const auto& [head, off] : heads)
  {
    EXPECT_EQ(partfile::looksLikeOff(head), off) << partfile::excerpt(head);
  }
}

TEST(OffContent, OffDataIsReadOrNamedWhateverTheFileIsCalled)
{
  const std::string text = grammarCase("Plain").text;
  // A mesh under another name reads by its content.
  expectMesh(partfile::readMesh(writeFile("plain.mesh", text)), unitTriangle, {0, 1, 2});
  // A point file that holds OFF says so.
  const std::string asPoints = writeFile("plain.xyz", text);
  EXPECT_EQ(partfile::readPoints(asPoints).error(),
            "File " + asPoints + ": holds OFF data, not XYZ data.");
  const std::string off = writeFile("plain.off", text);
  EXPECT_EQ(partfile::readPoints(off).error(),
            "File " + off + ": holds OFF data, which has no points; a point file is " +
                partfile::formatList(partfile::Kind::points) + ".");
  // Counts without a keyword are OFF by the suffix only.
  const std::string counts = writeFile("counts.dat", grammarCase("CountsOnTheirOwnAsHeader").text);
  EXPECT_NE(partfile::readMesh(counts).error().find("has an unknown type"), std::string::npos);
}

TEST(OffContent, TheTableListsOffAsAMeshFormat)
{
  const auto& all = partfile::formats();
  const auto off =
      std::find_if(all.begin(), all.end(), [](const auto& f) { return f.name == "OFF"; });
  ASSERT_NE(off, all.end());
  EXPECT_EQ(off->suffixes, std::vector<std::string>{"off"});
  EXPECT_TRUE(off->mesh);
  EXPECT_FALSE(off->points);
  EXPECT_NE(partfile::fileDialogFilter(partfile::Kind::mesh).find("*.off *.OFF"),
            std::string::npos);
}
