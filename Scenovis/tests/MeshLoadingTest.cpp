// Mesh loading (suffixes in any case, invalid triangles dropped): openVtkFile's reader
// choice, its replacing of the scene objects, the loads that fail and keep the scene, setVtkMesh's
// parts, and one rendered load.
#include "MeshComparison.h"
#include "RenderHelpers.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"
#include "vtkOFFReader.h"
#include <Scenovis/Scenovis.h>

#include <QDir>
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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

// The viewer's internals under test.
using namespace scenovis;

using namespace testsupport;

namespace
{

// Truncate matters because names are used again, by a second run or by two cases that share one.
// The size is passed along, so zero bytes within the text are written too. The file is closed when
// the function returns, so the caller can hand the path straight to a reader.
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
// Five vertices and three triangles that share vertex 1. OBJ counts its vertices from 1, while the
// OFF and PLY fixtures count from 0.
const std::string objFan = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv -1 1 0\n"
                           "f 1 2 3\nf 1 3 4\nf 1 4 5\n";
// STL has no index list: the facet spells out its corners, which gives 3 points and 1 cell.
const std::string stlTriangle = "solid t\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n"
                                "   vertex 1 0 0\n   vertex 0 1 0\n  endloop\n endfacet\n"
                                "endsolid t\n";
// One face with four corners, so the 2 cells expected of it also show that the quad was split.
const std::string plySquare = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\n"
                              "property float y\nproperty float z\nelement face 1\n"
                              "property list uchar int vertex_indices\nend_header\n"
                              "0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n";

SceneRegistry* registry()
{
  return SceneRegistry::instance();
}

// Needs an actor that has a mapper. Null comes back when the mapper's input is missing or is not a
// vtkPolyData.
vtkPolyData* meshOf(const vtkSmartPointer<vtkActor>& actor)
{
  return vtkPolyData::SafeDownCast(actor->GetMapper()->GetInput());
}

// Asks whether the renderer holds the actor, not whether it is switched visible or lies within the
// camera's sight.
bool shows(VTKWidget* view, const vtkSmartPointer<vtkActor>& actor)
{
  return view->getRenderer()->HasViewProp(actor) != 0;
}

/// Puts one recorded scene object into the view, as a mesh load before would have.
vtkSmartPointer<vtkActor> addEarlierObject(VTKWidget* view)
{
  // An empty mesh will do, since the tests compare the returned actor by identity and ask whether
  // the renderer holds it.
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  return addSceneObject(view, registry(), polyData, 0.0, 0.86, 0.86);
}

/// Captures generic warnings (and keeps the expected reader errors off the console).
class CapturingOutputWindow : public vtkOutputWindow
{
public:
  // Defined by vtkStandardNewMacro below the class. VTK objects are reference counted and made
  // through New(), which is what the smart pointer in CapturedOutput calls.
  static CapturingOutputWindow* New();
  vtkTypeMacro(CapturingOutputWindow, vtkOutputWindow);
  void DisplayText(const char*) override {}
  // Overriding the display methods without calling the base class is what keeps the text off the
  // console.
  void DisplayErrorText(const char* text) override
  {
    ++errors;
    errorTexts.emplace_back(text);
  }
  void DisplayWarningText(const char*) override {}
  // Kept apart from the errors, because the tests on dropped triangles count these texts and
  // search them for the part number.
  void DisplayGenericWarningText(const char* text) override { warnings.emplace_back(text); }
  std::vector<std::string> warnings;
  std::vector<std::string> errorTexts;
  int errors = 0;
};
vtkStandardNewMacro(CapturingOutputWindow);

// Swaps VTK's process-wide output window for the time of a scope. The destructor puts the former
// one back even when a failed ASSERT leaves the test early.
struct CapturedOutput
{
  CapturedOutput()
  {
    // Fetched before the swap and held by a smart pointer, because SetInstance() lets go of the
    // window it replaces. The capturing window already exists here: members are initialised before
    // the constructor's body runs.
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
  // Integer division drops an incomplete vertex at the end: 10 floats make 3 vertices. The
  // triangles below are counted the same way, so 7 indices make 2.
  const int vertexCount = int(v.size() / 3);
  for (int i = 0; i < vertexCount; ++i)
  {
    // Widened to double first, so that scaling happens in double and the value is rounded to float
    // just once, when vtkPoints stores it in its default precision.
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
      // Indices are taken as they are. Callers must pass only triangles whose indices lie below
      // the vertex count, so tests with invalid ones hand over the list that should remain.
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
  // Becomes part of the test's name, so it has to be unique within the list and made of letters,
  // digits or underscores.
  const char* name;
  const char* fileName;
  // Points to one of the fixtures above, so several cases share a text and differ only in the file
  // name.
  const std::string* content;
  vtkIdType points;
  vtkIdType cells;
};

// The case of the suffix must not matter, only the last of two suffixes counts, and a missing or
// unknown one means STL. As a fixture is readable by its own reader only, a wrong choice shows as
// a failed load or as different counts.
const std::vector<SuffixCase> suffixCases = {
    {"ObjLowerCase", "fan.obj", &objFan, 5, 3},
    {"ObjUpperCase", "FAN.OBJ", &objFan, 5, 3},
    {"ObjMixedCase", "fan.oBj", &objFan, 5, 3},
    {"OffLowerCase", "square.off", &offSquare, 4, 2},
    {"OffUpperCase", "SQUARE.OFF", &offSquare, 4, 2},
    {"OffMixedCase", "square.Off", &offSquare, 4, 2},
    {"StlLowerCase", "triangle.stl", &stlTriangle, 3, 1},
    {"StlUpperCase", "TRIANGLE.STL", &stlTriangle, 3, 1},
    // The quad is split into two triangles, as OFF's polygons are.
    {"PlyLowerCase", "square.ply", &plySquare, 4, 2},
    {"PlyUpperCase", "SQUARE.PLY", &plySquare, 4, 2},
    {"PlyMixedCase", "square.pLy", &plySquare, 4, 2},
    {"TwoDotsLastCounts", "square.stl.off", &offSquare, 4, 2},
    {"TwoDotsStlLast", "triangle.off.stl", &stlTriangle, 3, 1},
    {"NoSuffixIsStl", "triangle", &stlTriangle, 3, 1},
    {"OtherSuffixIsStl", "triangle.txt", &stlTriangle, 3, 1},
};

class OpenVtkFileSuffix : public ::testing::TestWithParam<SuffixCase>
{
};

TEST_P(OpenVtkFileSuffix, PicksTheReader)
{
  const SuffixCase& c = GetParam();
  // Declared before the host and therefore destroyed after it, so messages from the host's
  // teardown are caught as well.
  CapturedOutput quiet;
  Host host;
  const QString path = writeTemp(c.fileName, *c.content);
  EXPECT_TRUE(host.viewer->openVtkFile(path)) << host.viewer->lastError().toStdString();
  EXPECT_TRUE(host.viewer->lastError().isEmpty());
  // The registry is a shared instance and not part of the host, so a size of 1 also says that no
  // earlier test left an object behind.
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  vtkPolyData* mesh = meshOf(registry()->sceneActors[0].actor);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetNumberOfPoints(), c.points);
  EXPECT_EQ(mesh->GetNumberOfPolys(), c.cells);
  EXPECT_TRUE(shows(host.view(), registry()->sceneActors[0].actor));
  expectGrey(registry()->sceneActors[0].actor);
}

// Names the tests after the cases instead of numbering them, so a failure tells which suffix it
// was.
INSTANTIATE_TEST_SUITE_P(Cases, OpenVtkFileSuffix, ::testing::ValuesIn(suffixCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenVtkFile, EmptyPathLeavesTheSceneAlone)
{
  Host host;
  auto earlier = addEarlierObject(host.view());
  // Qt tells a null string from an empty one, though isEmpty() is true for both; neither may count
  // as a path.
  for (const QString& path : {QString(), QString("")})
  {
    EXPECT_FALSE(host.viewer->openVtkFile(path));
    EXPECT_FALSE(host.viewer->lastError().isEmpty());
    ASSERT_EQ(registry()->sceneActors.size(), 1u);
    EXPECT_EQ(registry()->sceneActors[0].actor, earlier);
    EXPECT_TRUE(shows(host.view(), earlier));
  }
}

// ---------------------------------------------------------------------------------------------
// openVtkFile that fails: false, a reason naming the file, and the scene as it was.

/// Everything written to the process's stderr while it lives, by any layer.
class CapturedStderr
{
public:
  // Works on the file descriptor, so it catches C stdio, C++ streams and libraries alike. The
  // flush comes first, so that text buffered before the capture still goes to the old target.
  CapturedStderr() : file(std::tmpfile())
  {
    std::fflush(stderr);
    saved = dup(STDERR_FILENO);
    dup2(fileno(file), STDERR_FILENO);
  }
  ~CapturedStderr() { restore(); }
  // Ends the capture: stderr is put back before reading, and whatever is written later is not
  // recorded.
  std::string text()
  {
    restore();
    std::string out;
    // The descriptor made by dup2 shares its file offset with this file, which therefore stands at
    // the end of what was written.
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    {
      out.append(buffer, n);
    }
    return out;
  }

private:
  // Called by text() and again by the destructor; setting saved to -1 makes the second call do
  // nothing. The flush has to precede dup2, or text still in the buffer would land on the real
  // stderr.
  void restore()
  {
    if (saved >= 0)
    {
      std::fflush(stderr);
      dup2(saved, STDERR_FILENO);
      close(saved);
      saved = -1;
    }
  }
  std::FILE* file;
  int saved = -1;
};

/// Pixels that differ by more than a rounding step in some channel.
int differingPixels(const QImage& a, const QImage& b)
{
  // Images of different size cannot be compared pixel by pixel, so all of a's pixels count as
  // different.
  if (a.size() != b.size())
  {
    return a.width() * a.height();
  }
  int count = 0;
  for (int y = 0; y < a.height(); ++y)
  {
    for (int x = 0; x < a.width(); ++x)
    {
      const QColor p(a.pixel(x, y)), q(b.pixel(x, y));
      // The whole condition adds 0 or 1, so a pixel counts once however many channels differ. Red
      // 100 against 102 is still equal, 100 against 103 is not.
      count += std::abs(p.red() - q.red()) > 2 || std::abs(p.green() - q.green()) > 2 ||
               std::abs(p.blue() - q.blue()) > 2;
    }
  }
  return count;
}

std::string garbage()
{
  std::string bytes;
  // The seed is fixed, and the C++ standard prescribes the sequence of mt19937, so the bytes are
  // the same in each run and on each platform.
  std::mt19937 random(3);
  for (int i = 0; i < 2000; ++i)
  {
    bytes.push_back(char(random() % 256));
  }
  return bytes;
}

struct FailureCase
{
  const char* name;
  const char* fileName;
  // A std::string and not a const char*, because some contents hold zero bytes. The truncated STL
  // builds its triangle count with an explicit length of 4 for that reason; without it the text
  // would stop after the first byte.
  std::string content;
  bool write;             // false: the path is left missing, or made a directory
  const char* reasonPart; // besides the file name; null when any reason will do
};

// Copies fixtures such as offSquare when the program starts, so it has to stay below them: within
// one source file, such constants are initialised in the order they are written.
const std::vector<FailureCase> failureCases = {
    {"MissingOff", "missing.off", "", false, "not found"},
    {"MissingObj", "missing.obj", "", false, "not found"},
    {"MissingStl", "missing.stl", "", false, "not found"},
    {"Directory", "folder.off", "", false, "directory"},
    {"Device", "zero.stl", "", false, "not a regular file"}, // read as /dev/zero
    {"EmptyStl", "empty.stl", "", true, nullptr},
    {"EmptyOff", "empty.off", "", true, nullptr},
    {"EmptyObj", "empty.obj", "", true, "holds no vertices"},
    {"GarbageObj", "garbage.obj", garbage(), true, nullptr},
    {"OffBadIndex", "badindex.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n", true, "line 6"},
    {"OffWithoutFaces", "points.off", "OFF\n3 0 0\n0 0 0\n1 0 0\n0 1 0\n", true, "holds no mesh"},
    {"OffTextAsStl", "square.stl", offSquare, true, nullptr},
    {"OffTextAsPly", "square.ply", offSquare, true, nullptr},
    // A binary STL announcing two triangles that holds one: 84 + 50 bytes, not 84 + 100.
    {"TruncatedBinaryStl", "truncated.stl",
     std::string(80, 'b') + std::string("\x02\0\0\0", 4) + std::string(50, '\0'), true, nullptr},
    {"ObjTextAsOff", "fan.off", objFan, true, nullptr},
    {"ObjFaceBeyondVertices", "beyond.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99\n", true,
     "line 4: reference '99'"},
    {"ObjNegativeFaceBeyond", "beyond.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf -1 -2 -9\n",
     true, "line 5: reference '-9'"},
    // OBJ counts from 1: index 0 becomes vertex -1, which must not pass for "no invalid vertex".
    {"ObjFaceWithIndexZero", "zero.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", true, nullptr},
};

class OpenVtkFileFailure : public ::testing::TestWithParam<FailureCase>
{
};

// A good mesh is loaded first and then a bad one on top of it. Registry, renderer and pixels must
// be the same before and after, and a last good load shows that the failure leaves nothing behind.
TEST_P(OpenVtkFileFailure, SaysWhyAndKeepsWhatIsShown)
{
  const FailureCase& c = GetParam();
  QString path = tempPath(c.fileName);
  // A file left by an earlier run would turn a missing path into an existing one.
  QFile::remove(path);
  if (c.write)
  {
    path = writeTemp(c.fileName, c.content);
  }
  else if (std::string(c.name) == "Directory")
  {
    QDir().mkpath(path);
  }
  else if (std::string(c.name) == "Device")
  {
    // /dev/zero never reaches its end, so a reader that went on until end of file would not
    // return. The refusal has to come before any reading.
    path = QStringLiteral("/dev/zero");
  }
  Host host;
  const QImage empty = grab(host.view());
  ASSERT_TRUE(host.viewer->openVtkFile(writeTemp("shown.off", offSquare)));
  const QImage before = grab(host.view());
  // Without this check, a view that never drew the square would pass the comparison for zero
  // differences below.
  ASSERT_GT(differingPixels(before, empty), 1000); // the square covers much of the view
  const auto shown = registry()->actorsOf(host.view());
  ASSERT_EQ(shown.size(), 1u);

  // Started only now and ended right after the failing load, so output from setting up the view
  // and the first mesh is not counted.
  CapturedStderr captured;
  const bool loaded = host.viewer->openVtkFile(path);
  const std::string stderrText = captured.text();

  EXPECT_FALSE(loaded);
  const QString reason = host.viewer->lastError();
  EXPECT_TRUE(reason.contains(path)) << reason.toStdString();
  if (c.reasonPart)
  {
    EXPECT_TRUE(reason.contains(QLatin1String(c.reasonPart))) << reason.toStdString();
  }
  // The reason has to fit on one line, even for files whose content is random bytes.
  EXPECT_FALSE(reason.contains(QLatin1Char('\n'))) << reason.toStdString();
  // One line at most reaches the host's stderr, and nothing of VTK's pipeline.
  EXPECT_LE(std::count(stderrText.begin(), stderrText.end(), '\n'), 1) << stderrText;
  EXPECT_EQ(stderrText.find("vtk"), std::string::npos) << stderrText;

  // Compares the actors themselves, so a scene that was cleared and then rebuilt from the same
  // mesh would not pass.
  EXPECT_EQ(registry()->actorsOf(host.view()), shown);
  EXPECT_TRUE(shows(host.view(), shown[0]));
  EXPECT_EQ(differingPixels(grab(host.view()), before), 0);

  // The next load that succeeds clears the reason.
  EXPECT_TRUE(host.viewer->openVtkFile(writeTemp("next.obj", objFan)));
  EXPECT_TRUE(host.viewer->lastError().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenVtkFileFailure, ::testing::ValuesIn(failureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenVtkFile, SecondLoadReplacesTheFirst)
{
  Host host;
  host.viewer->openVtkFile(writeTemp("first.off", offSquare));
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  // This copy of the smart pointer keeps the first actor alive beyond the second load, so the new
  // actor cannot get the same address and the comparison below can be relied on.
  auto first = registry()->sceneActors[0].actor;
  host.viewer->openVtkFile(writeTemp("second.obj", objFan));
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  EXPECT_NE(registry()->sceneActors[0].actor, first);
  EXPECT_FALSE(shows(host.view(), first));
  EXPECT_EQ(meshOf(registry()->sceneActors[0].actor)->GetNumberOfPoints(), 5);

  // The replaced mesh is released, not kept listed by the widget until the next clearVtkView.
  vtkWeakPointer<vtkActor> replaced = first.Get();
  // With the test's own reference dropped, the weak pointer turns null only if nothing else still
  // holds the replaced actor.
  first = nullptr;
  EXPECT_EQ(replaced, nullptr);
  EXPECT_EQ(host.view()->getActors().size(), 1u);
}

TEST(OpenVtkFile, OffMeshIsACopyOfTheReadersOutput)
{
  Host host;
  const QString path = writeTemp("copy.off", offSquare);
  host.viewer->openVtkFile(path);
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  // Reads the same file a second time with the reader alone, so the viewer's mesh is measured
  // against the reader's output and not against numbers written down here.
  auto reader = vtkSmartPointer<vtkOFFReader>::New();
  reader->SetFileName(path.toLocal8Bit().constData());
  reader->Update();
  expectSamePolyData(meshOf(registry()->sceneActors[0].actor), reader->GetOutput());
  // Offsets and indices are expected in 32 bits, half the size of VTK's 64-bit cell storage.
  EXPECT_FALSE(meshOf(registry()->sceneActors[0].actor)->GetPolys()->IsStorage64Bit());
}

TEST(OpenVtkFile, ViewerWithoutWidgetDoesNothing)
{
  Scenovis viewer(nullptr);
  Host host;
  // Starts from an empty registry, so the one object counted at the end must be the one added
  // next.
  clearSceneObjects(host.view(), registry());
  auto earlier = addEarlierObject(host.view());
  viewer.openVtkFile(writeTemp("nowidget.off", offSquare));
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  EXPECT_EQ(registry()->sceneActors[0].actor, earlier);
}

// ---------------------------------------------------------------------------------------------
// setVtkMesh.

TEST(SetVtkMesh, ScaledTriangleWithOpacity)
{
  Host host;
  // Nine floats are three vertices: (0.5, 0.25, 0), (1, 0, -2) and (0.001, 1, 3). The opacity is
  // 0.5, and the last argument asks for the scaling by 1000, which turns 0.5 into 500 and -2 into
  // -2000.
  host.viewer->setVtkMesh({{0.5f, 0.25f, 0.0f, 1.0f, 0.0f, -2.0f, 0.001f, 1.0f, 3.0f}}, {{0, 1, 2}},
                          0.5f, true);
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  const auto& actor = registry()->sceneActors[0].actor;
  vtkPolyData* mesh = meshOf(actor);
  ASSERT_EQ(mesh->GetNumberOfPoints(), 3);
  double p[3];
  mesh->GetPoint(0, p);
  EXPECT_DOUBLE_EQ(p[0], 500.0);
  EXPECT_DOUBLE_EQ(p[1], 250.0);
  mesh->GetPoint(1, p);
  EXPECT_DOUBLE_EQ(p[2], -2000.0);
  mesh->GetPoint(2, p);
  // 0.001f is not exactly 0.001, so the expected value repeats the steps of the build: widen to
  // double, multiply, round to float once.
  EXPECT_DOUBLE_EQ(p[0], double(float(double(0.001f) * 1000.0)));
  EXPECT_EQ(mesh->GetNumberOfPolys(), 1);
  EXPECT_DOUBLE_EQ(actor->GetProperty()->GetOpacity(), 0.5);
  expectGrey(actor);
  EXPECT_TRUE(shows(host.view(), actor));
}

TEST(SetVtkMesh, TrailingValuesAreIgnored)
{
  Host host;
  // One float beyond three whole vertices and, in the next line, one index beyond two whole
  // triangles.
  std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0, 9};
  std::vector<int> f = {0, 1, 2, 2, 1, 0, 1};
  host.viewer->setVtkMesh({v}, {f}, 1.0f, false);
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  vtkPolyData* mesh = meshOf(registry()->sceneActors[0].actor);
  EXPECT_EQ(mesh->GetNumberOfPoints(), 3);
  EXPECT_EQ(mesh->GetNumberOfPolys(), 2);
  expectSamePolyData(mesh, plainBuild(v, f, false));
}

TEST(SetVtkMesh, MismatchedListCountsChangeNothingAndSayBothCounts)
{
  Host host;
  auto earlier = addEarlierObject(host.view());
  std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // Two vertex lists against three face lists. Any one list would be valid by itself, so the
  // refusal can only come from the counts.
  EXPECT_FALSE(host.viewer->setVtkMesh({v, v}, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}, 1.0f, false));
  const QString reason = host.viewer->lastError();
  EXPECT_TRUE(reason.contains("2 vertex lists") && reason.contains("3 face lists"))
      << reason.toStdString();
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  EXPECT_EQ(registry()->sceneActors[0].actor, earlier);
  EXPECT_TRUE(shows(host.view(), earlier));

  // The same vertices with matching lists are accepted, which clears the reason and at last
  // replaces the earlier object.
  EXPECT_TRUE(host.viewer->setVtkMesh({v}, {{0, 1, 2}}, 1.0f, false));
  EXPECT_TRUE(host.viewer->lastError().isEmpty());
  EXPECT_FALSE(shows(host.view(), earlier));
}

TEST(SetVtkMesh, EmptyOuterListsDoNothing)
{
  Host host;
  auto earlier = addEarlierObject(host.view());
  EXPECT_FALSE(host.viewer->setVtkMesh({}, {{0, 1, 2}}, 1.0f, false));
  EXPECT_FALSE(host.viewer->setVtkMesh({{0, 0, 0}}, {}, 1.0f, false));
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  EXPECT_EQ(registry()->sceneActors[0].actor, earlier);
  EXPECT_TRUE(shows(host.view(), earlier));
}

TEST(SetVtkMesh, EachPartIsAnObjectWithTheOpacity)
{
  Host host;
  std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // Part 0 is whole, part 1 has vertices but no faces, and part 2 has a face but no vertices. All
  // three become objects, so the position in the registry still matches the part.
  host.viewer->setVtkMesh({v, v, {}}, {{0, 1, 2}, {}, {0, 1, 2}}, 0.25f, false);
  ASSERT_EQ(registry()->sceneActors.size(), 3u);
  for (const auto& actor : registry()->actorsOf(host.view()))
  {
    EXPECT_DOUBLE_EQ(actor->GetProperty()->GetOpacity(), 0.25);
    EXPECT_TRUE(shows(host.view(), actor));
  }
  EXPECT_EQ(meshOf(registry()->sceneActors[0].actor)->GetNumberOfPolys(), 1);
  EXPECT_EQ(meshOf(registry()->sceneActors[1].actor)->GetNumberOfPolys(), 0);
  // A part without vertices keeps nothing of its triangle, whose indices are all out of range.
  EXPECT_EQ(meshOf(registry()->sceneActors[2].actor)->GetNumberOfPoints(), 0);
  EXPECT_EQ(meshOf(registry()->sceneActors[2].actor)->GetNumberOfPolys(), 0);
}

TEST(SetVtkMesh, OpacityAboveOneIsOpaque)
{
  Host host;
  // An opacity of 3.0 is not refused but limited to 1.0.
  host.viewer->setVtkMesh({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, {{0, 1, 2}}, 3.0f, false);
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  EXPECT_DOUBLE_EQ(registry()->sceneActors[0].actor->GetProperty()->GetOpacity(), 1.0);
}

TEST(SetVtkMesh, InvalidIndicesDropTheirTrianglesWithOneWarningPerPart)
{
  CapturedOutput captured;
  Host host;
  std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  // With four vertices the valid indices are 0 to 3. Of the five triangles, (0, 1, 2) and (1, 3,
  // 2) remain. The others fail on 4, the first index out of range, on -1, and on the largest int,
  // where adding to the index before comparing would overflow.
  std::vector<int> bad = {0, 1, 2, 0, 1, 4, -1, 2, 3, 1, 3, 2, 3, 3, 2147483647};
  std::vector<int> good = {0, 1, 2};
  host.viewer->setVtkMesh({v, v, v}, {bad, good, {4, 0, 1}}, 1.0f, false);
  ASSERT_EQ(registry()->sceneActors.size(), 3u);
  expectSamePolyData(meshOf(registry()->sceneActors[0].actor),
                     plainBuild(v, {0, 1, 2, 1, 3, 2}, false));
  expectSamePolyData(meshOf(registry()->sceneActors[1].actor), plainBuild(v, good, false));
  EXPECT_EQ(meshOf(registry()->sceneActors[2].actor)->GetNumberOfPolys(), 0);
  // One warning for part 0, however many triangles it loses, one for part 2 and none for part 1,
  // whose triangle is valid.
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
  // Both builds get the same lists, so the comparison holds whatever numbers the distributions
  // produce.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-3.0f, 3.0f);
  std::uniform_int_distribution<int> index(0, 999);
  for (bool scale : {false, true})
  {
    // 3001 floats are 1000 vertices and one value left over, which fits the indices 0 to 999 drawn
    // above. The 6002 indices below are 2000 triangles and two left over.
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
    // The second pass loads into the same view; the size stays 1 because the scaled mesh replaces
    // the unscaled one.
    ASSERT_EQ(registry()->sceneActors.size(), 1u);
    expectSamePolyData(meshOf(registry()->sceneActors[0].actor), plainBuild(v, f, scale));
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
    // Multiples of 0.25 from 0 to 244, which a float holds exactly, so no rounding enters the
    // comparison.
    v[i] = float(i % 977) * 0.25f;
  }
  std::vector<int> f, kept;
  for (int t = 0; t < 400000; ++t)
  {
    // Computed in 64 bits, because 399999 * 7919 is about 3.17 billion and overflows a 32-bit int.
    const int a = int((std::int64_t(t) * 7919) % vertexCount);
    // One triangle in 1013 is made invalid through its third index, 395 in all. Odd t gives a
    // negative index, such as -1013, and even t one that is too large: t = 0 gives 200000, just
    // one past the last vertex.
    const int tri[3] = {a, (a + 1) % vertexCount,
                        t % 1013 == 0 ? (t % 2 ? -t : vertexCount + t) : t % vertexCount};
    f.insert(f.end(), tri, tri + 3);
    if (t % 1013 != 0)
    {
      // Collected in the order of the input, so the comparison below also fails if the valid
      // triangles come out in another order.
      kept.insert(kept.end(), tri, tri + 3);
    }
  }
  host.viewer->setVtkMesh({v}, {f}, 1.0f, false);
  ASSERT_EQ(registry()->sceneActors.size(), 1u);
  expectSamePolyData(meshOf(registry()->sceneActors[0].actor), plainBuild(v, kept, false));
  // A single warning with the total of 395, even if several threads each found some of the invalid
  // triangles.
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
  EXPECT_NE(registry()->sceneActors[0].actor, earlier);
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
    // Turns the plate about the x axis: with half = 5, y moves by 5 * cos 60 = 2.5 and z by about
    // 4.33. Seen along z the plate is therefore 10 wide and only 5 high.
    const double y = w * half * std::cos(tilt), z = w * half * std::sin(tilt);
    off += std::to_string(cx + u * half) + " " + std::to_string(cy + y) + " " +
           std::to_string(cz + z) + "\n";
  }
  // The corners were written in order around the plate, so these two triangles share the diagonal
  // from 0 to 2 and cover it without a gap.
  off += "3 0 1 2\n3 0 2 3\n";
  Host host(300, 300);
  QImage before = grab(host.view());
  host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0}); // face on, not the first drawing's corner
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
  // Unshaded, the mesh's grey of 0.7 would be about 179, the same as the background's darkest row.
  // Staying below 160 shows that the tilt darkens the plate.
  EXPECT_LT(centre.red(), 160);
  long count = 0, sumX = 0, sumY = 0;
  for (int y = 0; y < image.height(); ++y)
  {
    for (int x = 0; x < image.width(); ++x)
    {
      const QColor c(image.pixel(x, y));
      // Adds up the positions of pixels close to the centre's colour, so that the averages below
      // give the middle of the visible plate.
      if (std::abs(c.red() - centre.red()) <= 8 && std::abs(c.blue() - centre.blue()) <= 8)
      {
        ++count;
        sumX += x;
        sumY += y;
      }
    }
  }
  ASSERT_GT(count, 0);
  // 300 * 300 / 6 is 15000 pixels, a sixth of the view.
  EXPECT_GT(count, 300 * 300 / 6);
  EXPECT_NEAR(double(sumX) / double(count), 150.0, 15.0);
  EXPECT_NEAR(double(sumY) / double(count), 150.0, 15.0);
}

TEST(MeshLoadingRendered, ConcaveOffFaceLeavesItsNotchEmpty)
{
  // The dart (0,0) (2,1) (0,2) (1,1) in 32-bit cell storage through the viewer's mapper. A fan
  // from its first vertex would also cover the notch left of (1,1); the notch must show the
  // background and the body the mesh's grey. The fitted camera puts (1,1) at the centre and
  // about 100 pixels to the unit.
  Host host(300, 300);
  QImage before = grab(host.view());
  host.viewer->openVtkFile(
      writeTemp("dart.off", "OFF\n4 1 0\n0 0 0\n2 1 0\n0 2 0\n1 1 0\n4 0 1 2 3\n"));
  QImage image = grab(host.view());
  ASSERT_FALSE(image.isNull());
  // 60 pixels left of the centre is about x = 0.4, y = 1, inside the notch. The triangle (0,0)
  // (2,1) (0,2) of a fan would cover that spot. The next sample, 40 pixels to the right, is about
  // x = 1.4 and lies in the body.
  const QColor notch(image.pixel(90, 150));
  const QColor body(image.pixel(190, 150));
  // Compared with the same pixel of the empty view, because the background's colour changes from
  // row to row.
  EXPECT_EQ(notch, QColor(before.pixel(90, 150)));
  EXPECT_NEAR(body.red(), body.green(), 2);
  EXPECT_NEAR(body.green(), body.blue(), 2);
  EXPECT_NE(body, QColor(before.pixel(190, 150)));
}
