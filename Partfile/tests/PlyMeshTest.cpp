// The PLY grammar of points and meshes: inline files of the three encodings that read, and what
// they read as; the refusals with their exact messages, hostile files among them (counts that do
// not fit, lying lists, bad indices, a file changed after it was opened); cancel inside the
// body's loops; and the PLY files of Debian's assimp-testmodels, read as points and as meshes.
#include "InputFile.h"
#include "PlyFile.h"
#include "ReadContext.h"
#include "RefusedRead.h"
#include "TestFiles.h"

#include <Partfile/Partfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace
{
using partfile::Mesh;
using partfile::ReadContext;
using partfile::ReadOptions;
using partfile::test::TempDir;

const std::string xyzFloats = "property float x\nproperty float y\nproperty float z\n";

std::string header(const std::string& format, const std::string& elements)
{
  return "ply\nformat " + format + " 1.0\n" + elements + "end_header\n";
}

std::string vertices(int n, const std::string& extra = "")
{
  return "element vertex " + std::to_string(n) + "\n" + xyzFloats + extra;
}

std::string faces(int n, const std::string& list = "uchar int",
                  const std::string& name = "vertex_indices")
{
  return "element face " + std::to_string(n) + "\nproperty list " + list + " " + name + "\n";
}

/// Binary values in either byte order.
class Binary
{
public:
  explicit Binary(bool bigEndian) : big(bigEndian) {}
  template <typename T> Binary& put(T value)
  {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (big)
    {
      std::reverse(bytes, bytes + sizeof(T));
    }
    out.append(bytes, sizeof(T));
    return *this;
  }
  template <typename T> Binary& points(const std::vector<float>& xyz)
  {
    for (float v : xyz)
    {
      put(T(v));
    }
    return *this;
  }
  /// A face: its count as C, its indices as I.
  template <typename C, typename I> Binary& face(std::initializer_list<long long> ids)
  {
    put(C(ids.size()));
    for (long long id : ids)
    {
      put(I(id));
    }
    return *this;
  }
  std::string out;

private:
  bool big;
};

std::string littleHeader(const std::string& elements)
{
  return header("binary_little_endian", elements);
}

const std::vector<float> unitTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
const std::vector<float> square = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
const std::string asciiSquare = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";

// A square of two triangles in binary, its vertices with a colour, in either byte order.
std::string binarySquare(bool bigEndian)
{
  Binary b(bigEndian);
  for (std::size_t i = 0; i < square.size(); i += 3)
  {
    b.put(square[i]).put(square[i + 1]).put(square[i + 2]).put(std::uint8_t(200));
  }
  b.face<std::uint8_t, std::int32_t>({0, 1, 2}).face<std::uint8_t, std::int32_t>({0, 2, 3});
  return header(bigEndian ? "binary_big_endian" : "binary_little_endian",
                vertices(4, "property uchar red\n") + faces(2)) +
         b.out;
}

// The square with other list types: count as C, indices as I.
template <typename C, typename I>
std::string listTypes(const std::string& types, bool bigEndian = false)
{
  Binary b(bigEndian);
  b.points<float>(square).face<C, I>({0, 1, 2, 3});
  return header(bigEndian ? "binary_big_endian" : "binary_little_endian",
                vertices(4) + faces(1, types)) +
         b.out;
}

// The layout of fuze.ply: a face element with a texture-coordinate list after its indices.
std::string texcoordFaces(bool binary)
{
  const std::string elements = vertices(4) + faces(2) + "property list uchar float texcoord\n";
  if (!binary)
  {
    return header("ascii", elements) + asciiSquare +
           "3 0 1 2 6 0 0 1 0 1 1\n3 0 2 3 6 0 0 1 1 0 1\n";
  }
  Binary b(false);
  b.points<float>(square);
  b.face<std::uint8_t, std::int32_t>({0, 1, 2}).put(std::uint8_t(6));
  for (int k = 0; k < 6; ++k)
  {
    b.put(0.5f);
  }
  b.face<std::uint8_t, std::int32_t>({0, 2, 3}).put(std::uint8_t(0));
  return littleHeader(elements) + b.out;
}

// A property whose name holds "vertex_index" before the index list: an ordinary property, which
// VTK's renaming made an alias of the list.
std::string indexFlagFirst(bool binary)
{
  const std::string elements = vertices(3) + "element face 1\nproperty uchar vertex_index_flag\n"
                                             "property list uchar int vertex_indices\n";
  if (!binary)
  {
    return header("ascii", elements) + "0 0 0\n1 0 0\n0 1 0\n7 3 0 1 2\n";
  }
  Binary b(false);
  b.points<float>(unitTriangle).put(std::uint8_t(7)).face<std::uint8_t, std::int32_t>({0, 1, 2});
  return littleHeader(elements) + b.out;
}

// Elements before, between and after the two that a mesh read takes, with lists, and doubles.
std::string otherElements()
{
  const std::string elements =
      "element material 2\nproperty list uchar uchar name\nproperty float shine\n" +
      std::string("element vertex 3\nproperty double x\nproperty double y\nproperty double z\n") +
      "element edge 1\nproperty int a\nproperty int b\n" + faces(1) +
      "element camera 1\nproperty float fov\n";
  Binary b(true);
  b.put(std::uint8_t(2)).put(std::uint8_t('a')).put(std::uint8_t('b')).put(1.0f);
  b.put(std::uint8_t(0)).put(2.0f);
  b.points<double>({0.1f, 0, 0, 1, 0, 0, 0, 1, 0});
  b.put(std::int32_t(0)).put(std::int32_t(1));
  b.face<std::uint8_t, std::int32_t>({2, 1, 0});
  b.put(45.0f);
  return header("binary_big_endian", elements) + b.out;
}

// Faces before the vertices: the polygon is split once the vertices are there.
std::string facesFirst()
{
  return header("ascii", faces(1) + vertices(4)) + "4 0 1 2 3\n" + "0 0 0\n2 1 0\n0 2 0\n1 1 0\n";
}

struct GrammarCase
{
  const char* name;
  std::string text;
  std::vector<float> xyz;
  std::vector<std::uint32_t> triangles;
};

const std::vector<GrammarCase> grammarCases = {
    {"AsciiTriangle",
     header("ascii", vertices(3) + faces(1)) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
     unitTriangle,
     {0, 1, 2}},
    {"AsciiQuadIsAFan",
     header("ascii", vertices(4) + faces(1)) + asciiSquare + "4 0 1 2 3\n",
     square,
     {0, 1, 2, 0, 2, 3}},
    {"ConcaveQuadIsCutAtItsReflexCorner",
     header("ascii", vertices(4) + faces(1)) + "0 0 0\n2 1 0\n0 2 0\n1 1 0\n4 0 1 2 3\n",
     {0, 0, 0, 2, 1, 0, 0, 2, 0, 1, 1, 0},
     {3, 0, 1, 2, 3, 1}},
    {"FacesBeforeTheVertices",
     facesFirst(),
     {0, 0, 0, 2, 1, 0, 0, 2, 0, 1, 1, 0},
     {3, 0, 1, 2, 3, 1}},
    {"VertexIndexSpelling",
     header("ascii", vertices(3) + faces(1, "uint8 int32", "vertex_index")) +
         "0 0 0\n1 0 0\n0 1 0\n3 2 1 0\n",
     unitTriangle,
     {2, 1, 0}},
    {"LastFaceWithoutFinalNewline",
     header("ascii", vertices(4) + faces(2)) + asciiSquare + "3 0 1 2\n3 0 2 3",
     square,
     {0, 1, 2, 0, 2, 3}},
    {"SingleFaceWithoutFinalNewline",
     header("ascii", vertices(3) + faces(1)) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2",
     unitTriangle,
     {0, 1, 2}},
    {"IndexFlagBeforeTheListAscii", indexFlagFirst(false), unitTriangle, {0, 1, 2}},
    {"IndexFlagBeforeTheListBinary", indexFlagFirst(true), unitTriangle, {0, 1, 2}},
    {"CrlfHeaderCommentsAndObjInfo",
     "ply\r\nformat ascii 1.0\r\ncomment made by hand\r\nobj_info a scanner\r\n"
     "element vertex 3\r\nproperty float x\r\nproperty float y\r\nproperty float z\r\n"
     "element face 1\r\nproperty list uchar int vertex_indices\r\nend_header\r\n"
     "0 0 0\r\n1 0 0\r\n0 1 0\r\n3 0 1 2\r\n",
     unitTriangle,
     {0, 1, 2}},
    {"DoubleCoordinatesRoundToFloat",
     header("ascii", "element vertex 3\nproperty double x\nproperty double y\nproperty double z\n" +
                         faces(1)) +
         "0.1 1e300 -1e-300\n1 0 0\n0 1 0\n3 0 1 2\n",
     {0.1f, std::numeric_limits<float>::infinity(), -0.0f, 1, 0, 0, 0, 1, 0},
     {0, 1, 2}},
    {"BlankLinesAndOtherVertexProperties",
     header("ascii",
            vertices(3, "property uchar red\nproperty list uchar float extra\n") + faces(1)) +
         "0 0 0 1 0\n\n1 0 0 2 2 0.5 0.5\n  \n0 1 0 3 1 9\n3 0 1 2\n",
     unitTriangle,
     {0, 1, 2}},
    {"NoFaceElement", header("ascii", vertices(3)) + "0 0 0\n1 0 0\n0 1 0\n", unitTriangle, {}},
    {"NoVertices", header("ascii", vertices(0) + faces(0)), {}, {}},
    {"TexcoordListOnFacesAscii", texcoordFaces(false), square, {0, 1, 2, 0, 2, 3}},
    {"TexcoordListOnFacesBinary", texcoordFaces(true), square, {0, 1, 2, 0, 2, 3}},
    {"BinaryLittleEndian", binarySquare(false), square, {0, 1, 2, 0, 2, 3}},
    {"BinaryBigEndian", binarySquare(true), square, {0, 1, 2, 0, 2, 3}},
    {"OtherElementsAroundAndDoubles", otherElements(), {0.1f, 0, 0, 1, 0, 0, 0, 1, 0}, {2, 1, 0}},
    {"ListUshortUint",
     listTypes<std::uint16_t, std::uint32_t>("ushort uint"),
     square,
     {0, 1, 2, 0, 2, 3}},
    {"ListCharShortBigEndian",
     listTypes<std::int8_t, std::int16_t>("char short", true),
     square,
     {0, 1, 2, 0, 2, 3}},
    {"ListIntUchar",
     listTypes<std::int32_t, std::uint8_t>("int uchar"),
     square,
     {0, 1, 2, 0, 2, 3}},
    {"ListShortUshort",
     listTypes<std::int16_t, std::uint16_t>("short ushort"),
     square,
     {0, 1, 2, 0, 2, 3}},
    {"ListUintIntBigEndian",
     listTypes<std::uint32_t, std::int32_t>("uint int", true),
     square,
     {0, 1, 2, 0, 2, 3}},
    {"ListUcharUintTriangles",
     littleHeader(vertices(4) + faces(2, "uchar uint")) +
         Binary(false)
             .points<float>(square)
             .face<std::uint8_t, std::uint32_t>({0, 1, 2})
             .face<std::uint8_t, std::uint32_t>({0, 2, 3})
             .out,
     square,
     {0, 1, 2, 0, 2, 3}},
};

class PlyGrammar : public ::testing::TestWithParam<GrammarCase>
{
};

TEST_P(PlyGrammar, ReadsItsVerticesAndTriangles)
{
  const GrammarCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.write("mesh.ply", c.text);
  const Mesh mesh = partfile::readMesh(path);
  ASSERT_TRUE(mesh.ok()) << mesh.error();
  EXPECT_EQ(mesh.xyz, c.xyz);
  EXPECT_EQ(mesh.triangles, c.triangles);
  if (!c.xyz.empty())
  {
    // The points read of the same file gives the same vertices.
    const partfile::PointSet points = partfile::readPoints(path);
    ASSERT_TRUE(points.ok()) << points.error();
    EXPECT_EQ(points.xyz, mesh.xyz);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlyGrammar, ::testing::ValuesIn(grammarCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Refusals: the exact message ("NAME" stands for the file's path), and no data.

struct RejectionCase
{
  const char* name;
  std::string text;
  std::string message;
};

std::string truncatedSquare()
{
  std::string bytes = binarySquare(false);
  bytes.resize(bytes.size() - 3);
  return bytes;
}

std::string lyingList()
{
  std::string bytes = binarySquare(false);
  bytes[bytes.size() - 13] = char(200); // the last face announces 200 indices
  return bytes;
}

std::string binaryFace(std::initializer_list<long long> ids, const std::string& types = "uchar int")
{
  Binary b(false);
  b.points<float>(unitTriangle);
  if (types == "uchar int")
  {
    b.face<std::uint8_t, std::int32_t>({0, 1, 2}).face<std::uint8_t, std::int32_t>(ids);
  }
  else
  {
    b.face<std::uint8_t, std::uint16_t>({0, 1, 2}).face<std::uint8_t, std::uint16_t>(ids);
  }
  return littleHeader(vertices(3) + faces(2, types)) + b.out;
}

const std::vector<RejectionCase> rejectionCases = {
    // Faces of fewer than three vertices: the line in ascii, the face's number in binary.
    {"TwoVertexFaceAscii",
     header("ascii", vertices(3) + faces(2)) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n2 0 1\n",
     "File NAME, line 14: face 1 has 2 vertices; a face needs at least 3."},
    {"EmptyFaceAscii", header("ascii", vertices(3) + faces(1)) + "0 0 0\n1 0 0\n0 1 0\n0\n",
     "File NAME, line 13: face 0 has 0 vertices; a face needs at least 3."},
    {"TwoVertexFaceBinary", binaryFace({0, 1}),
     "File NAME: face 1 has 2 vertices; a face needs at least 3."},
    {"OneVertexFaceBinaryShortIndices", binaryFace({0}, "uchar ushort"),
     "File NAME: face 1 has 1 vertex; a face needs at least 3."},
    // Every index below the vertex count.
    {"IndexBeyondTheVerticesAscii",
     header("ascii", vertices(3) + faces(1)) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n",
     "File NAME, line 13: face 0 names vertex 7, but there are 3 vertices."},
    {"NegativeIndexAscii",
     header("ascii", vertices(3) + faces(1)) + "0 0 0\n1 0 0\n0 1 0\n4 0 1 2 -1\n",
     "File NAME, line 13: face 0 names vertex -1, but there are 3 vertices."},
    {"IndexBeyondTheVerticesBinary", binaryFace({0, 1, 3}),
     "File NAME: face 1 names vertex 3, but there are 3 vertices."},
    {"NegativeIndexBinary", binaryFace({-1, 0, 1}),
     "File NAME: face 1 names vertex -1, but there are 3 vertices."},
    {"NegativeIndexInAPolygonBinary", binaryFace({0, 1, 2, -7}),
     "File NAME: face 1 names vertex -7, but there are 3 vertices."},
    {"IndexBeyondTheVerticesShortIndices", binaryFace({0, 1, 65535}, "uchar ushort"),
     "File NAME: face 1 names vertex 65535, but there are 3 vertices."},
    {"IndexIsNotAnInteger",
     header("ascii", vertices(3) + faces(1)) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2.0\n",
     "File NAME, line 13: not a vertex index: '2.0'."},
    {"FaceCountBeyondItsValues",
     header("ascii", vertices(3) + faces(1)) + "0 0 0\n1 0 0\n0 1 0\n4 0 1 2\n",
     "File NAME, line 13: too few values in '4 0 1 2'."},
    {"FewerFacesThanAnnounced",
     header("ascii", vertices(3) + faces(2)) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
     "File NAME: element 'face' announces 2 records but holds 1."},
    // Header counts that the bytes cannot hold, refused before anything is allocated.
    {"VertexCountBomb", littleHeader(vertices(2000000000)) + "abc",
     "File NAME: element 'vertex' announces 2000000000 records of at least 12 bytes but only 3 "
     "bytes are left."},
    {"FaceCountBomb",
     littleHeader(vertices(3) +
                  "element face 4294967295\nproperty list uchar int vertex_indices\n") +
         Binary(false).points<float>(unitTriangle).face<std::uint8_t, std::int32_t>({0, 1, 2}).out,
     "File NAME: element 'face' announces 4294967295 records of at least 1 bytes but only 13 "
     "bytes are left."},
    {"ElementBeforeTheVerticesBomb",
     littleHeader("element junk 4294967295\nproperty uchar a\n" + vertices(3)) + "abc",
     "File NAME: element 'junk' announces 4294967295 records of at least 1 bytes but only 3 "
     "bytes are left."},
    {"ElementAfterTheFacesBomb",
     littleHeader(vertices(3) + faces(1) + "element camera 100000\nproperty float fov\n") +
         Binary(false).points<float>(unitTriangle).face<std::uint8_t, std::int32_t>({0, 1, 2}).out,
     "File NAME: element 'camera' announces 100000 records of at least 4 bytes but only 12 bytes "
     "are left."},
    {"AsciiFaceCountBomb",
     header("ascii", vertices(3) + faces(2000000000)) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
     "File NAME: element 'face' announces 2000000000 records of 1 values but only 8 bytes are "
     "left."},
    {"BinaryListBeyondTheFile", lyingList(),
     "File NAME: the data ends inside a list of 200 items."},
    {"BinaryTruncated", truncatedSquare(), "File NAME: the data ends inside a list of 3 items."},
    // What the header must hold for a mesh.
    {"FaceElementWithoutIndexList",
     header("ascii", vertices(3) + "element face 1\nproperty list uchar int vertex_index_flag\n") +
         "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
     "File NAME: the face element has no vertex_indices list."},
    {"TwoIndexLists",
     header("ascii", vertices(3) + faces(1) + "property list uchar int vertex_index\n"),
     "File NAME: the face element has two vertex index lists."},
    {"IndexListOfFloats", header("ascii", vertices(3) + faces(1, "uchar float")),
     "File NAME: face property vertex_indices must be a list of integers."},
    {"NoZ", header("ascii", "element vertex 1\nproperty float x\nproperty float y\n") + "0 0\n",
     "File NAME: the vertex element has no z property."},
    {"EmptyFile", "", "File NAME: empty file."},
};

class PlyRejection : public ::testing::TestWithParam<RejectionCase>
{
};

TEST_P(PlyRejection, IsRefusedWithItsMessage)
{
  const RejectionCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.write("mesh.ply", c.text);
  const Mesh mesh = partfile::readMesh(path);
  partfile::test::expectRefused(mesh, partfile::test::naming(c.message, path));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlyRejection, ::testing::ValuesIn(rejectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Read once: what is parsed is what the opened descriptor held.

// The dispatcher looks at the head of the open file, then the row reads on; the path may be
// swapped or the file rewritten in between, as a second open by VTK's reader once allowed.
TEST(PlyMesh, FileChangedAfterTheOpenIsReadAsTheDescriptorHoldsIt)
{
  TempDir dir;
  const std::string good =
      header("ascii", vertices(3) + faces(1)) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
  // Of the same length as the good file: its size at the open is what the read takes.
  const std::string badIndex =
      header("ascii", vertices(3) + faces(1)) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n";
  const std::string path = dir.write("mesh.ply", good);
  ReadOptions options;
  {
    // Swapped: another file renamed over the path. The descriptor still holds the first.
    ReadContext context(path, options);
    partfile::InputFile file(context);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(partfile::looksLikePly(file.head()));
    ASSERT_EQ(std::rename(dir.write("other.ply", badIndex).c_str(), path.c_str()), 0);
    const Mesh mesh = partfile::readPlyMesh(file, context);
    EXPECT_EQ(mesh.xyz, unitTriangle);
    EXPECT_EQ(mesh.triangles, (std::vector<std::uint32_t>{0, 1, 2}));
  }
  struct Rewrite
  {
    const char* name;
    std::string bytes;
    std::string message;
  };
  const Rewrite rewrites[] = {
      {"bad index", badIndex, "face 0 names vertex 7, but there are 3 vertices"},
      {"truncated", good.substr(0, good.size() - 9),
       "element 'face' announces 1 records of 1 values but only 0 bytes are left"},
  };
  for (const Rewrite& r : rewrites)
  {
    SCOPED_TRACE(r.name);
    // Rewritten in place after the head was read: the read sees the new bytes once, and checks
    // them.
    dir.write("mesh.ply", good);
    ReadContext context(path, options);
    partfile::InputFile file(context);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(partfile::looksLikePly(file.head()));
    dir.write("mesh.ply", r.bytes);
    try
    {
      partfile::readPlyMesh(file, context);
      ADD_FAILURE() << "the rewritten file was accepted";
    }
    catch (const partfile::FormatError& e)
    {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Cancel: each loop over the body checks the flag.

TEST(PlyMesh, CancelStopsEveryBodyLoop)
{
  Binary big(false);
  big.points<float>(square);
  for (int k = 0; k < 70000; ++k)
  {
    big.face<std::uint8_t, std::int32_t>({0, 1, 2});
  }
  const std::string fastLayout = littleHeader(vertices(4) + faces(70000)) + big.out;
  const struct
  {
    const char* name;
    std::string bytes;
  } files[] = {
      {"binary fast path", fastLayout},
      {"binary record walk", texcoordFaces(true)},
      {"ascii", texcoordFaces(false)},
  };
  std::atomic<bool> cancel{true};
  ReadOptions options;
  options.cancel = &cancel;
  for (const auto& f : files)
  {
    SCOPED_TRACE(f.name);
    ReadContext context("mesh.ply", options);
    EXPECT_THROW(partfile::parsePlyMesh(f.bytes, &context), partfile::ReadFailure);
    EXPECT_THROW(partfile::parsePlyPoints(f.bytes, &context), partfile::ReadFailure);
  }
  TempDir dir;
  const Mesh mesh = partfile::readMesh(dir.write("big.ply", fastLayout), options);
  partfile::test::expectRefused(mesh, "File " + dir.path("big.ply") + ": cancelled.");
}

// ---------------------------------------------------------------------------------------------
// Normals of the points read.

TEST(PlyPoints, NormalsComeFromNxNyNz)
{
  const struct
  {
    const char* name;
    std::string text;
    std::vector<float> normals;
  } cases[] = {
      {"ascii, float",
       header("ascii", vertices(2, "property float nx\nproperty float ny\nproperty float nz\n")) +
           "0 0 0 0 0 1\n1 0 0 0.5 -0.5 0\n",
       {0, 0, 1, 0.5f, -0.5f, 0}},
      {"binary big endian, double, around other properties",
       header("binary_big_endian",
              vertices(1, "property double nz\nproperty uchar red\nproperty double ny\n"
                          "property double nx\n")) +
           Binary(true)
               .points<float>({1, 2, 3})
               .put(0.25)
               .put(std::uint8_t(1))
               .put(0.5)
               .put(0.125)
               .out,
       {0.125f, 0.5f, 0.25f}},
      {"binary with a list in the vertices",
       littleHeader(vertices(1, "property list uchar int ids\nproperty float nx\n"
                                "property float ny\nproperty float nz\n")) +
           Binary(false)
               .points<float>({1, 2, 3})
               .put(std::uint8_t(1))
               .put(std::int32_t(5))
               .put(1.0f)
               .put(0.0f)
               .put(0.0f)
               .out,
       {1, 0, 0}},
      {"no nz: no normals",
       header("ascii", vertices(1, "property float nx\nproperty float ny\n")) + "0 0 0 1 0\n",
       {}},
      {"integer nx: no normals",
       header("ascii", vertices(1, "property int nx\nproperty float ny\nproperty float nz\n")) +
           "0 0 0 1 0 0\n",
       {}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const partfile::PointSet points = partfile::readPoints(dir.write("scan.ply", c.text));
    ASSERT_TRUE(points.ok()) << points.error();
    EXPECT_EQ(points.normals, c.normals);
  }
}

// ---------------------------------------------------------------------------------------------
// Files as people write them: Debian's assimp-testmodels.

TEST(PlyMesh, ReadsTheAssimpTestModels)
{
  const std::filesystem::path folder = "/usr/share/assimp/models";
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << "run scripts/deps";
  const struct
  {
    const char* file;
    std::size_t vertices;
    std::size_t triangles;
    bool normals;
  } models[] = {
      {"PLY/cube.ply", 8, 12, false},        // vertex_index, blanks after the header words
      {"PLY/cube_binary.ply", 8, 12, false}, // binary little endian
      {"PLY/cube_uv.ply", 24, 12, true},     // normals and texture coordinates
      {"PLY/float-color.ply", 3, 1, false},  {"PLY/points.ply", 4, 0, true},
  };
  for (const auto& m : models)
  {
    SCOPED_TRACE(m.file);
    const std::string path = (folder / m.file).string();
    const Mesh mesh = partfile::readMesh(path);
    ASSERT_TRUE(mesh.ok()) << mesh.error();
    EXPECT_EQ(mesh.vertexCount(), m.vertices);
    EXPECT_EQ(mesh.triangleCount(), m.triangles);
    const partfile::PointSet points = partfile::readPoints(path);
    ASSERT_TRUE(points.ok()) << points.error();
    EXPECT_EQ(points.xyz, mesh.xyz);
    EXPECT_EQ(points.normals.size(), m.normals ? points.xyz.size() : 0u);
    EXPECT_TRUE(mesh.bounds().valid);
  }
  // The cube's first quad, 0 1 2 3 in the plane x = 0, is a fan from its first corner.
  const Mesh cube = partfile::readMesh((folder / "PLY/cube.ply").string());
  ASSERT_GE(cube.triangles.size(), 6u);
  EXPECT_EQ(std::vector<std::uint32_t>(cube.triangles.begin(), cube.triangles.begin() + 6),
            (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(cube.bounds().max, (std::array<double, 3>{1, 1, 1}));
  // Blender 2.47 wrote its comment without the keyword; an empty file is no PLY file.
  const Mesh wuson = partfile::readMesh((folder / "PLY/Wuson.ply").string());
  EXPECT_EQ(wuson.error(), "File " + (folder / "PLY/Wuson.ply").string() +
                               ", line 3: unknown header line 'Created by Blender3D 247 - "
                               "www.blender.org, source file: '.");
  // Its writer left out the face element's line: the index list is declared in the vertices.
  const std::string broken = (folder / "PLY/issue623.ply").string();
  EXPECT_EQ(partfile::readMesh(broken).error(),
            "File " + broken +
                ", line 13: too few values in '7.941797 1.432409 -0.927566 0.000000 0.000000 "
                "-1.000000'.");
  // 69 bytes short of its 70051 vertices.
  const std::string pond = (folder / "PLY/pond.0.ply").string();
  EXPECT_EQ(partfile::readPoints(pond).error(),
            "File " + pond +
                ": element 'vertex' announces 70051 records of at least 31 bytes but only 2171512 "
                "bytes are left.");
  const Mesh empty = partfile::readMesh((folder / "invalid/empty.ply").string());
  EXPECT_EQ(empty.error(), "File " + (folder / "invalid/empty.ply").string() + ": empty file.");
}

} // namespace
