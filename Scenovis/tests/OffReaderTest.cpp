// vtkOFFReader: the grammar on small inline OFF texts (polygon faces and the format's variants
// among them), the rejections with their exact messages, the output's identity with the plain
// one-point-one-triangle-at-a-time build, the triangulation of non-convex faces, and the
// parallel read's identity with the one-thread read.
#include "MeshComparison.h"
#include "OffParser.h"
#include "ReaderRuns.h"
#include "RenderHelpers.h"
#include "vtkOFFReader.h"

#include <QDir>
#include <gtest/gtest.h>
#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkCommand.h>
#include <vtkExecutive.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTriangle.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The viewer's internals under test.
using namespace scenovis;
using testsupport::ErrorCollector;
using testsupport::ReaderRun;
using testsupport::runReader;
using testsupport::writeTempFile;

using namespace testsupport;

namespace
{

/// The reader's output and its errors, read by the test support as every reader test reads.
ReaderRun readFile(const char* path)
{
  auto reader = vtkSmartPointer<vtkOFFReader>::New();
  reader->SetFileName(path);
  return runReader(reader);
}

ReaderRun readText(const std::string& name, const std::string& text)
{
  const std::string path = writeTempFile(name + ".off", text);
  return readFile(path.c_str());
}

/// The plain build: default vtkPoints filled with InsertNextPoint, one vtkTriangle per face
/// appended with InsertNextCell to a cell array in 32-bit storage.
vtkSmartPointer<vtkPolyData> plainBuild(const std::vector<float>& xyz,
                                        const std::vector<unsigned>& faces)
{
  auto points = vtkSmartPointer<vtkPoints>::New();
  for (std::size_t i = 0; i + 2 < xyz.size(); i += 3)
  {
    points->InsertNextPoint(double(xyz[i]), double(xyz[i + 1]), double(xyz[i + 2]));
  }
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  cells->Use32BitStorage(); // the ids of every mesh here fit
  for (std::size_t i = 0; i + 2 < faces.size(); i += 3)
  {
    auto triangle = vtkSmartPointer<vtkTriangle>::New();
    for (int k = 0; k < 3; ++k)
    {
      triangle->GetPointIds()->SetId(k, vtkIdType(faces[i + k]));
    }
    cells->InsertNextCell(triangle);
  }
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetPolys(cells);
  return polyData;
}

/// The shared identity, and what the reader adds: float points and no field data.
void expectSameOutput(vtkPolyData* actual, vtkPolyData* expected)
{
  ASSERT_NE(actual->GetPoints(), nullptr);
  ASSERT_EQ(actual->GetPoints()->GetDataType(), VTK_FLOAT);
  expectSamePolyData(actual, expected);
  EXPECT_EQ(actual->GetFieldData()->GetNumberOfArrays(), 0);
}

offformat::ReadOptions oneThread(std::size_t bufferSize)
{
  offformat::ReadOptions options;
  options.threads = offformat::Threads::one;
  options.bufferSize = bufferSize;
  return options;
}

offformat::ReadOptions chunked(std::size_t windowSize, std::size_t chunkSize)
{
  offformat::ReadOptions options;
  options.threads = offformat::Threads::chunked;
  options.windowSize = windowSize;
  options.chunkSize = chunkSize;
  return options;
}

void expectSameResult(const offformat::ReadResult& actual, const offformat::ReadResult& expected)
{
  ASSERT_EQ(actual.error, expected.error);
  ASSERT_EQ(actual.points == nullptr, expected.points == nullptr);
  if (expected.points)
  {
    expectSameArray(actual.points->GetData(), expected.points->GetData());
    ASSERT_EQ(actual.polys->IsStorage64Bit(), expected.polys->IsStorage64Bit());
    expectSameArray(actual.polys->GetOffsetsArray(), expected.polys->GetOffsetsArray());
    expectSameArray(actual.polys->GetConnectivityArray(), expected.polys->GetConnectivityArray());
  }
}

void expectEmpty(vtkPolyData* output)
{
  EXPECT_EQ(output->GetNumberOfPoints(), 0);
  EXPECT_EQ(output->GetNumberOfCells(), 0);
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

TEST_P(OffGrammar, ReadsAsThePlainBuild)
{
  const GrammarCase& c = GetParam();
  ReaderRun read = readText(c.name, c.text);
  EXPECT_TRUE(read.errors.empty()) << read.errors.front();
  expectSameOutput(read.output, plainBuild(c.xyz, c.faces));
}

INSTANTIATE_TEST_SUITE_P(Cases, OffGrammar, ::testing::ValuesIn(grammarCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Rejections: the exact message ("NAME" stands for the file name), and an empty output.

struct RejectionCase
{
  const char* name;
  std::string text;
  std::string message;
};

const std::vector<RejectionCase> rejectionCases = {
    // Faces of fewer than three vertices: the reader's original words, and the line.
    {"TwoVertexFace", "OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n2 0 1\n",
     "File NAME contains a face with >3 (2) vertices on line 7."},
    {"EmptyFace", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n0\n",
     "File NAME contains a face with >3 (0) vertices on line 6."},
    // Polygon faces.
    {"QuadWithThreeIndices", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2\n",
     "File NAME has a face without its 4 vertex indices on line 7."},
    {"PolygonCountBeyondTheLine", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4000000000 0 1 2 3\n",
     "File NAME has a face without its 4000000000 vertex indices on line 7."},
    {"QuadIndexOutOfRange", "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n4 0 1 2 4\n",
     "File NAME has a face index 4 not below the vertex count 4 on line 8."},
    // Variants whose vertices or encoding this reader does not read.
    {"FourDimensional", "4OFF\n3 1 0\n0 0 0 1\n1 0 0 1\n0 1 0 1\n3 0 1 2\n",
     "File NAME is a 4OFF file (four-dimensional vertices), which is not supported (keyword "
     "\"4OFF\" on line 1)."},
    {"ColouredFourDimensional", "# c\nC4OFF 3 1 0\n0 0 0 1\n",
     "File NAME is a 4OFF file (four-dimensional vertices), which is not supported (keyword "
     "\"C4OFF\" on line 2)."},
    {"GivenDimension", "nOFF\n4\n3 1 0\n0 0 0 1\n",
     "File NAME is an nOFF file (vertices of a dimension given in the file), which is not "
     "supported (keyword \"nOFF\" on line 1)."},
    {"Binary", "OFF BINARY\n\x01\x02\x7f\xff",
     "File NAME is a binary OFF file, which is not supported (keyword \"OFF BINARY\" on line 1)."},
    {"ColouredBinary", "COFF binary\r\n",
     "File NAME is a binary OFF file, which is not supported (keyword \"COFF BINARY\" on line 1)."},
    // Face indices.
    {"IndexEqualToVertexCount", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n",
     "File NAME has a face index 3 not below the vertex count 3 on line 6."},
    {"IndexFarBeyond", "OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n\n3 0 1 2\n3 4294967295 1 2\n",
     "File NAME has a face index 4294967295 not below the vertex count 3 on line 8."},
    {"FaceWithoutVertices", "OFF\n0 1 0\n3 0 1 2\n",
     "File NAME has a face index 0 not below the vertex count 0 on line 3."},
    // Counts.
    {"NoCounts", "OFF\nvertices\n", "File NAME has no vertex and face counts on line 2."},
    {"OneCount", "OFF\n\n3\n0 0 0\n", "File NAME has no vertex and face counts on line 3."},
    {"OneCountOnKeywordLine", "OFF 3\n0 0 0\n",
     "File NAME has no vertex and face counts on line 1."},
    {"NegativeCount", "-3 1 0\n0 0 0\n", "File NAME has no vertex and face counts on line 1."},
    {"CountAbove32Bits", "OFF\n353535235358 1 0\n0 0 0\n",
     "File NAME has a count above 32 bits on line 2."},
    {"FaceCountInCountsAbove32Bits", "OFF 3 4294967296 0\n0 0 0\n",
     "File NAME has a count above 32 bits on line 1."},
    {"EmptyFile", "", "File NAME ends at line 0 before the vertex and face counts."},
    {"OnlyComments", "# nothing\n\n  # here\n",
     "File NAME ends at line 3 before the vertex and face counts."},
    {"KeywordOnly", "OFF\n", "File NAME ends at line 1 before the vertex and face counts."},
    // Vertices.
    {"VertexWithTwoNumbers", "OFF\n3 1 0\n0 0 0\n1 0\n0 1 0\n3 0 1 2\n",
     "File NAME has a vertex without three finite coordinates on line 4."},
    {"VertexNotANumber", "OFF\n3 1 0\n0 0 0\n1 0 nan\n0 1 0\n3 0 1 2\n",
     "File NAME has a vertex without three finite coordinates on line 4."},
    {"VertexInfinite", "OFF\n3 1 0\n0 0 0\n-inf 0 0\n0 1 0\n3 0 1 2\n",
     "File NAME has a vertex without three finite coordinates on line 4."},
    {"VertexBeyondFloat", "OFF\n3 1 0\n0 0 0\n1e39 0 0\n0 1 0\n3 0 1 2\n",
     "File NAME has a vertex without three finite coordinates on line 4."},
    {"VertexExponentWithoutDigits", "OFF\n3 1 0\n0 0 0\n1 0 2e\n0 1 0\n3 0 1 2\n",
     "File NAME has a vertex without three finite coordinates on line 4."},
    {"VertexCommaSeparated", "OFF\n3 1 0\n0,0,0\n",
     "File NAME has a vertex without three finite "
     "coordinates on line 3."},
    {"VertexDoubleSign", "OFF\n3 1 0\n+-1 0 0\n",
     "File NAME has a vertex without three finite coordinates on line 3."},
    {"EndsBeforeAllVertices", "OFF\n3 1 0\n0 0 0\n1 0 0\n",
     "File NAME ends at line 4 before all vertices were read (2 of 3)."},
    {"HugeVertexCountInTinyFile", "OFF\n4000000000 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
     "File NAME ends at line 6 before all vertices were read (4 of 4000000000)."},
    // Faces.
    {"FaceWithoutCount", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\nface\n",
     "File NAME has a face without a vertex count on line 6."},
    {"FaceCountAbove32Bits", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n99999999999 0 1 2\n",
     "File NAME has a face without a vertex count on line 6."},
    {"FaceWithTwoIndices", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1\n",
     "File NAME has a face without three vertex indices on line 6."},
    {"FaceWithNegativeIndex", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 -2\n",
     "File NAME has a face without three vertex indices on line 6."},
    {"FaceWithFractionalIndex", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1.5 2\n",
     "File NAME has a face without three vertex indices on line 6."},
    // A line that no mesh needs: the read buffer must not grow to the size of the file.
    {"LineBeyondTheLimit",
     "OFF\n3 1 0\n0 0 0\n1 0 0 " + std::string(offformat::maxLineLength, '7') +
         "\n0 1 0\n3 0 1 2\n",
     "File NAME has a line longer than 1048576 bytes on line 4."},
};

class OffRejection : public ::testing::TestWithParam<RejectionCase>
{
};

TEST_P(OffRejection, ReportsOneMessageAndYieldsNothing)
{
  const RejectionCase& c = GetParam();
  const std::string path = writeTempFile(std::string(c.name) + ".off", c.text);
  ReaderRun read = readFile(path.c_str());
  std::string expected = c.message;
  expected.replace(expected.find("NAME"), 4, path);
  ASSERT_EQ(read.errors.size(), 1u);
  EXPECT_EQ(read.errors[0], expected);
  expectEmpty(read.output);
}

INSTANTIATE_TEST_SUITE_P(Cases, OffRejection, ::testing::ValuesIn(rejectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OffReader, WithoutFileNameFails)
{
  ReaderRun read = readFile(nullptr);
  ASSERT_EQ(read.errors.size(), 1u);
  EXPECT_EQ(read.errors[0], "A FileName must be specified.");
  expectEmpty(read.output);
}

TEST(OffReader, MissingFileIsNotFound)
{
  const std::string path = tempPath("does-not-exist.off").toLocal8Bit().toStdString();
  ReaderRun read = readFile(path.c_str());
  ASSERT_EQ(read.errors.size(), 1u);
  EXPECT_EQ(read.errors[0], "File " + path + " not found");
  expectEmpty(read.output);
}

TEST(OffReader, UnreadableFileIsReported)
{
  const std::string directory = tempPath("a-directory.off").toLocal8Bit().toStdString();
  ASSERT_TRUE(QDir().mkpath(QString::fromLocal8Bit(directory.c_str())));
  ReaderRun read = readFile(directory.c_str());
  ASSERT_EQ(read.errors.size(), 1u);
  EXPECT_EQ(read.errors[0], "File " + directory + " could not be read after line 0.");
  expectEmpty(read.output);
}

TEST(OffReader, ErrorMessageIsComposedTheVtkWay)
{
  auto reader = vtkSmartPointer<vtkOFFReader>::New();
  std::string full;
  vtkNew<vtkCallbackCommand> callback;
  callback->SetClientData(&full);
  callback->SetCallback([](vtkObject*, unsigned long, void* client, void* call)
                        { *static_cast<std::string*>(client) = static_cast<const char*>(call); });
  reader->AddObserver("ErrorEvent", callback);
  ErrorCollector pipeline(reader->GetExecutive());
  reader->Update();
  std::ostringstream address;
  address << static_cast<void*>(reader.Get());
  EXPECT_EQ(full.rfind("ERROR: In ", 0), 0u) << full;
  EXPECT_NE(full.find("vtkOFFReader.cpp, line "), std::string::npos) << full;
  EXPECT_NE(full.find("\nvtkOFFReader (" + address.str() + "): A FileName must be specified.\n\n"),
            std::string::npos)
      << full;
}

TEST(OffReader, FailureAfterSuccessEmptiesTheOutput)
{
  const std::string good = writeTempFile("good.off", grammarCase("Plain").text);
  const std::string bad = writeTempFile("bad.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n4 0 1 2 3\n");
  // (a quad of four vertices naming a fourth that the file does not have)
  auto reader = vtkSmartPointer<vtkOFFReader>::New();
  ErrorCollector catcher(reader);
  ErrorCollector pipeline(reader->GetExecutive());
  reader->SetFileName(good.c_str());
  reader->Update();
  EXPECT_EQ(reader->GetOutput()->GetNumberOfCells(), 1);
  reader->SetFileName(bad.c_str());
  reader->Update();
  EXPECT_EQ(catcher.messages.size(), 1u);
  expectEmpty(reader->GetOutput());
}

TEST(OffReader, AnnouncedFacesReserveOnlyWhatTheFileHolds)
{
  const std::string path =
      writeTempFile("many-faces.off", "OFF\n3 4000000000 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
  ReaderRun read = readFile(path.c_str());
  EXPECT_TRUE(read.errors.empty());
  expectSameOutput(read.output, plainBuild(unitTriangle, {0, 1, 2}));
  EXPECT_LE(read.output->GetPolys()->GetConnectivityArray()->GetSize(), 3);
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
  std::ostringstream faceLines;
  std::size_t faceLineCount = 0;
  for (std::size_t k = 0; k < mesh.faces.size(); k += 6, ++faceLineCount)
  {
    const unsigned* f = &mesh.faces[k];
    if (quads && (k / 6) % 2 == 0)
    {
      faceLines << "4 " << f[0] << " " << f[1] << " " << f[2] << " " << f[5] << "\r\n";
      continue;
    }
    faceLines << "3 " << f[0] << " " << f[1] << " " << f[2] << "\r\n";
    faceLines << "3 " << f[3] << " " << f[4] << " " << f[5] << "\r\n";
    ++faceLineCount;
  }
  std::ostringstream out;
  out.precision(9);
  out << "OFF\n" << side * side << " " << faceLineCount + 1000 << " 0\n";
  for (std::size_t k = 0; k < mesh.xyz.size(); k += 3)
  {
    out << mesh.xyz[k] << " " << mesh.xyz[k + 1] << " " << mesh.xyz[k + 2] << "\n";
  }
  out << faceLines.str();
  mesh.text = out.str();
  return mesh;
}

TEST(OffReader, LargeMeshWithFewerFacesThanAnnouncedReadsAsThePlainBuild)
{
  // Large enough for the bulk (huge-page) arrays and many buffer loads; the announced face count
  // exceeds the face lines, so the connectivity is shrunk at the end.
  const GridMesh mesh = gridMesh(400);
  ReaderRun read = readText("large", mesh.text);
  EXPECT_TRUE(read.errors.empty());
  expectSameOutput(read.output, plainBuild(mesh.xyz, mesh.faces));
}

TEST(OffParallel, LargeMeshOfQuadsAndTrianglesReadsAsThePlainBuild)
{
  // Large enough for the parallel read by default; then with windows and chunks so small that
  // polygons fall into many windows and the faces move in every one.
  const GridMesh mesh = gridMesh(400, true);
  ASSERT_GT(mesh.text.size(), offformat::defaultParallelThreshold);
  ReaderRun read = readText("large-quads", mesh.text);
  EXPECT_TRUE(read.errors.empty());
  expectSameOutput(read.output, plainBuild(mesh.xyz, mesh.faces));
  const std::string path = writeTempFile("large-quads-small-windows.off", mesh.text);
  const offformat::ReadResult expected = offformat::readOffFile(path.c_str(), oneThread(1 << 20));
  {
    SCOPED_TRACE("one thread");
    auto polyData = vtkSmartPointer<vtkPolyData>::New();
    polyData->SetPoints(expected.points);
    polyData->SetPolys(expected.polys);
    expectSameOutput(polyData, plainBuild(mesh.xyz, mesh.faces));
  }
  SCOPED_TRACE("small windows");
  expectSameResult(offformat::readOffFile(path.c_str(), chunked(100000, 3000)), expected);
}

TEST(OffReader, FileOfUnknownSizeReadsAsThePlainBuild)
{
  // A pipe has no size to bound the arrays by, so they grow as the lines come; more vertices and
  // faces than the first reservation hold.
  const GridMesh mesh = gridMesh(300);
  const std::string path = tempPath("pipe.off").toLocal8Bit().toStdString();
  std::remove(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(path, std::ios::binary) << mesh.text; });
  ReaderRun read = readFile(path.c_str());
  writer.join();
  std::remove(path.c_str());
  EXPECT_TRUE(read.errors.empty());
  expectSameOutput(read.output, plainBuild(mesh.xyz, mesh.faces));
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
  const std::string path = writeTempFile("buffers.off", crlf);
  const auto expected = plainBuild(c.xyz, c.faces);
  for (std::size_t size = 1; size <= crlf.size() + 1; ++size)
  {
    SCOPED_TRACE(size);
    offformat::ReadResult result = offformat::readOffFile(path.c_str(), oneThread(size));
    ASSERT_EQ(result.error, "");
    auto polyData = vtkSmartPointer<vtkPolyData>::New();
    polyData->SetPoints(result.points);
    polyData->SetPolys(result.polys);
    expectSameOutput(polyData, expected);
  }
}

TEST(OffParser, LineLongerThanTheBufferReadsWhole)
{
  const std::string comment = "# " + std::string(5000, 'x') + "\n";
  const std::string padded = std::string(3000, ' ') + "1 0 0" + std::string(3000, ' ') + "\n";
  const std::string path =
      writeTempFile("long-lines.off",
                    comment + "OFF\n3 1 0\n0 0 0\n" + padded + "0 1 0\n" + comment + "3 0 1 2\n");
  offformat::ReadResult result = offformat::readOffFile(path.c_str(), oneThread(64));
  ASSERT_EQ(result.error, "");
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(result.points);
  polyData->SetPolys(result.polys);
  expectSameOutput(polyData, plainBuild(unitTriangle, {0, 1, 2}));
}

TEST(OffParser, ErrorLineNumbersCountAcrossBufferLoads)
{
  const std::string path = writeTempFile("line-numbers.off", "# c\r\n\r\nOFF\r\n3 1 0\r\n0 0 0\r\n"
                                                             "1 0 0\r\n0 1 0\r\n\r\n3 0 1 7\r\n");
  for (std::size_t size : {1u, 2u, 5u, 16u, 1024u})
  {
    offformat::ReadResult result = offformat::readOffFile(path.c_str(), oneThread(size));
    EXPECT_EQ(result.error,
              "File " + path + " has a face index 7 not below the vertex count 3 on line 9.");
    EXPECT_EQ(result.points, nullptr);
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
    ReaderRun read = readText("outline", text.str());
    ASSERT_TRUE(read.errors.empty()) << read.errors.front();
    vtkCellArray* polys = read.output->GetPolys();
    ASSERT_EQ(polys->GetNumberOfCells(), vtkIdType(n - 2));

    double faceArea = 0;
    for (std::size_t k = 0; k < n; ++k)
    {
      faceArea += signedArea({0, 0}, outline.corners[k], outline.corners[(k + 1) % n]);
    }
    double covered = 0;
    for (vtkIdType c = 0; c < polys->GetNumberOfCells(); ++c)
    {
      vtkIdType size = 0;
      const vtkIdType* ids = nullptr;
      polys->GetCellAtId(c, size, ids);
      const double area =
          signedArea(outline.corners[std::size_t(ids[0])], outline.corners[std::size_t(ids[1])],
                     outline.corners[std::size_t(ids[2])]);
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
  ReaderRun read = readText("bowtie", "OFF\n5 3 0\n0 0 0\n1 1 0\n1 0 0\n0 1 0\n2 2 0\n"
                                      "4 0 1 2 3\n6 0 2 1 4 1 3\n3 0 1 2\n");
  ASSERT_TRUE(read.errors.empty()) << read.errors.front();
  vtkCellArray* polys = read.output->GetPolys();
  ASSERT_EQ(polys->GetNumberOfCells(), 2 + 4 + 1);
  vtkIdType size = 0;
  const vtkIdType* ids = nullptr;
  polys->GetCellAtId(6, size, ids);
  EXPECT_EQ(std::vector<vtkIdType>(ids, ids + 3), (std::vector<vtkIdType>{0, 1, 2}));
}

// ---------------------------------------------------------------------------------------------
// The parallel read: the same result as the one-thread read, error messages included, wherever
// its windows and chunks end.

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
    const std::string path = writeTempFile("chunks-" + name + ".off", text);
    const offformat::ReadResult expected = offformat::readOffFile(path.c_str(), oneThread(1 << 20));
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
        expectSameResult(offformat::readOffFile(path.c_str(), chunked(window, chunk)), expected);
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
  const std::string path = writeTempFile("many-errors.off", text);
  for (std::size_t chunk : {1u, 8u, 100u})
  {
    EXPECT_EQ(offformat::readOffFile(path.c_str(), chunked(1 << 20, chunk)).error,
              "File " + path + " has a face without its 4 vertex indices on line 106.");
  }
}

// ---------------------------------------------------------------------------------------------
// VTK conventions of the class.

TEST(OffReader, IsASourceWithOneOutput)
{
  auto reader = vtkSmartPointer<vtkOFFReader>::New();
  EXPECT_STREQ(reader->GetClassName(), "vtkOFFReader");
  EXPECT_TRUE(reader->IsA("vtkOFFReader"));
  EXPECT_TRUE(reader->IsA("vtkPolyDataAlgorithm"));
  EXPECT_EQ(reader->GetNumberOfInputPorts(), 0);
  EXPECT_EQ(reader->GetNumberOfOutputPorts(), 1);
  EXPECT_EQ(reader->GetFileName(), nullptr);
  vtkSmartPointer<vtkOFFReader> other;
  other.TakeReference(reader->NewInstance());
  EXPECT_STREQ(other->GetClassName(), "vtkOFFReader");
  EXPECT_EQ(other->GetFileName(), nullptr);
}

TEST(OffReader, SettingTheSameNameDoesNotModify)
{
  auto reader = vtkSmartPointer<vtkOFFReader>::New();
  vtkMTimeType t0 = reader->GetMTime();
  reader->SetFileName(nullptr);
  EXPECT_EQ(reader->GetMTime(), t0);
  std::string name = "mesh.off";
  reader->SetFileName(name.c_str());
  vtkMTimeType t1 = reader->GetMTime();
  EXPECT_GT(t1, t0);
  EXPECT_NE(reader->GetFileName(), name.c_str()); // its own copy
  EXPECT_STREQ(reader->GetFileName(), "mesh.off");
  std::string same = "mesh.off";
  reader->SetFileName(same.c_str());
  EXPECT_EQ(reader->GetMTime(), t1);
  reader->SetFileName("other.off");
  vtkMTimeType t2 = reader->GetMTime();
  EXPECT_GT(t2, t1);
  reader->SetFileName(nullptr);
  EXPECT_GT(reader->GetMTime(), t2);
  EXPECT_EQ(reader->GetFileName(), nullptr);
}

TEST(OffReader, PrintSelfEndsWithTheFileName)
{
  auto reader = vtkSmartPointer<vtkOFFReader>::New();
  std::ostringstream fresh;
  reader->PrintSelf(fresh, vtkIndent(2));
  const std::string none = "  File Name: (none)\n";
  ASSERT_GE(fresh.str().size(), none.size());
  EXPECT_EQ(fresh.str().substr(fresh.str().size() - none.size()), none);
  reader->SetFileName("a.off");
  std::ostringstream named;
  reader->PrintSelf(named, vtkIndent());
  const std::string line = "File Name: a.off\n";
  EXPECT_EQ(named.str().substr(named.str().size() - line.size()), line);
}

TEST(OffReader, RereadsAfterTheFileChanges)
{
  const std::string path = writeTempFile("changing.off", grammarCase("Plain").text);
  auto reader = vtkSmartPointer<vtkOFFReader>::New();
  reader->SetFileName(path.c_str());
  reader->Update();
  EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), 3);
  writeTempFile("changing.off", grammarCase("CountsOnTheirOwnAsHeader").text);
  reader->Modified();
  reader->Update();
  EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), 4);
  EXPECT_EQ(reader->GetOutput()->GetNumberOfCells(), 2);
}
