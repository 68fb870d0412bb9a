// Hostile mesh files through openVtkFile, as a host would open them: OBJ references that VTK's
// reader followed outside its arrays, binary STL counts that ask for gigabytes, STL files without
// end or without facets, PLY files that made VTK's reader free memory twice. Each is refused
// without touching memory outside its arrays (run under the sanitizers) and in bounded time and
// memory; afterwards a valid mesh of another format must load and show. Then valid files that
// VTK's readers crashed on or read wrong: each loads with its own triangles.
#include "ReaderRuns.h"
#include "RenderHelpers.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <gtest/gtest.h>
#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkMapper.h>
#include <vtkNew.h>
#include <vtkOutputWindow.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace testsupport;

namespace
{

// The square of the viewer tests, tilted 60 degrees away from the view so that its shading is
// darker than the background: 4 points, 2 triangles, in every format.
const float corners[4][3] = {
    {-50, -25, -43.3f}, {50, -25, -43.3f}, {50, 25, 43.3f}, {-50, 25, 43.3f}};

std::string cornerLine(const char* prefix, int k)
{
  return prefix + std::to_string(corners[k][0]) + " " + std::to_string(corners[k][1]) + " " +
         std::to_string(corners[k][2]) + "\n";
}

std::string validObj()
{
  std::string text;
  for (int k = 0; k < 4; ++k)
  {
    text += cornerLine("v ", k);
  }
  return text + "f 1 2 3\nf 1 3 4\n";
}

std::string validStl()
{
  std::string text = "solid square\n";
  const int faces[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (const auto& t : faces)
  {
    text += "facet normal 0 0 1\nouter loop\n";
    for (int k = 0; k < 3; ++k)
    {
      text += cornerLine("vertex ", t[k]);
    }
    text += "endloop\nendfacet\n";
  }
  return text + "endsolid square\n";
}

std::string validPly()
{
  std::string text = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\n"
                     "property float y\nproperty float z\nelement face 2\n"
                     "property list uchar int vertex_indices\nend_header\n";
  for (int k = 0; k < 4; ++k)
  {
    text += cornerLine("", k);
  }
  return text + "3 0 1 2\n3 0 2 3\n";
}

std::string validOff()
{
  std::string text = "OFF\n4 2 0\n";
  for (int k = 0; k < 4; ++k)
  {
    text += cornerLine("", k);
  }
  return text + "3 0 1 2\n3 0 2 3\n";
}

std::string symlinkToDevZero(const std::string& name)
{
  const std::string path = writeTempFile(name, "");
  std::remove(path.c_str());
  EXPECT_EQ(symlink("/dev/zero", path.c_str()), 0);
  return path;
}

std::string binaryStlAnnouncing(std::uint32_t triangles, std::size_t size)
{
  std::string bytes(80, ' ');
  bytes.append(reinterpret_cast<const char*>(&triangles), 4);
  bytes.resize(size, '\0');
  return bytes;
}

const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
const std::string plyHeader = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                              "property float y\nproperty float z\nelement face 1\n"
                              "property list uchar int vertex_indices\nend_header\n";

struct HostileFile
{
  const char* name;
  std::function<std::string()> make; // writes the file, returns its path
};

std::vector<HostileFile> hostileFiles()
{
  auto file = [](const char* name, std::string bytes)
  { return [=] { return writeTempFile(name, bytes); }; };
  return {
      {"ObjOnlyNormals", file("normals.obj", "vn 0 0 1\nvn 0 1 0\nvn 1 0 0\n")},
      {"ObjNormalFarBack", file("normal-back.obj", triangle + "vn 0 0 1\nf 1//-99 2//1 3//1\n")},
      {"ObjTextureFarBack", file("texture-back.obj", triangle + "vt 0 0\nf 1/-999999 2/1 3/1\n")},
      {"ObjTextureBeyond", file("texture-beyond.obj", triangle + "vt 0 0\nf 1/1 2/2 3/1\n")},
      {"ObjIndexZero", file("zero-index.obj", triangle + "f 0 1 2\n")},
      {"ObjOneBackTooFar", file("back.obj", triangle + "f -4 1 2\n")},
      {"ObjBeyond32Bits", file("wide.obj", triangle + "f 1 2 4294967296\n")},
      {"ObjDevZero", [] { return symlinkToDevZero("zero.obj"); }},
      {"StlAnnouncing2e31TrianglesIn20KB",
       file("liar.stl", binaryStlAnnouncing(0x7fffffffu, 20000))},
      {"StlBinaryOneByteShort", file("short.stl", binaryStlAnnouncing(3, 84 + 150 - 1))},
      {"StlAsciiWithoutFacets", file("empty-solid.stl", "solid nothing\nendsolid nothing\n")},
      {"StlSparse12GB",
       []
       {
         const std::string path = writeTempFile("sparse.stl", "");
         EXPECT_EQ(truncate(path.c_str(), off_t(12) << 30), 0);
         return path;
       }},
      {"StlDevZero", [] { return symlinkToDevZero("zero.stl"); }},
      {"StlDevZeroWithoutSuffix", [] { return symlinkToDevZero("zero"); }},
      {"PlyQuoteInFormatLine",
       file("quote.ply", "ply\nformat\"ascii 1.0\nelement vertex 3\nproperty float x\n"
                         "property float y\nproperty float z\nend_header\n0 0 0\n1 0 0\n0 1 0\n")},
      {"PlyFaceBeyondItsVertices",
       file("beyond.ply", plyHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n")},
      {"PlyWordForANumber",
       file("word.ply", plyHeader + "0 0 0\n1 0 0\n0 vertex_index1 0\n3 0 1 2\n")},
      {"PlyTwoBillionVertices",
       file("huge.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\n"
                        "property float x\nproperty float y\nproperty float z\nend_header\n")},
      {"PlyDevZero", [] { return symlinkToDevZero("zero.ply"); }},
      // Coordinates that are words: once read as the point (0, 0, 0) without a word.
      {"ObjWordsForCoordinates", file("words.obj", "v abc def ghi\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")},
      // A face property that VTK's reader renamed into the index list, before that list.
      {"PlyIndexFlagBeyondItsVertices",
       file("flag.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                        "property float y\nproperty float z\nelement face 1\n"
                        "property uchar vertex_index_flag\n"
                        "property list uchar int vertex_indices\nend_header\n"
                        "0 0 0\n1 0 0\n0 1 0\n200 3 0 1 9")},
  };
}

void PrintTo(const HostileFile& hostile, std::ostream* os)
{
  *os << hostile.name;
}

SceneRegistry* registry()
{
  return SceneRegistry::instance();
}

vtkPolyData* meshOf(const vtkSmartPointer<vtkActor>& actor)
{
  return vtkPolyData::SafeDownCast(actor->GetMapper()->GetInput());
}

// Mid-grey pixels: the tilted square's shading, darker than any row of the background.
int countMeshPixels(const QImage& image)
{
  return countPixels(image,
                     [](const QColor& c)
                     {
                       return std::abs(c.red() - c.green()) <= 3 &&
                              std::abs(c.green() - c.blue()) <= 3 && c.red() > 30 && c.red() < 160;
                     });
}

// Keeps the expected refusals off the console.
class QuietWindow : public vtkOutputWindow
{
public:
  static QuietWindow* New();
  vtkTypeMacro(QuietWindow, vtkOutputWindow);
  void DisplayText(const char*) override {}
};
vtkStandardNewMacro(QuietWindow);

class HostileMeshFile : public ::testing::TestWithParam<HostileFile>
{
};

} // namespace

TEST_P(HostileMeshFile, IsRefusedAndTheNextMeshShows)
{
  vtkNew<QuietWindow> quiet;
  vtkOutputWindow* previous = vtkOutputWindow::GetInstance();
  previous->Register(nullptr);
  vtkOutputWindow::SetInstance(quiet);

  registry()->sceneActors.clear();
  Host host;
  host.window.show();
  processEvents(0);
  const std::string path = GetParam().make();
  // Refused with its reason, and nothing of it reaches the scene.
  EXPECT_FALSE(host.viewer->openVtkFile(QString::fromLocal8Bit(path.c_str())));
  EXPECT_FALSE(host.viewer->lastError().isEmpty());
  EXPECT_TRUE(registry()->sceneActors.empty());
  grab(host.view()); // drawn as it is

  // Each case is followed by a valid mesh of another format than the one before.
  static int next = 0;
  const std::pair<const char*, std::string> valid[] = {{"valid.obj", validObj()},
                                                       {"valid.stl", validStl()},
                                                       {"valid.ply", validPly()},
                                                       {"valid.off", validOff()}};
  const auto& [name, text] = valid[next++ % 4];
  SCOPED_TRACE(name);
  EXPECT_TRUE(host.viewer->openVtkFile(QString::fromLocal8Bit(writeTempFile(name, text).c_str())))
      << host.viewer->lastError().toStdString();
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  vtkPolyData* mesh = meshOf(registry()->sceneActors[0].actor);
  EXPECT_EQ(mesh->GetNumberOfPoints(), 4);
  EXPECT_EQ(mesh->GetNumberOfPolys(), 2);
  // A normal or texture array of another length than the points is read past by the mapper.
  for (int k = 0; k < mesh->GetPointData()->GetNumberOfArrays(); ++k)
  {
    EXPECT_EQ(mesh->GetPointData()->GetAbstractArray(k)->GetNumberOfTuples(),
              mesh->GetNumberOfPoints());
  }
  EXPECT_GT(countMeshPixels(grab(host.view())), 5000);
  registry()->sceneActors.clear();

  std::remove(path.c_str());
  vtkOutputWindow::SetInstance(previous);
  previous->UnRegister(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileMeshFile, ::testing::ValuesIn(hostileFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

namespace
{
// Valid files that the checks in front of VTK's readers let through to a crash, or read wrong:
// each loads with its own triangles.
struct TrickyFile
{
  const char* name;
  const char* fileName;
  std::string content;
  vtkIdType points;
  vtkIdType triangles;
  double lastZ; // z of the last point, where a number form is the point
};

const std::string plyTwoFaces = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\n"
                                "property float y\nproperty float z\nelement face 2\n"
                                "property list uchar int vertex_indices\nend_header\n"
                                "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";

const TrickyFile trickyFiles[] = {
    // VTK's reader dropped an unterminated last line and freed the previous face's list again.
    {"PlyLastFaceWithoutLineFeed", "last.ply", plyTwoFaces + "3 0 1 2\n3 0 2 3", 4, 2, 0},
    {"PlySingleFaceWithoutLineFeed", "single.ply",
     "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
     "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
     "0 0 0\n1 0 0\n0 1 0\n3 0 1 2",
     3, 1, 0},
    // "vertex_index_flag" became "vertex_indices_flag" and aliased the list in VTK's reader.
    {"PlyVertexIndexFlagBeforeTheList", "flag.ply",
     "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
     "property float z\nelement face 1\nproperty uchar vertex_index_flag\n"
     "property list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n7 3 0 1 2\n",
     3, 1, 0},
    // A material name longer than vtkOBJReader's 100-byte buffer.
    {"ObjLongMaterialName", "material.obj",
     "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl " + std::string(300, 'm') + "\nf 1 2 3\n", 3, 1, 0},
    // Hexadecimal floats, as vtkSTLReader's strtod reads them: z = 0x1p3 = 8.
    {"StlHexFloats", "hex.stl",
     "solid hex\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0x1p3\nvertex 0x10 0 0x1p3\n"
     "vertex 0 1 0x1p3\nendloop\nendfacet\nendsolid hex\n",
     3, 1, 8},
};

class TrickyMeshFile : public ::testing::TestWithParam<TrickyFile>
{
};

void PrintTo(const TrickyFile& tricky, std::ostream* os)
{
  *os << tricky.name;
}
} // namespace

TEST_P(TrickyMeshFile, LoadsWithItsOwnTriangles)
{
  const TrickyFile& c = GetParam();
  registry()->sceneActors.clear();
  Host host;
  const std::string path = writeTempFile(c.fileName, c.content);
  ASSERT_TRUE(host.viewer->openVtkFile(QString::fromLocal8Bit(path.c_str())))
      << host.viewer->lastError().toStdString();
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  vtkPolyData* mesh = meshOf(registry()->sceneActors[0].actor);
  EXPECT_EQ(mesh->GetNumberOfPoints(), c.points);
  EXPECT_EQ(mesh->GetNumberOfPolys(), c.triangles);
  double p[3];
  mesh->GetPoint(mesh->GetNumberOfPoints() - 1, p);
  EXPECT_EQ(p[2], c.lastZ);
  registry()->sceneActors.clear();
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, TrickyMeshFile, ::testing::ValuesIn(trickyFiles),
                         [](const auto& info) { return std::string(info.param.name); });
