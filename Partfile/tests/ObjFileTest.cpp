// The OBJ reader: its grammar on inline texts (every reference form, continuation lines, CRLF,
// statements it skips) with the meshes they give, its refusals with their exact messages, the
// same result however the file's bytes arrive, polygons split with their winding, one read of
// the opened file, progress and cancel.
#include "ObjFile.h"
#include "InputFile.h"
#include "ReadContext.h"
#include "RefusedRead.h"
#include "TestFiles.h"

#include <Partfile/Partfile.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using partfile::Mesh;
using partfile::ReadOptions;
using partfile::test::TempDir;

const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
// The fourth vertex lies diagonally opposite the first, so the outline runs 1 2 4 3 and not 1 2 3
// 4.
const std::string square = triangle + "v 1 1 0\n";

/// What a read gave, in a form a failed expectation prints in full.
struct Outcome
{
  // Three floats per vertex, and below it three zero-based indices per triangle, while references
  // in the OBJ text count from 1.
  std::vector<float> xyz;
  std::vector<std::uint32_t> triangles;
  std::string error;
};

Outcome outcome(const Mesh& mesh)
{
  return {mesh.xyz, mesh.triangles, mesh.error()};
}

// Compares the error first, so that a read that failed unexpectedly shows its reason before the
// differences in the arrays. Floats are compared exactly, but 0 and -0 count as equal.
void expectSame(const Outcome& actual, const Outcome& expected)
{
  EXPECT_EQ(actual.error, expected.error);
  EXPECT_EQ(actual.xyz, expected.xyz);
  EXPECT_EQ(actual.triangles, expected.triangles);
}

/// The text read through readMesh from a file named `name`, as a host reads it.
Mesh readText(const TempDir& dir, const std::string& text, const std::string& name = "part.obj",
              const ReadOptions& options = {})
{
  // The suffix of `name` selects the OBJ reader. A second text under the same name in the same
  // directory replaces the first.
  return partfile::readMesh(dir.write(name, text), options);
}

TEST(ObjFile, ReadsEveryFormOfTheGrammar)
{
  struct Case
  {
    const char* name;
    std::string text;
    std::vector<float> xyz;
    std::vector<std::uint32_t> triangles;
  };
  // The coordinates of `triangle`, and below them those of `square`, in file order. Vertices are
  // expected in that order whatever the faces refer to.
  const std::vector<float> abc = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<float> abcd = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  // Three texture coordinates and one normal: enough for 3/3/1 to be valid, while -1 as a normal
  // means the first and only one.
  const std::string textured = triangle + "vt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n";
  const std::string longName(300, 'm');
  // Relative references count back from the vertices read so far. With three read, "f -1 -3 -2"
  // gives 2, 0, 1; after the fourth, "f -3 -1 -2" gives 1, 3, 2. The quad 1 2 4 3 becomes (0, 1,
  // 3) and (0, 3, 2). 1e-50 is too small for a float and reads as 0. Keywords are case sensitive:
  // "F 9 9 9" is skipped, its references unchecked. Were the backslash in the comment to continue
  // the line, the first vertex would vanish and "f 1 2 3" would be refused.
  const Case cases[] = {
      {"triangle", triangle + "f 1 2 3\n", abc, {0, 1, 2}},
      {"winding kept", triangle + "f 3 2 1\n", abc, {2, 1, 0}},
      {"relative", triangle + "f -3 -2 -1\n", abc, {0, 1, 2}},
      {"relative counts from the last vertex read",
       "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -3 -2\nv 1 1 0\nf -3 -1 -2\n",
       abcd,
       {2, 0, 1, 1, 3, 2}},
      {"signs", triangle + "f +1 2 -1\n", abc, {0, 1, 2}},
      {"v/t", textured + "f 1/1 2/2 3/3\n", abc, {0, 1, 2}},
      {"v//n", textured + "f 1//1 2//1 3//-1\n", abc, {0, 1, 2}},
      {"v/t/n", textured + "f 1/3/1 2/2/1 3/-3/-1\n", abc, {0, 1, 2}},
      {"empty slots", textured + "f 1/1/ 2// 3/\n", abc, {0, 1, 2}},
      {"forms mixed in a face", textured + "f 1 2/2 3//1\n", abc, {0, 1, 2}},
      {"quad as a fan", square + "f 1 2 4 3\n", abcd, {0, 1, 3, 0, 3, 2}},
      {"w", "v 0 0 0 1\nv 1 0 0 0.5\nv 0 1 0 1\nf 1 2 3\n", abc, {0, 1, 2}},
      {"colours", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1 1\nf 1 2 3\n", abc, {0, 1, 2}},
      {"number forms",
       "v -0 +0 0e0\nv 1.0 .0 -0.0\nv 0 1e0 1e-50\nf 1 2 3\n",
       {-0.0f, 0, 0, 1, 0, -0.0f, 0, 1, 0},
       {0, 1, 2}},
      {"CRLF", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n", abc, {0, 1, 2}},
      {"no final line feed", triangle + "f 1 2 3", abc, {0, 1, 2}},
      {"blanks", " \tv  0\t0 0 \nv 1 0 0\x0b\nv 0 1 0\f\n\n  \n f 1  2\t3 \n", abc, {0, 1, 2}},
      {"continued face", triangle + "f 1 2 \\\n3\n", abc, {0, 1, 2}},
      {"continued onto several lines", triangle + "f 1\\\n  2 \\\n\\\n 3\n", abc, {0, 1, 2}},
      {"continued with CRLF", triangle + "f 1 2 \\\r\n3\r\n", abc, {0, 1, 2}},
      {"continued vertex", "v 0 0 \\\n0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", abc, {0, 1, 2}},
      {"backslash at the end of the file", triangle + "f 1 2 3 \\", abc, {0, 1, 2}},
      {"backslash in a comment continues nothing",
       "# C:\\models\\\n" + triangle + "f 1 2 3\n",
       abc,
       {0, 1, 2}},
      {"comment after a statement", triangle + "f 1 2 3 # a face \\\n", abc, {0, 1, 2}},
      {"skipped statements",
       "# made by hand\nmtllib parts.mtl\no part\ng left right\ns 1\ns off\n" + textured +
           "usemtl steel\nf 1 2 3\nl 1 2 3\nl 1/1 2/2\np 1 -1\n",
       abc,
       {0, 1, 2}},
      {"usemtl of 300 bytes", triangle + "usemtl " + longName + "\nf 1 2 3\n", abc, {0, 1, 2}},
      {"mtllib and group names of 300 bytes",
       "mtllib " + longName + ".mtl\ng " + longName + "\n" + triangle + "f 1 2 3\n",
       abc,
       {0, 1, 2}},
      {"unknown keywords",
       triangle + "F 9 9 9\nvp 1 2\ncstype bspline\nV 7\n\x01\xff junk\nf 1 2 3\n",
       abc,
       {0, 1, 2}},
      {"vertices without faces", triangle, abc, {}},
  };
  TempDir dir;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The empty error is part of the expectation, so a case passes only if the read succeeds and
    // also gives these arrays.
    expectSame(outcome(readText(dir, c.text)), {c.xyz, c.triangles, ""});
  }
}

TEST(ObjFile, RefusesWithTheLineAndTheReason)
{
  const std::string textured = triangle + "vt 0 0\nvn 0 0 1\n"; // lines 4 and 5
  // Each message is the part after "File <path>", so it opens with ", line N:" or, where no line
  // is to blame, with ":". 4294967297 is 2^32 + 1: cut to 32 bits it would become 1 and pass as a
  // valid vertex. References are checked as their statement is read, so a vertex defined later
  // does not count. On a continued statement the line named is the one that holds the bad
  // reference, 5 and not 4. The NUL case passes its length, 11, because the literal would
  // otherwise end at the NUL.
  const std::vector<partfile::test::Refusal> cases = {
      {"words for numbers", "v abc def ghi\n",
       ", line 1: expected a vertex of three finite numbers x y z, got 'v abc def ghi'."},
      {"two numbers", "v 1 2\n",
       ", line 1: expected a vertex of three finite numbers x y z, got 'v 1 2'."},
      {"a word for z", "v 1 2 z\n",
       ", line 1: expected a vertex of three finite numbers x y z, got 'v 1 2 z'."},
      {"trailing letters", "v 1 2 3.1+e2\n",
       ", line 1: expected a vertex of three finite numbers x y z, got 'v 1 2 3.1+e2'."},
      {"not a number", "v nan 0 0\n",
       ", line 1: expected a vertex of three finite numbers x y z, got 'v nan 0 0'."},
      {"beyond float", "v 1e39 0 0\n",
       ", line 1: expected a vertex of three finite numbers x y z, got 'v 1e39 0 0'."},
      {"hex", "v 0x10 0 0\n",
       ", line 1: expected a vertex of three finite numbers x y z, got 'v 0x10 0 0'."},
      {"a word after the coordinates", "v 1 2 3 red\n",
       ", line 1: expected at most four numbers after a vertex's x y z (w, or a colour), got 'v 1 "
       "2 3 red'."},
      {"eight numbers", "v 1 2 3 4 5 6 7 8\n",
       ", line 1: expected at most four numbers after a vertex's x y z (w, or a colour), got 'v 1 "
       "2 3 4 5 6 7 8'."},
      {"vertex cut by a comment", "v 1 2 # 3\n",
       ", line 1: expected a vertex of three finite numbers x y z, got 'v 1 2 # 3'."},
      {"index 0", triangle + "f 0 1 2\n",
       ", line 4: reference '0' names a vertex that is not there (3 so far)."},
      {"beyond the vertices", triangle + "f 1 2 4\n",
       ", line 4: reference '4' names a vertex that is not there (3 so far)."},
      {"one back too far", triangle + "f -4 1 2\n",
       ", line 4: reference '-4' names a vertex that is not there (3 so far)."},
      {"vertex read later", "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 0 1 0\n",
       ", line 3: reference '3' names a vertex that is not there (2 so far)."},
      {"beyond 32 bits", triangle + "f 1 2 4294967297\n",
       ", line 4: reference '4294967297' names a vertex that is not there (3 so far)."},
      {"beyond 64 bits", triangle + "f 1 2 -99999999999999999999\n",
       ", line 4: reference '-99999999999999999999' names a vertex that is not there (3 so far)."},
      {"texture beyond", textured + "f 1/2 2/1 3/1\n",
       ", line 6: reference '1/2' names a texture coordinate that is not there (1 so far)."},
      {"texture far back", textured + "f 1/1 2/-2 3/1\n",
       ", line 6: reference '2/-2' names a texture coordinate that is not there (1 so far)."},
      {"texture without any", triangle + "f 1/1/1 2/1/1 3/1/1\n",
       ", line 4: reference '1/1/1' names a texture coordinate that is not there (0 so far)."},
      {"texture 0", textured + "f 1/0 2/1 3/1\n",
       ", line 6: reference '1/0' names a texture coordinate that is not there (1 so far)."},
      {"normal beyond", textured + "f 1//1 2//7 3//1\n",
       ", line 6: reference '2//7' names a normal that is not there (1 so far)."},
      {"normal far back", textured + "f 1/1/1 2/1/1 3/1/-2147483648\n",
       ", line 6: reference '3/1/-2147483648' names a normal that is not there (1 so far)."},
      {"normal of an empty texture slot", textured + "f 1/1/1 2/1/1 3//2\n",
       ", line 6: reference '3//2' names a normal that is not there (1 so far)."},
      {"line", triangle + "l 1 9\n",
       ", line 4: reference '9' names a vertex that is not there (3 so far)."},
      {"line's texture", triangle + "l 1/1 2/1\n",
       ", line 4: reference '1/1' names a texture coordinate that is not there (0 so far)."},
      {"point", triangle + "p -4\n",
       ", line 4: reference '-4' names a vertex that is not there (3 so far)."},
      {"letters", triangle + "f 1 2 3x\n", ", line 4: malformed reference '3x'."},
      {"empty vertex slot", textured + "f /1 2 3\n", ", line 6: malformed reference '/1'."},
      {"four slots", textured + "f 1/1/1/1 2 3\n", ", line 6: malformed reference '1/1/1/1'."},
      {"two signs", triangle + "f 1 2 -+3\n", ", line 4: malformed reference '-+3'."},
      {"a sign alone", triangle + "f 1 2 -\n", ", line 4: malformed reference '-'."},
      {"a letter in a slot", textured + "f 1/1 2/1 3/x\n", ", line 6: malformed reference '3/x'."},
      {"a number with a point", triangle + "f 1 2 3.0\n", ", line 4: malformed reference '3.0'."},
      {"a NUL byte", triangle + std::string("f 1 2 3\0 9\n", 11),
       ", line 4: malformed reference '3?'."},
      {"two vertices", triangle + "f 1 2\n",
       ", line 4: a face needs at least 3 vertices, this one has 2."},
      {"no vertex", triangle + "f\n",
       ", line 4: a face needs at least 3 vertices, this one has 0."},
      {"a continuation that ends the file", triangle + "f 1 2 \\\n",
       ", line 4: a face needs at least 3 vertices, this one has 2."},
      {"a vertex continued beyond the file's end", triangle + "v 1 2 \\\n",
       ", line 4: expected a vertex of three finite numbers x y z, got 'v 1 2 \\'."},
      {"an index on the continued line", triangle + "f 1 2 \\\n 9\n",
       ", line 5: reference '9' names a vertex that is not there (3 so far)."},
      {"a face cut by a comment", triangle + "f 1 2 #3\n",
       ", line 4: a face needs at least 3 vertices, this one has 2."},
      {"no vertex at all", "# nothing\ng empty\n", ": holds no vertices."},
      {"empty", "", ": holds no vertices."},
      {"long line", triangle + "# " + std::string(1 << 20, 'x') + "\nf 1 2 3\n",
       ", line 4: line longer than 1 MiB."},
  };
  // The temporary directory lives until the end of this statement, which covers the whole call.
  partfile::test::expectRefusals(TempDir(), "refused.obj", cases);
}

TEST(ObjFile, LineLimitComesFromTheOptions)
{
  TempDir dir;
  ReadOptions options;
  options.maxLineLength = 16;
  const std::string path = dir.write("short.obj", triangle + "f 1 2 3\nv 0.000000000 1 0\n");
  EXPECT_EQ(partfile::readMesh(path, options).error(),
            "File " + path + ", line 5: line longer than 16 bytes.");
  // Exactly the length of the longest line: the limit itself is still allowed, and the line feed
  // is not counted.
  options.maxLineLength = 17;
  EXPECT_TRUE(partfile::readMesh(path, options).ok());
  // The unfinished line is refused as it grows, without its line feed in sight.
  const std::string endless = dir.write("endless.obj", triangle + std::string(5000, '7'));
  EXPECT_EQ(partfile::readMesh(endless, options).error(),
            "File " + endless + ", line 4: line longer than 17 bytes.");
}

TEST(ObjFile, ResultDoesNotDependOnWhereThePiecesOfTheFileEnd)
{
  // The texts put the hard places where a piece may end: a CRLF, a backslash before its line feed,
  // several continuations in a row, a backslash as the last byte, and statements that are refused.
  // The piecewise read must give the same mesh or the same message and line for each.
  const std::string texts[] = {
      square + "vt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 4/1/1 3/-1/-1\r\nf 1 2 \\\r\n 3\n# end",
      triangle + "f 1 2 \\\n\\\n3 \\",
      triangle + "v 1 2 \\\n",
      triangle + "f 1 2 3\nf 1 2 -4\n",
      triangle + "v 1 2 3 4 5 6 7 8\n",
      triangle + "# " + std::string(40, 'x') + "\nf 1 2 3\n",
      triangle + "f 1 2 " + std::string(60, '3'),
  };
  TempDir dir;
  ReadOptions options;
  // Lies between the last two texts: the comment of 42 bytes fits, while the face of 66 bytes is
  // refused for its length before its huge reference matters.
  options.maxLineLength = 48;
  for (const std::string& text : texts)
  {
    SCOPED_TRACE(text);
    const std::string path = dir.write("pieces.obj", text);
    // The ordinary way in, with the piece size the library chooses itself.
    const Mesh whole = partfile::readMesh(path, options);
    // The same bytes from memory as one text: the reference the pieces must agree with.
    Outcome memory;
    try
    {
      // parseObj knows no path, so its FormatError carries only reason and line. The context below
      // turns them into the full message that readMesh gives, which makes the two comparable.
      const Mesh parsed = partfile::parseObj(text, options.maxLineLength);
      memory = {parsed.xyz, parsed.triangles, ""};
    }
    catch (const partfile::FormatError& e)
    {
      partfile::ReadContext context(path, options);
      memory.error = context.message(e.what(), e.line);
    }
    expectSame(outcome(whole), memory);
    // Sizes 1 to 7 cut through numbers, references and line ends. 47 and 49 lie on either side of
    // the line limit of 48, where a line may be judged before or after its end is seen. 4096 takes
    // in each of these texts whole.
    for (const std::size_t piece : {1, 2, 3, 7, 47, 49, 4096})
    {
      SCOPED_TRACE(piece);
      partfile::ReadContext context(path, options);
      // The file is opened anew for each size, so no round depends on how far an earlier one had
      // read.
      partfile::InputFile file(context);
      ASSERT_TRUE(file.ok());
      Outcome pieces;
      try
      {
        const Mesh mesh = partfile::readObjMeshInPieces(file, context, piece);
        pieces = outcome(mesh);
      }
      catch (const partfile::FormatError& e)
      {
        pieces.error = context.message(e.what(), e.line);
      }
      expectSame(pieces, memory);
    }
  }
}

// Twice the signed area of the triangle (a, b, c) in the plane z = 0.
double signedArea(const Mesh& mesh, const std::uint32_t* t)
{
  // `t` points at the three indices of one triangle; vertex i has its x at 3 * i and its y right
  // after it.
  const float* a = &mesh.xyz[3 * t[0]];
  const float* b = &mesh.xyz[3 * t[1]];
  const float* c = &mesh.xyz[3 * t[2]];
  // The z component of (b - a) x (c - a), positive when a, b, c run counter-clockwise. For (0,0),
  // (1,0), (0,1) it is 1 * 1 - 0 * 0 = 1, twice the area of one half.
  return double(b[0] - a[0]) * (c[1] - a[1]) - double(b[1] - a[1]) * (c[0] - a[0]);
}

TEST(ObjFile, SplitsConcavePolygonsInsideTheirOutlineWithTheirWinding)
{
  // An arrow head, counter-clockwise: a fan from its first corner would cover the notch at the
  // fourth, outside the outline, with a triangle turned over.
  const std::string arrow = "v 0 0 0\nv 4 2 0\nv 0 4 0\nv 1 2 0\n";
  // The shoelace terms of the four edges are 0, 16, -4 and 0, which add up to 12.
  const double area = 12.0; // twice the arrow's area, by the shoelace formula
  TempDir dir;
  // The same outline from two starting corners. A plain fan from either corner 1 or corner 3 cuts
  // along the diagonal 1-3, outside the arrow, so neither order can pass by luck. The split that
  // stays inside runs along 2-4.
  for (const std::string& face : {std::string("f 1 2 3 4\n"), std::string("f 3 4 1 2\n")})
  {
    SCOPED_TRACE(face);
    const Mesh mesh = readText(dir, arrow + face);
    ASSERT_TRUE(mesh.ok()) << mesh.error();
    ASSERT_EQ(mesh.triangleCount(), 2u);
    double sum = 0;
    for (std::size_t t = 0; t < mesh.triangleCount(); ++t)
    {
      const double twice = signedArea(mesh, &mesh.triangles[3 * t]);
      EXPECT_GT(twice, 0) << "triangle " << t << " turned over";
      // Absolute values, because signed ones cancel: the wrong fan gives 16 and -4, which also add
      // up to 12, but 20 without signs. The split along 2-4 gives 6 and 6.
      sum += std::fabs(twice);
    }
    EXPECT_DOUBLE_EQ(sum, area);
  }
  // Clockwise, the same outline gives clockwise triangles.
  const Mesh reversed = readText(dir, arrow + "f 4 3 2 1\n");
  // Only the direction is checked here. This order starts at the notch, where a plain fan would
  // cut along the right diagonal too.
  ASSERT_TRUE(reversed.ok()) << reversed.error();
  ASSERT_EQ(reversed.triangleCount(), 2u);
  for (std::size_t t = 0; t < 2; ++t)
  {
    EXPECT_LT(signedArea(reversed, &reversed.triangles[3 * t]), 0);
  }
}

TEST(ObjFile, ParsesTheFileItOpenedWhenAnotherTakesItsName)
{
  // A check and a read that open the path twice can see two files; the reader reads the
  // descriptor it holds once, so a file renamed over the path after the open is never read.
  TempDir dir;
  const std::string path = dir.write("part.obj", triangle + "f 1 2 3\n");
  // One vertex and a reference to the 70000th: if any of this were read in place of the first
  // file, the result would be an error or other coordinates.
  const std::string hostile = dir.write("hostile.obj", "v 9 9 9\nf 1 1 70000\n");
  ReadOptions options;
  partfile::ReadContext context(path, options);
  // The order matters: the file is opened first and renamed over afterwards. On POSIX systems the
  // rename only moves the name, and the open descriptor keeps the old content.
  partfile::InputFile file(context);
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(std::rename(hostile.c_str(), path.c_str()), 0);
  const Mesh mesh = partfile::readObjMesh(file, context);
  expectSame(outcome(mesh), {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, ""});
  // The path now names the other file, which a fresh read refuses.
  EXPECT_EQ(partfile::readMesh(path).error(),
            "File " + path +
                ", line 2: reference '70000' names a vertex that is not there (1 so "
                "far).");
}

TEST(ObjFile, ReportsProgressWhileParsingAndStopsWhenCancelled)
{
  // About 45 MB: the parse takes longer than the progress interval.
  const int n = 1000000;
  std::string text;
  for (int i = 0; i < n; ++i)
  {
    text += "v " + std::to_string(i) + ".25 1.5 -2.75\n";
  }
  for (int i = 3; i <= n; ++i)
  {
    // All vertices have been read by now, so -1 and -2 are the last two, numbers n and n - 1, for
    // every face. The first corner, i - 2, reaches at most n - 2, so the three corners differ. The
    // points lie on one line, so these triangles have no area and are still expected in the count.
    text += "f " + std::to_string(i - 2) + " -1 -2\n";
  }
  TempDir dir;
  const std::string path = dir.write("big.obj", text);

  std::vector<double> fractions;
  ReadOptions watched;
  watched.progress = [&](double f) { fractions.push_back(f); };
  const Mesh mesh = partfile::readMesh(path, watched);
  ASSERT_TRUE(mesh.ok()) << mesh.error();
  EXPECT_EQ(mesh.triangleCount(), std::size_t(n - 2));
  // At least one report on the way and the one at the end; with a single report the checks below
  // could not tell the two apart.
  ASSERT_GE(fractions.size(), 2u);
  EXPECT_GT(fractions[0], 0.0);
  EXPECT_LT(fractions[0], 1.0) << "reported during the read, not only at its end";
  for (std::size_t i = 1; i < fractions.size(); ++i)
  {
    // Equal neighbours are allowed, a step back is not.
    EXPECT_GE(fractions[i], fractions[i - 1]);
  }
  // Compared exactly: the last report of a successful read is 1 itself, not a value close to it.
  EXPECT_EQ(fractions.back(), 1.0);

  // Cancelled from the first report, the read fails with "cancelled" and gives nothing.
  std::atomic<bool> cancel{false};
  ReadOptions cancelling;
  cancelling.cancel = &cancel;
  // Stays at -1 if no report ever comes, so the check for more than 0 below also proves that the
  // callback ran.
  double cancelledAt = -1;
  cancelling.progress = [&](double f)
  {
    // Each report overwrites the last, so this ends up as the final fraction reported, even if
    // more follow after the flag is set.
    cancelledAt = f;
    cancel = true;
  };
  const Mesh cancelled = partfile::readMesh(path, cancelling);
  // Both arrays must be empty: the vertices already parsed when the flag was raised are not handed
  // out with the error.
  expectSame(outcome(cancelled), {{}, {}, "File " + path + ": cancelled."});
  EXPECT_GT(cancelledAt, 0.0);
  // A read that ignored the flag and ran to its end would have reported 1 last.
  EXPECT_LT(cancelledAt, 1.0);
}

TEST(ObjFile, IsTheMeshFormatOfTheObjSuffix)
{
  TempDir dir;
  // The suffix is matched without regard to case, so the name in capitals reaches the same reader.
  const Mesh upper = readText(dir, triangle + "f 1 2 3\n", "PART.OBJ");
  EXPECT_TRUE(upper.ok()) << upper.error();
  const std::string path = dir.write("scan.obj", triangle);
  // The file holds nothing but vertices, which would make a point set, yet reading it as points is
  // refused: the suffix stands for a mesh format only.
  EXPECT_FALSE(partfile::readPoints(path).ok());
  EXPECT_NE(partfile::formatList(partfile::Kind::mesh).find("OBJ"), std::string::npos);
  // The filter has to list both spellings, since a file dialog may match patterns by case even
  // though the reader does not.
  EXPECT_NE(partfile::fileDialogFilter(partfile::Kind::mesh).find("Wavefront object (*.obj *.OBJ)"),
            std::string::npos);
}
} // namespace
