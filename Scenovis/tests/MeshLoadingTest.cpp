// Mesh loading (suffixes in any case, invalid triangles dropped): openVtkFile's reader
// choice and its replacing of the scene objects, setVtkMesh's parts, and one rendered load.
#include "MeshComparison.h"
#include "RenderHelpers.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QFile>
#include <cmath>
#include <gtest/gtest.h>
#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkMapper.h>
#include <vtkOutputWindow.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkTriangle.h>
#include <vtkWeakPointer.h>

#include <cstdint>
#include <random>
#include <algorithm>
#include <string>
#include <vector>

using namespace testsupport;

namespace
{

QString writeTemp(const QString& name, const std::string& text)
{
  const QString path = tempPath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text.data(), qint64(text.size()));
  return path;
}

// Three fixtures that only their own reader reads as the mesh written: point and cell counts
// tell which reader was used, and every other reader yields nothing from them.
const std::string offSquare = "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n";
const std::string objFan = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv -1 1 0\n"
                           "f 1 2 3\nf 1 3 4\nf 1 4 5\n";
const std::string stlTriangle = "solid t\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n"
                                "   vertex 1 0 0\n   vertex 0 1 0\n  endloop\n endfacet\n"
                                "endsolid t\n";
const std::string plySquare = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\n"
                              "property float y\nproperty float z\nelement face 1\n"
                              "property list uchar int vertex_indices\nend_header\n"
                              "0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n";

SceneRegistry* registry()
{
  return SceneRegistry::instance();
}

vtkPolyData* meshOf(const vtkSmartPointer<vtkActor>& actor)
{
  return vtkPolyData::SafeDownCast(actor->GetMapper()->GetInput());
}

bool shows(VTKWidget* view, const vtkSmartPointer<vtkActor>& actor)
{
  return view->getRenderer()->HasViewProp(actor) != 0;
}

/// Puts one recorded scene object into the view, as a mesh load before would have.
vtkSmartPointer<vtkActor> addEarlierObject(VTKWidget* view)
{
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  return addSceneObject(view, registry(), polyData, 0.0, 0.86, 0.86);
}

/// Captures generic warnings (and keeps the expected reader errors off the console).
class CapturingOutputWindow : public vtkOutputWindow
{
public:
  static CapturingOutputWindow* New();
  vtkTypeMacro(CapturingOutputWindow, vtkOutputWindow);
  void DisplayText(const char*) override {}
  void DisplayErrorText(const char* text) override
  {
    ++errors;
    errorTexts.emplace_back(text);
  }
  void DisplayWarningText(const char*) override {}
  void DisplayGenericWarningText(const char* text) override { warnings.emplace_back(text); }
  std::vector<std::string> warnings;
  std::vector<std::string> errorTexts;
  int errors = 0;
};
vtkStandardNewMacro(CapturingOutputWindow);

struct CapturedOutput
{
  CapturedOutput()
  {
    previous = vtkOutputWindow::GetInstance();
    vtkOutputWindow::SetInstance(window);
  }
  ~CapturedOutput() { vtkOutputWindow::SetInstance(previous); }
  vtkSmartPointer<vtkOutputWindow> previous;
  vtkSmartPointer<CapturingOutputWindow> window = vtkSmartPointer<CapturingOutputWindow>::New();
};

/// The plain one-at-a-time build of one part: InsertNextPoint of the widened (and scaled)
/// coordinates, one vtkTriangle per whole triple, appended with InsertNextCell.
vtkSmartPointer<vtkPolyData> plainBuild(const std::vector<float>& v, const std::vector<int>& f,
                                        bool scale)
{
  auto points = vtkSmartPointer<vtkPoints>::New();
  const int vertexCount = int(v.size() / 3);
  for (int i = 0; i < vertexCount; ++i)
  {
    double x = v[3 * i], y = v[3 * i + 1], z = v[3 * i + 2];
    if (scale)
    {
      x *= 1000.0;
      y *= 1000.0;
      z *= 1000.0;
    }
    points->InsertNextPoint(x, y, z);
  }
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  const int triangleCount = int(f.size() / 3);
  for (int i = 0; i < triangleCount; ++i)
  {
    auto triangle = vtkSmartPointer<vtkTriangle>::New();
    for (int k = 0; k < 3; ++k)
    {
      triangle->GetPointIds()->SetId(k, f[3 * i + k]);
    }
    cells->InsertNextCell(triangle);
  }
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetPolys(cells);
  return polyData;
}

void expectGrey(const vtkSmartPointer<vtkActor>& actor)
{
  double rgb[3];
  actor->GetProperty()->GetColor(rgb);
  EXPECT_DOUBLE_EQ(rgb[0], 0.7);
  EXPECT_DOUBLE_EQ(rgb[1], 0.7);
  EXPECT_DOUBLE_EQ(rgb[2], 0.7);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// openVtkFile: the reader by suffix, in any case.

struct SuffixCase
{
  const char* name;
  const char* fileName;
  const std::string* content;
  vtkIdType points;
  vtkIdType cells;
};

const std::vector<SuffixCase> suffixCases = {
    {"ObjLowerCase", "fan.obj", &objFan, 5, 3},
    {"ObjUpperCase", "FAN.OBJ", &objFan, 5, 3},
    {"ObjMixedCase", "fan.oBj", &objFan, 5, 3},
    {"OffLowerCase", "square.off", &offSquare, 4, 2},
    {"OffUpperCase", "SQUARE.OFF", &offSquare, 4, 2},
    {"OffMixedCase", "square.Off", &offSquare, 4, 2},
    {"StlLowerCase", "triangle.stl", &stlTriangle, 3, 1},
    {"StlUpperCase", "TRIANGLE.STL", &stlTriangle, 3, 1},
    {"PlyLowerCase", "square.ply", &plySquare, 4, 1},
    {"PlyUpperCase", "SQUARE.PLY", &plySquare, 4, 1},
    {"PlyMixedCase", "square.pLy", &plySquare, 4, 1},
    {"OffTextAsPlyIsEmpty", "square.ply", &offSquare, 0, 0},
    {"TwoDotsLastCounts", "square.stl.off", &offSquare, 4, 2},
    {"TwoDotsStlLast", "triangle.off.stl", &stlTriangle, 3, 1},
    {"NoSuffixIsStl", "triangle", &stlTriangle, 3, 1},
    {"OtherSuffixIsStl", "triangle.txt", &stlTriangle, 3, 1},
    {"OffTextAsStlIsEmpty", "square.stl", &offSquare, 0, 0},
    {"ObjTextAsOffIsEmpty", "fan.off", &objFan, 0, 0},
};

class OpenVtkFileSuffix : public ::testing::TestWithParam<SuffixCase>
{
};

TEST_P(OpenVtkFileSuffix, PicksTheReader)
{
  const SuffixCase& c = GetParam();
  CapturedOutput quiet;
  Host host;
  const QString path = writeTemp(c.fileName, *c.content);
  host.viewer->openVtkFile(path);
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  vtkPolyData* mesh = meshOf(registry()->sceneActors[0]);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetNumberOfPoints(), c.points);
  EXPECT_EQ(mesh->GetNumberOfPolys(), c.cells);
  EXPECT_TRUE(shows(host.view(), registry()->sceneActors[0]));
  expectGrey(registry()->sceneActors[0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenVtkFileSuffix, ::testing::ValuesIn(suffixCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenVtkFile, EmptyPathLeavesTheSceneAlone)
{
  Host host;
  auto earlier = addEarlierObject(host.view());
  const auto before = registry()->sceneActors;
  host.viewer->openVtkFile(QString());
  host.viewer->openVtkFile(QString(""));
  EXPECT_EQ(registry()->sceneActors, before);
  EXPECT_TRUE(shows(host.view(), earlier));
}

TEST(OpenVtkFile, MissingFileClearsAndAddsOneEmptyMesh)
{
  CapturedOutput quiet;
  Host host;
  auto earlier = addEarlierObject(host.view());
  for (const char* name : {"missing.off", "missing.obj", "missing.stl"})
  {
    SCOPED_TRACE(name);
    host.viewer->openVtkFile(tempPath(name));
    ASSERT_EQ(registry()->sceneActors.size(), 1u);
    EXPECT_FALSE(shows(host.view(), earlier));
    vtkPolyData* mesh = meshOf(registry()->sceneActors[0]);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetNumberOfPoints(), 0);
    EXPECT_EQ(mesh->GetNumberOfCells(), 0);
    EXPECT_TRUE(shows(host.view(), registry()->sceneActors[0]));
  }
  EXPECT_GE(quiet.window->errors, 3); // the readers' own messages reach VTK's output window
}

TEST(OpenVtkFile, SecondLoadReplacesTheFirst)
{
  Host host;
  host.viewer->openVtkFile(writeTemp("first.off", offSquare));
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  auto first = registry()->sceneActors[0];
  host.viewer->openVtkFile(writeTemp("second.obj", objFan));
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  EXPECT_NE(registry()->sceneActors[0], first);
  EXPECT_FALSE(shows(host.view(), first));
  EXPECT_EQ(meshOf(registry()->sceneActors[0])->GetNumberOfPoints(), 5);

  // The replaced mesh is released, not kept listed by the widget until the next clearVtkView.
  vtkWeakPointer<vtkActor> replaced = first.Get();
  first = nullptr;
  EXPECT_EQ(replaced, nullptr);
  EXPECT_EQ(host.view()->getActors().size(), 1u);
}

TEST(OpenVtkFile, ObjWithFacesBeyondItsVerticesIsRefused)
{
  for (const char* faces : {"f 1 2 99\n", "f 1 2 3\nf -1 -2 -9\n"})
  {
    SCOPED_TRACE(faces);
    CapturedOutput captured;
    Host host;
    host.viewer->openVtkFile(
        writeTemp("beyond.obj", std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\n") + faces));
    ASSERT_EQ(registry()->sceneActors.size(), 1u);
    vtkPolyData* mesh = meshOf(registry()->sceneActors[0]);
    EXPECT_EQ(mesh->GetNumberOfPoints(), 0);
    EXPECT_EQ(mesh->GetNumberOfCells(), 0);
    const auto& texts = captured.window->errorTexts;
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
      return text.find("beyond.obj has a reference") != std::string::npos;
    }));
    grab(host.view()); // drawn without touching memory outside the mesh
  }
}

TEST(OpenVtkFile, OffMeshIsACopyOfTheReadersOutput)
{
  Host host;
  host.viewer->openVtkFile(writeTemp("copy.off", offSquare));
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  expectSamePolyData(meshOf(registry()->sceneActors[0]),
                     plainBuild({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}, false));
}

TEST(OpenVtkFile, ViewerWithoutWidgetDoesNothing)
{
  Scenovis viewer(nullptr);
  Host host;
  clearSceneObjects(host.view(), registry());
  auto earlier = addEarlierObject(host.view());
  viewer.openVtkFile(writeTemp("nowidget.off", offSquare));
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  EXPECT_EQ(registry()->sceneActors[0], earlier);
}

// ---------------------------------------------------------------------------------------------
// setVtkMesh.

TEST(SetVtkMesh, ScaledTriangleWithOpacity)
{
  Host host;
  host.viewer->setVtkMesh({{0.5f, 0.25f, 0.0f, 1.0f, 0.0f, -2.0f, 0.001f, 1.0f, 3.0f}}, {{0, 1, 2}},
                          0.5f, true);
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  const auto& actor = registry()->sceneActors[0];
  vtkPolyData* mesh = meshOf(actor);
  ASSERT_EQ(mesh->GetNumberOfPoints(), 3);
  double p[3];
  mesh->GetPoint(0, p);
  EXPECT_DOUBLE_EQ(p[0], 500.0);
  EXPECT_DOUBLE_EQ(p[1], 250.0);
  mesh->GetPoint(1, p);
  EXPECT_DOUBLE_EQ(p[2], -2000.0);
  mesh->GetPoint(2, p);
  EXPECT_DOUBLE_EQ(p[0], double(float(double(0.001f) * 1000.0)));
  EXPECT_EQ(mesh->GetNumberOfPolys(), 1);
  EXPECT_DOUBLE_EQ(actor->GetProperty()->GetOpacity(), 0.5);
  expectGrey(actor);
  EXPECT_TRUE(shows(host.view(), actor));
}

TEST(SetVtkMesh, TrailingValuesAreIgnored)
{
  Host host;
  std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0, 9};
  std::vector<int> f = {0, 1, 2, 2, 1, 0, 1};
  host.viewer->setVtkMesh({v}, {f}, 1.0f, false);
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  vtkPolyData* mesh = meshOf(registry()->sceneActors[0]);
  EXPECT_EQ(mesh->GetNumberOfPoints(), 3);
  EXPECT_EQ(mesh->GetNumberOfPolys(), 2);
  expectSamePolyData(mesh, plainBuild(v, f, false));
}

TEST(SetVtkMesh, MismatchedListCountsClearAndAddNothing)
{
  Host host;
  auto earlier = addEarlierObject(host.view());
  std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  host.viewer->setVtkMesh({v, v}, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}, 1.0f, false);
  EXPECT_TRUE(registry()->sceneActors.empty());
  EXPECT_FALSE(shows(host.view(), earlier));
}

TEST(SetVtkMesh, EmptyOuterListsDoNothing)
{
  Host host;
  auto earlier = addEarlierObject(host.view());
  host.viewer->setVtkMesh({}, {{0, 1, 2}}, 1.0f, false);
  host.viewer->setVtkMesh({{0, 0, 0}}, {}, 1.0f, false);
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  EXPECT_EQ(registry()->sceneActors[0], earlier);
  EXPECT_TRUE(shows(host.view(), earlier));
}

TEST(SetVtkMesh, EachPartIsAnObjectWithTheOpacity)
{
  Host host;
  std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  host.viewer->setVtkMesh({v, v, {}}, {{0, 1, 2}, {}, {0, 1, 2}}, 0.25f, false);
  ASSERT_EQ(registry()->sceneActors.size(), 3u);
  for (const auto& actor : registry()->sceneActors)
  {
    EXPECT_DOUBLE_EQ(actor->GetProperty()->GetOpacity(), 0.25);
    EXPECT_TRUE(shows(host.view(), actor));
  }
  EXPECT_EQ(meshOf(registry()->sceneActors[0])->GetNumberOfPolys(), 1);
  EXPECT_EQ(meshOf(registry()->sceneActors[1])->GetNumberOfPolys(), 0);
  // A part without vertices keeps nothing of its triangle, whose indices are all out of range.
  EXPECT_EQ(meshOf(registry()->sceneActors[2])->GetNumberOfPoints(), 0);
  EXPECT_EQ(meshOf(registry()->sceneActors[2])->GetNumberOfPolys(), 0);
}

TEST(SetVtkMesh, OpacityAboveOneIsOpaque)
{
  Host host;
  host.viewer->setVtkMesh({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, {{0, 1, 2}}, 3.0f, false);
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  EXPECT_DOUBLE_EQ(registry()->sceneActors[0]->GetProperty()->GetOpacity(), 1.0);
}

TEST(SetVtkMesh, InvalidIndicesDropTheirTrianglesWithOneWarningPerPart)
{
  CapturedOutput captured;
  Host host;
  std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  std::vector<int> bad = {0, 1, 2, 0, 1, 4, -1, 2, 3, 1, 3, 2, 3, 3, 2147483647};
  std::vector<int> good = {0, 1, 2};
  host.viewer->setVtkMesh({v, v, v}, {bad, good, {4, 0, 1}}, 1.0f, false);
  ASSERT_EQ(registry()->sceneActors.size(), 3u);
  expectSamePolyData(meshOf(registry()->sceneActors[0]), plainBuild(v, {0, 1, 2, 1, 3, 2}, false));
  expectSamePolyData(meshOf(registry()->sceneActors[1]), plainBuild(v, good, false));
  EXPECT_EQ(meshOf(registry()->sceneActors[2])->GetNumberOfPolys(), 0);
  ASSERT_EQ(captured.window->warnings.size(), 2u);
  EXPECT_NE(captured.window->warnings[0].find(
                "setVtkMesh: part 0 has 3 triangle(s) with a vertex index that is negative or not "
                "below its 4 vertices; they were dropped."),
            std::string::npos)
      << captured.window->warnings[0];
  EXPECT_NE(captured.window->warnings[1].find("setVtkMesh: part 2 has 1 triangle(s)"),
            std::string::npos)
      << captured.window->warnings[1];
}

TEST(SetVtkMesh, BulkBuildIsThePlainBuild)
{
  Host host;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-3.0f, 3.0f);
  std::uniform_int_distribution<int> index(0, 999);
  for (bool scale : {false, true})
  {
    std::vector<float> v(3001);
    for (float& x : v)
    {
      x = coordinate(random);
    }
    v[0] = 1e-30f;
    v[1] = 3.0e35f; // scaled beyond float: the plain build stores infinity as well
    std::vector<int> f(6002);
    for (int& i : f)
    {
      i = index(random);
    }
    host.viewer->setVtkMesh({v}, {f}, 1.0f, scale);
    ASSERT_EQ(registry()->sceneActors.size(), 1u);
    expectSamePolyData(meshOf(registry()->sceneActors[0]), plainBuild(v, f, scale));
  }
}

TEST(SetVtkMesh, LargePartKeepsItsValidTrianglesInOrder)
{
  // Large enough for the bulk (huge-page) arrays and for the build to be split across threads;
  // invalid triangles are scattered, so every thread's share has some.
  CapturedOutput captured;
  Host host;
  const int vertexCount = 200000;
  std::vector<float> v(3 * std::size_t(vertexCount));
  for (std::size_t i = 0; i < v.size(); ++i)
  {
    v[i] = float(i % 977) * 0.25f;
  }
  std::vector<int> f, kept;
  for (int t = 0; t < 400000; ++t)
  {
    const int a = int((std::int64_t(t) * 7919) % vertexCount);
    const int tri[3] = {a, (a + 1) % vertexCount,
                        t % 1013 == 0 ? (t % 2 ? -t : vertexCount + t) : t % vertexCount};
    f.insert(f.end(), tri, tri + 3);
    if (t % 1013 != 0)
    {
      kept.insert(kept.end(), tri, tri + 3);
    }
  }
  host.viewer->setVtkMesh({v}, {f}, 1.0f, false);
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  expectSamePolyData(meshOf(registry()->sceneActors[0]), plainBuild(v, kept, false));
  ASSERT_EQ(captured.window->warnings.size(), 1u);
  EXPECT_NE(captured.window->warnings[0].find(
                "part 0 has " + std::to_string((f.size() - kept.size()) / 3) + " triangle(s)"),
            std::string::npos)
      << captured.window->warnings[0];
}

TEST(SetVtkMesh, ReplacesEarlierObjects)
{
  Host host;
  auto earlier = addEarlierObject(host.view());
  host.viewer->setVtkMesh({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, {{0, 1, 2}}, 1.0f, false);
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  EXPECT_NE(registry()->sceneActors[0], earlier);
  EXPECT_FALSE(shows(host.view(), earlier));
}

// ---------------------------------------------------------------------------------------------
// What the user sees.

TEST(MeshLoadingRendered, LoadedMeshAppearsGreyWithTheCameraFitted)
{
  // A plate far from the origin and tilted away from the default view direction, so that it is
  // seen only if the camera was fitted to it, and is shaded darker than the background.
  const double cx = 1000.0, cy = -500.0, cz = 40.0, half = 5.0;
  const double tilt = 60.0 * 3.14159265358979 / 180.0;
  std::string off = "OFF\n4 2 0\n";
  for (auto [u, w] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}})
  {
    const double y = w * half * std::cos(tilt), z = w * half * std::sin(tilt);
    off += std::to_string(cx + u * half) + " " + std::to_string(cy + y) + " " +
           std::to_string(cz + z) + "\n";
  }
  off += "3 0 1 2\n3 0 2 3\n";
  Host host(300, 300);
  QImage before = grab(host.view());
  host.viewer->openVtkFile(writeTemp("plate.off", off));
  QImage image = grab(host.view());
  ASSERT_FALSE(image.isNull());

  // Before: the centre shows the background; after: a neutral grey darker than any background
  // row (179 at the bottom), covering a large, centred part of the view.
  EXPECT_GE(QColor(before.pixel(150, 150)).red(), 179);
  const QColor centre(image.pixel(150, 150));
  EXPECT_NEAR(centre.red(), centre.green(), 2);
  EXPECT_NEAR(centre.green(), centre.blue(), 2);
  EXPECT_GT(centre.red(), 60);
  EXPECT_LT(centre.red(), 160);
  long count = 0, sumX = 0, sumY = 0;
  for (int y = 0; y < image.height(); ++y)
  {
    for (int x = 0; x < image.width(); ++x)
    {
      const QColor c(image.pixel(x, y));
      if (std::abs(c.red() - centre.red()) <= 8 && std::abs(c.blue() - centre.blue()) <= 8)
      {
        ++count;
        sumX += x;
        sumY += y;
      }
    }
  }
  ASSERT_GT(count, 0);
  EXPECT_GT(count, 300 * 300 / 6);
  EXPECT_NEAR(double(sumX) / double(count), 150.0, 15.0);
  EXPECT_NEAR(double(sumY) / double(count), 150.0, 15.0);
}
