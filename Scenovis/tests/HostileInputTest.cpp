// Hostile inputs to every drawing method: non-finite, huge and tiny coordinates, empty and
// one-element lists, null entries, bad indices, unreadable and garbage files. Each case is drawn
// by a real render; afterwards a valid mesh must still show, so that no input leaves the camera
// or the view broken. Then the inputs whose size used to cost the viewer dearly (many mesh
// parts, a megabyte title) and screenshots of sizes out of range or that fail half-way.
#include "PointCloudRendering.h"
#include "RenderHelpers.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkCommand.h>
#include <vtkMapper.h>
#include <vtkObjectFactory.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkScalarBarActor.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

using namespace testsupport;
using scenovis::findScalarBar;

namespace
{

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr float nanf = std::numeric_limits<float>::quiet_NaN();
constexpr float inff = std::numeric_limits<float>::infinity();

QString writeFile(const QString& name, const QByteArray& bytes)
{
  const QString path = tempPath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
  return path;
}

QByteArray randomBytes(unsigned seed, int size)
{
  std::mt19937 generator(seed);
  QByteArray bytes(size, '\0');
  for (char& c : bytes)
  {
    c = char(generator() & 0xff);
  }
  return bytes;
}

// A binary STL whose header announces four billion triangles and holds one.
QByteArray stlWithFalseTriangleCount()
{
  QByteArray bytes(80, ' ');
  const unsigned count = 0xffffffffu;
  bytes.append(reinterpret_cast<const char*>(&count), 4);
  bytes.append(QByteArray(50, '\0'));
  return bytes;
}

std::vector<QVector3D> line(std::initializer_list<QVector3D> points)
{
  return points;
}

/// `count` points from `from` in steps of `step`; every `oddEvery`-th one is `odd` instead.
std::vector<QVector3D> longLine(int count, QVector3D from, QVector3D step, int oddEvery = 0,
                                QVector3D odd = {})
{
  std::vector<QVector3D> points;
  for (int i = 0; i < count; ++i)
  {
    points.push_back(oddEvery && i % oddEvery == 0 ? odd : from + float(i) * step);
  }
  return points;
}

double* poseAt(std::vector<std::vector<double>>& storage, double x, double y, double z)
{
  storage.push_back({1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z});
  return storage.back().data();
}

Scenovis::PoseList posesAt(std::initializer_list<Eigen::Vector3d> positions)
{
  Scenovis::PoseList poses;
  for (const Eigen::Vector3d& p : positions)
  {
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    pose.translation() = p;
    poses.push_back(pose);
  }
  return poses;
}

tova_path_planning::TrajectoryInfo trajectoryThrough(std::initializer_list<Eigen::Vector3d> points)
{
  tova_path_planning::TrajectoryInfo trajectory;
  for (const Eigen::Vector3d& p : points)
  {
    tova_path_planning::PathPoint point;
    point.x = p.x();
    point.y = p.y();
    point.z = p.z();
    trajectory.pathPoints.push_back(point);
  }
  return trajectory;
}

// A square tilted 60 degrees away from the view direction, so that its shading (a neutral grey
// near 90) is darker than any row of the background (179 and up). Its size, 100, dwarfs the
// triads (10) and paths that some cases leave in the view.
void showValidMesh(Scenovis& viewer)
{
  const float c = 50.0f * 0.5f, s = 50.0f * 0.866f;
  viewer.setVtkMesh({{-50, -c, -s, 50, -c, -s, 50, c, s, -50, c, s}}, {{0, 1, 2, 0, 2, 3}}, 1.0f,
                    false);
}

int countMeshPixels(const QImage& image)
{
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
  {
    for (int x = 0; x < image.width(); ++x)
    {
      const QColor c(image.pixel(x, y));
      n += std::abs(c.red() - c.green()) <= 3 && std::abs(c.green() - c.blue()) <= 3 &&
                   c.red() > 30 && c.red() < 160
               ? 1
               : 0;
    }
  }
  return n;
}

std::string describe(vtkCamera* camera)
{
  auto triple = [](const double* v)
  { return std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]); };
  return "camera at " + triple(camera->GetPosition()) + ", focal point " +
         triple(camera->GetFocalPoint()) + ", view up " + triple(camera->GetViewUp()) +
         ", clipping range " + std::to_string(camera->GetClippingRange()[0]) + " " +
         std::to_string(camera->GetClippingRange()[1]);
}

bool finite3(const double* v)
{
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Every cell of every poly data in the view names existing points; a cell that does not makes
// the mapper read and write past the point arrays while it draws.
void expectValidCells(VTKWidget* view)
{
  for (const auto& actor : view->getActors())
  {
    auto* polyData =
        vtkPolyData::SafeDownCast(actor->GetMapper() ? actor->GetMapper()->GetInput() : nullptr);
    if (!polyData)
    {
      continue;
    }
    const vtkIdType points = polyData->GetNumberOfPoints();
    for (vtkCellArray* cells :
         {polyData->GetVerts(), polyData->GetLines(), polyData->GetPolys(), polyData->GetStrips()})
    {
      auto iter = vtk::TakeSmartPointer(cells->NewIterator());
      for (iter->GoToFirstCell(); !iter->IsDoneWithTraversal(); iter->GoToNextCell())
      {
        vtkIdType n = 0;
        const vtkIdType* ids = nullptr;
        iter->GetCurrentCell(n, ids);
        for (vtkIdType k = 0; k < n; ++k)
        {
          ASSERT_TRUE(ids[k] >= 0 && ids[k] < points)
              << "cell " << iter->GetCurrentCellId() << " names point " << ids[k] << " of "
              << points;
        }
      }
    }
  }
}

struct HostileCase
{
  const char* name;
  std::function<void(Scenovis&)> draw;
  /// Drawings of legitimate but enormous extent stay in the view and would shrink the mesh
  /// drawn next to them to a dot; for those the view is cleared first.
  bool clearBeforeMesh = false;
};

std::vector<std::vector<double>> poseStorage;

std::vector<HostileCase> hostileCases()
{
  poseStorage.reserve(64); // pointers into it stay valid
  auto& ps = poseStorage;
  const QByteArray garbage = randomBytes(7, 4096);
  return {
      // Mesh files.
      {"DirectoryAsOff", [](Scenovis& v) { v.openVtkFile(QDir::tempPath()); }},
      {"DirectoryWithOffSuffix",
       [](Scenovis& v)
       {
         QDir().mkpath(tempPath("folder.off"));
         v.openVtkFile(tempPath("folder.off"));
       }},
      {"DirectoryWithObjSuffix",
       [](Scenovis& v)
       {
         QDir().mkpath(tempPath("folder.obj"));
         v.openVtkFile(tempPath("folder.obj"));
       }},
      {"DirectoryWithStlSuffix",
       [](Scenovis& v)
       {
         QDir().mkpath(tempPath("folder.stl"));
         v.openVtkFile(tempPath("folder.stl"));
       }},
      {"EmptyOff", [](Scenovis& v) { v.openVtkFile(writeFile("empty.off", {})); }},
      {"EmptyObj", [](Scenovis& v) { v.openVtkFile(writeFile("empty.obj", {})); }},
      {"EmptyStl", [](Scenovis& v) { v.openVtkFile(writeFile("empty.stl", {})); }},
      {"RandomBytesOff", [=](Scenovis& v) { v.openVtkFile(writeFile("random.off", garbage)); }},
      {"RandomBytesObj", [=](Scenovis& v) { v.openVtkFile(writeFile("random.obj", garbage)); }},
      {"RandomBytesStl", [=](Scenovis& v) { v.openVtkFile(writeFile("random.stl", garbage)); }},
      {"StlAnnouncingFourBillionTriangles",
       [](Scenovis& v) { v.openVtkFile(writeFile("liar.stl", stlWithFalseTriangleCount())); }},
      {"AsciiStlWithNanVertex",
       [](Scenovis& v)
       {
         v.openVtkFile(writeFile("nan.stl", "solid s\nfacet normal 0 0 1\nouter loop\n"
                                            "vertex nan 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                                            "endloop\nendfacet\nendsolid s\n"));
       }},
      {"ObjWithNanAndInfVertices", [](Scenovis& v)
       { v.openVtkFile(writeFile("nan.obj", "v nan 0 0\nv 1 inf 0\nv 0 1 -inf\nf 1 2 3\n")); }},
      {"ObjFaceBeyondItsVertices", [](Scenovis& v)
       { v.openVtkFile(writeFile("beyond.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99\n")); }},
      {"ObjNegativeFaceBeyondItsVertices", [](Scenovis& v)
       { v.openVtkFile(writeFile("negative.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -9\n")); }},
      {"OffWithHugeCounts",
       [](Scenovis& v) { v.openVtkFile(writeFile("huge.off", "OFF\n4294967295 4294967295 0\n")); }},

      // setVtkMesh.
      {"MeshEmptyParts", [](Scenovis& v) { v.setVtkMesh({{}}, {{}}, 1.0f, false); }},
      {"MeshOneElementParts", [](Scenovis& v) { v.setVtkMesh({{1.0f}}, {{0}}, 1.0f, false); }},
      {"MeshIndicesOutOfRangeAndNegative",
       [](Scenovis& v)
       {
         v.setVtkMesh({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, {{0, 1, 3, -1, 0, 1, INT_MIN, INT_MAX, 0}},
                      1.0f, false);
       }},
      {"MeshIndexListNotTriples",
       [](Scenovis& v) {
         v.setVtkMesh({{0, 0, 0, 1, 0, 0, 0, 1}}, {{0, 1}}, 1.0f, false);
       }},
      {"MeshNanVertex",
       [](Scenovis& v) {
         v.setVtkMesh({{0, 0, 0, 1, 0, 0, 0, 1, 0, nanf, 0, 0}}, {{0, 1, 2, 1, 2, 3}}, 1.0f, false);
       }},
      {"MeshInfiniteVertex",
       [](Scenovis& v)
       {
         v.setVtkMesh({{0, 0, 0, 1, 0, 0, 0, 1, 0, inff, 0, -inff}}, {{0, 1, 2, 1, 2, 3}}, 1.0f,
                      false);
       }},
      {"MeshHugeCoordinates",
       [](Scenovis& v) {
         v.setVtkMesh({{0, 0, 0, 1e30f, 0, 0, 0, 1e30f, 0}}, {{0, 1, 2}}, 1, false);
       }},
      {"MeshTinyCoordinates",
       [](Scenovis& v) {
         v.setVtkMesh({{0, 0, 0, 1e-30f, 0, 0, 0, 1e-30f, 0}}, {{0, 1, 2}}, 1.0f, true);
       }},
      {"MeshScaledBeyondFloat",
       [](Scenovis& v) {
         v.setVtkMesh({{0, 0, 0, 3e38f, 0, 0, 0, 3e38f, 0}}, {{0, 1, 2}}, 1, true);
       }},
      {"MeshNanOpacity",
       [](Scenovis& v) {
         v.setVtkMesh({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, {{0, 1, 2}}, nanf, false);
       }},

      // Polylines and spray paths, which stay in the view when the mesh is added.
      {"PolylineOnePoint",
       [](Scenovis& v) {
         v.renderPolyline(line({{1, 2, 3}}), true);
       }},
      {"PolylineNanPoint",
       [](Scenovis& v) {
         v.renderPolyline(line({{0, 0, 0}, {nanf, 0, 0}, {1, 1, 1}}), true);
       }},
      {"PolylineOnlyNan",
       [](Scenovis& v) {
         v.renderPolyline(line({{nanf, nanf, nanf}, {nanf, 0, 0}}), false);
       }},
      {"PolylineInfinitePoint",
       [](Scenovis& v) {
         v.renderPolyline(line({{0, 0, 0}, {inff, -inff, 0}}), true);
       }},
      {"PolylineHuge",
       [](Scenovis& v) {
         v.renderPolyline(line({{-1e30f, 0, 0}, {1e30f, 1e30f, 0}}), true);
       },
       true},
      {"PolylineTiny",
       [](Scenovis& v) {
         v.renderPolyline(line({{0, 0, 0}, {1e-30f, 1e-30f, 0}}), true);
       }},
      // Long labelled polylines, whose labels are placed: no finite anchor, one spot, huge spans.
      {"LongPolylineOnlyNan",
       [](Scenovis& v) {
         v.renderPolyline(longLine(500, {nanf, nanf, nanf}, {0, 0, 0}), true);
       }},
      {"LongPolylineNanEveryThird",
       [](Scenovis& v) {
         v.renderPolyline(longLine(1000, {0, 0, 0}, {1e-3f, 1e-3f, 0}, 3, {nanf, 0, inff}), true);
       }},
      {"LongPolylineOneSpot",
       [](Scenovis& v) {
         v.renderPolyline(longLine(2000, {1, 2, 3}, {0, 0, 0}), true);
       }},
      {"LongPolylineHuge",
       [](Scenovis& v) {
         v.renderPolyline(longLine(1000, {-1e30f, 0, 0}, {2e27f, 1e27f, 0}), true);
       },
       true},
      {"LongPolylineTiny",
       [](Scenovis& v) {
         v.renderPolyline(longLine(1000, {0, 0, 0}, {1e-33f, 1e-33f, 0}), true);
       }},
      {"SprayPathNullEntries",
       [&ps](Scenovis& v) {
         v.renderSprayPath({nullptr, poseAt(ps, 0, 0, 0), nullptr});
       }},
      {"SprayPathOnlyNull",
       [](Scenovis& v) {
         v.renderSprayPath({nullptr, nullptr});
       }},
      {"SprayPathNanPose",
       [&ps](Scenovis& v) {
         v.renderSprayPath({poseAt(ps, 0, 0, 0), poseAt(ps, nan, 0, 0)});
       }},
      {"SprayPathHugePose",
       [&ps](Scenovis& v) {
         v.renderSprayPath({poseAt(ps, 0, 0, 0), poseAt(ps, 1e30, 0, 0)});
       },
       true},

      // Axis triads.
      {"AxisNullEntries",
       [&ps](Scenovis& v) {
         v.addAxis({poseAt(ps, 0, 0, 0), nullptr, poseAt(ps, 1, 1, 1)});
       }},
      {"AxisNanPose", [&ps](Scenovis& v) { v.addAxis({poseAt(ps, nan, nan, nan)}); }},
      {"AxisInfinitePose", [&ps](Scenovis& v) { v.addAxis({poseAt(ps, inf, 0, -inf)}); }},
      {"AxisZeroRotation",
       [&ps](Scenovis& v)
       {
         ps.push_back(std::vector<double>(12, 0.0)); // normalising a zero axis gives NaN
         v.addAxis({ps.back().data()});
       }},
      {"AxisHugePose", [&ps](Scenovis& v) { v.addAxis({poseAt(ps, 1e30, -1e30, 1e30)}); }, true},
      {"AxisTinyPose", [&ps](Scenovis& v) { v.addAxis({poseAt(ps, 1e-30, 0, 0)}); }},

      // Pose sequences and trajectories.
      {"PosesOne",
       [](Scenovis& v) {
         v.renderGrindingSurfacing(posesAt({{1, 2, 3}}));
       }},
      {"PosesNan",
       [](Scenovis& v) {
         v.renderSprayPainting(posesAt({{0, 0, 0}, {nan, nan, 0}, {1, 0, 0}}));
       }},
      {"PosesInfinite",
       [](Scenovis& v) {
         v.renderTireMachining(posesAt({{0, 0, 0}, {inf, 0, -inf}}));
       }},
      {"PosesHuge",
       [](Scenovis& v) {
         v.renderTireMachining(posesAt({{0, 0, 0}, {1e30, 0, 0}}));
       }},
      {"TrajectoryEmpty", [](Scenovis& v) { v.renderContourTrajectory({}); }},
      {"TrajectoryOnePoint",
       [](Scenovis& v) {
         v.renderZigzagTrajectory(trajectoryThrough({{1, 1, 1}}));
       }},
      {"TrajectoryNan",
       [](Scenovis& v) {
         v.renderContourTrajectory(trajectoryThrough({{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}}));
       }},
      {"TrajectoryInfiniteAndHuge",
       [](Scenovis& v) {
         v.renderZigzagTrajectory(trajectoryThrough({{-inf, 0, 0}, {1e30, 1e-30, 0}}));
       }},
  };
}

void PrintTo(const HostileCase& hostile, std::ostream* os)
{
  *os << hostile.name;
}

class HostileInput : public ::testing::TestWithParam<HostileCase>
{
};

} // namespace

TEST_P(HostileInput, IsDrawnAndTheNextMeshStillShows)
{
  const HostileCase& hostile = GetParam();
  Host host;
  host.window.show();
  processEvents(0);

  hostile.draw(*host.viewer);
  expectValidCells(host.view());
  if (HasFatalFailure())
  {
    return; // drawing it would corrupt the heap
  }
  // Drawn for real, whatever the method scheduled, and the scheduled render too.
  host.view()->renderWindow()->Render();
  processEvents(0);

  if (hostile.clearBeforeMesh)
  {
    host.viewer->clearVtkView();
  }
  showValidMesh(*host.viewer);
  const QImage image = grab(host.view());

  vtkCamera* camera = host.view()->getRenderer()->GetActiveCamera();
  EXPECT_TRUE(finite3(camera->GetPosition()));
  EXPECT_TRUE(finite3(camera->GetFocalPoint()));
  EXPECT_TRUE(finite3(camera->GetViewUp()));
  // The square fitted into a 300 x 300 view covers a good part of it.
  EXPECT_GT(countMeshPixels(image), 5000) << describe(camera);
  SceneRegistry::instance()->sceneActors.clear();
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostileInputFile, WithoutReadPermissionShowsNothingAndLeavesTheViewWorking)
{
  if (geteuid() == 0)
  {
    GTEST_SKIP() << "running as root, which reads files whatever their permission bits";
  }
  const QString path = writeFile("locked.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
  ASSERT_EQ(chmod(path.toLocal8Bit().constData(), 0), 0);
  Host host;
  host.viewer->openVtkFile(path);
  const QImage locked = grab(host.view());
  EXPECT_EQ(countMeshPixels(locked), 0);
  showValidMesh(*host.viewer);
  EXPECT_GT(countMeshPixels(grab(host.view())), 5000);
  SceneRegistry::instance()->sceneActors.clear();
}

TEST(HostileInputNoWidget, EveryHostileCaseIsIgnored)
{
  SceneRegistry* registry = SceneRegistry::instance();
  registry->sceneActors.clear();
  Scenovis viewer(nullptr);
  for (const HostileCase& hostile : hostileCases())
  {
    SCOPED_TRACE(hostile.name);
    hostile.draw(viewer);
    EXPECT_TRUE(registry->sceneActors.empty());
  }
  EXPECT_EQ(viewer.getVtkView(), nullptr);
}

namespace
{

/// An actor that counts the queries of its bounds. A camera fit asks every visible prop for its
/// bounds once, so the count is the number of fits made while it is in the view.
class BoundsCountingActor : public vtkActor
{
public:
  static BoundsCountingActor* New();
  vtkTypeMacro(BoundsCountingActor, vtkActor);
  double* GetBounds() override
  {
    ++queries;
    return vtkActor::GetBounds();
  }
  int queries = 0;

  BoundsCountingActor(const BoundsCountingActor&) = delete;
  BoundsCountingActor& operator=(const BoundsCountingActor&) = delete;

protected:
  BoundsCountingActor() = default;
  ~BoundsCountingActor() override = default;
};
vtkStandardNewMacro(BoundsCountingActor);

/// `count` parts, part k one triangle with its corner at (10 k, 0, 0).
void partsInARow(int count, std::vector<std::vector<float>>& vertices,
                 std::vector<std::vector<int>>& faces)
{
  vertices.clear();
  faces.clear();
  for (int k = 0; k < count; ++k)
  {
    const float x = 10.0f * float(k);
    vertices.push_back({x, 0, 0, x + 1, 0, 0, x, 1, 0});
    faces.push_back({0, 1, 2});
  }
}

} // namespace

// A fit per part visited every part added before it: 4000 parts took 55 s.
TEST(HostileInputMeshParts, ManyPartsFitTheCameraOnceToAllOfThem)
{
  for (int parts : {1, 2, 50, 400})
  {
    SCOPED_TRACE(std::to_string(parts) + " parts");
    Host host;
    auto counter = vtkSmartPointer<BoundsCountingActor>::New();
    counter->SetMapper(flatActor(sphere(0, 0, 0, 0.5), Qt::red)->GetMapper());
    host.view()->addActor(counter); // the view's first drawing, which places the camera
    std::vector<std::vector<float>> vertices;
    std::vector<std::vector<int>> faces;
    partsInARow(parts, vertices, faces);
    // A first call into the view, and a second that replaces its parts.
    for (int call = 0; call < 2; ++call)
    {
      const int before = counter->queries;
      ASSERT_TRUE(host.viewer->setVtkMesh(vertices, faces, 1.0f, false));
      EXPECT_EQ(counter->queries - before, 1) << "call " << call;
    }
    // The one fit saw every part: the focal point is the middle of the row, from the ball's
    // left edge to the last triangle's corner.
    const double left = counter->GetBounds()[0];
    const double right = 10.0 * (parts - 1) + 1.0;
    const double* focal = host.view()->getRenderer()->GetActiveCamera()->GetFocalPoint();
    EXPECT_NEAR(focal[0], (left + right) / 2.0, 1e-9 * right);
    EXPECT_EQ(SceneRegistry::instance()->actorsOf(host.view()).size(), std::size_t(parts));
  }
}

namespace
{

struct TitleCase
{
  const char* name;
  QByteArray given; // UTF-8
  QByteArray drawn; // UTF-8
};

QByteArray repeated(const char* utf8, int times)
{
  QByteArray bytes;
  for (int i = 0; i < times; ++i)
  {
    bytes += utf8;
  }
  return bytes;
}

const char* const ellipsis = "\xE2\x80\xA6";

std::vector<TitleCase> titleCases()
{
  const char* twoBytes = "\xC3\xA9";          // e acute
  const char* threeBytes = "\xE2\x82\xAC";    // euro sign
  const char* fourBytes = "\xF0\x9F\x98\x80"; // an emoji, a surrogate pair in UTF-16
  return {
      {"Short", "deviation (mm)", "deviation (mm)"},
      {"Empty", "", ""},
      {"AtTheLimit", repeated("a", 256), repeated("a", 256)},
      {"OneOverTheLimit", repeated("a", 257), repeated("a", 255) + ellipsis},
      {"Megabyte", repeated("x", 1 << 20), repeated("x", 255) + ellipsis},
      {"TwoByteCharacters", repeated(twoBytes, 300), repeated(twoBytes, 255) + ellipsis},
      // The limit counts characters, not bytes: 768 bytes are drawn whole.
      {"ThreeByteCharactersAtTheLimit", repeated(threeBytes, 256), repeated(threeBytes, 256)},
      // One byte first puts the cut where a cut by UTF-16 units would split a pair.
      {"FourByteCharactersAfterOneByte", "a" + repeated(fourBytes, 300),
       "a" + repeated(fourBytes, 254) + ellipsis},
  };
}

void PrintTo(const TitleCase& title, std::ostream* os)
{
  *os << title.name;
}

class HostileInputTitle : public ::testing::TestWithParam<TitleCase>
{
};

} // namespace

// A 1M-character title took 28 s and 1.2 GB to draw; drawn titles are capped at 256 characters.
TEST_P(HostileInputTitle, TheScalarBarDrawsTheCappedTitle)
{
  const TitleCase& title = GetParam();
  Host host;
  host.window.show();
  const std::vector<QVector3D> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const QString given = QString::fromUtf8(title.given);
  // Both overloads: the values' own range, and the host's.
  host.viewer->renderPointCloud(points, {-1.0f, 0.0f, 1.0f}, QStringLiteral("before"));
  host.viewer->renderPointCloud(points, {-1.0f, 0.0f, 1.0f}, given);
  vtkScalarBarActor* bar = findScalarBar(host.view());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(QByteArray(bar->GetTitle()), title.drawn);

  host.viewer->renderPointCloud(points, {-1.0f, 0.0f, 1.0f}, QStringLiteral("before"), -2, 2);
  host.viewer->renderPointCloud(points, {-1.0f, 0.0f, 1.0f}, given, -2, 2);
  bar = findScalarBar(host.view()); // every cloud with values has its own
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(QByteArray(bar->GetTitle()), title.drawn);
  // Drawn for real: the capped title lays out in a frame.
  grab(host.view());
  EXPECT_EQ(QByteArray(bar->GetTitle()), title.drawn);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInputTitle, ::testing::ValuesIn(titleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

namespace
{

struct ScreenshotSizeCase
{
  const char* name;
  QSize size;
  QSize picture; // empty: refused
};

void PrintTo(const ScreenshotSizeCase& size, std::ostream* os)
{
  *os << size.name;
}

class HostileInputScreenshotSize : public ::testing::TestWithParam<ScreenshotSizeCase>
{
};

constexpr int shotWidth = 320;
constexpr int shotHeight = 240;

/// A host of the screenshot size with a red ball in the middle, shown and rendered.
void showBall(Host& host)
{
  host.view()->addActor(flatActor(sphere(0, 0, 0, 1), Qt::red));
  host.viewer->renderPolyline({{-2, -1.5f, 0}, {2, -1.5f, 0}}, false);
  host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
  grab(host.view());
}

bool redDominant(const QColor& c)
{
  return c.red() > c.green() + 60 && c.red() > c.blue() + 60;
}

} // namespace

// The default argument means the widget's size; 0 x 600 and -5 x -5 were taken for it too.
TEST_P(HostileInputScreenshotSize, IsTakenOrRefusedWithNothingWritten)
{
  const ScreenshotSizeCase& shot = GetParam();
  Host host(shotWidth, shotHeight);
  showBall(host);
  const QString path = tempPath(QStringLiteral("%1.png").arg(shot.name));
  QFile::remove(path);

  const bool saved = host.viewer->saveScreenshot(path, shot.size);
  if (shot.picture.isEmpty())
  {
    EXPECT_FALSE(saved);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(host.viewer->lastError().contains(QString::number(shot.size.width())) &&
                host.viewer->lastError().contains(QString::number(shot.size.height())))
        << host.viewer->lastError().toStdString();
  }
  else
  {
    ASSERT_TRUE(saved) << host.viewer->lastError().toStdString();
    EXPECT_EQ(QImage(path).size(), shot.picture);
    EXPECT_TRUE(host.viewer->lastError().isEmpty());
  }
  const int* size = host.view()->renderWindow()->GetSize();
  EXPECT_EQ(QSize(size[0], size[1]), QSize(shotWidth, shotHeight));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInputScreenshotSize,
                         ::testing::ValuesIn(std::vector<ScreenshotSizeCase>{
                             {"Default", QSize(), QSize(shotWidth, shotHeight)},
                             {"OnePixel", QSize(1, 1), QSize(1, 1)},
                             {"Larger", QSize(640, 480), QSize(640, 480)},
                             {"LongestSideWide", QSize(16384, 2), QSize(16384, 2)},
                             {"LongestSideTall", QSize(2, 16384), QSize(2, 16384)},
                             {"NegativeBoth", QSize(-5, -5), QSize()},
                             {"ZeroWidth", QSize(0, 600), QSize()},
                             {"ZeroHeight", QSize(600, 0), QSize()},
                             {"ZeroBoth", QSize(0, 0), QSize()},
                             {"MinusOneWidth", QSize(-1, 600), QSize()},
                             {"MinusOneHeight", QSize(600, -1), QSize()},
                             {"WiderThanTheLongestSide", QSize(16385, 10), QSize()},
                             {"TallerThanTheLongestSide", QSize(10, 16385), QSize()},
                             {"Extremes", QSize(INT_MIN, INT_MAX), QSize()},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

namespace
{

/// Throws std::bad_alloc from the end of the first render at another size than the widget's,
/// as a render at 16384 x 16384 does when memory runs out, once.
struct FailingRender
{
  bool armed = true;
  bool thrown = false;

  static void onRendered(vtkObject* caller, unsigned long, void* self, void*)
  {
    auto* failing = static_cast<FailingRender*>(self);
    const int* size = static_cast<vtkRenderWindow*>(caller)->GetSize();
    if (failing->armed && (size[0] != shotWidth || size[1] != shotHeight))
    {
      failing->armed = false;
      failing->thrown = true;
      throw std::bad_alloc();
    }
  }
};

} // namespace

// A screenshot that ran out of memory left the window at the picture's size and DPI, and every
// later screenshot failed too.
TEST(HostileInputScreenshot, OneThatFailsHalfWayLeavesTheWindowAndTheNextOnesAsBefore)
{
  Host host(shotWidth, shotHeight);
  showBall(host);
  vtkRenderWindow* window = host.view()->renderWindow();
  const int dpi = window->GetDPI();
  std::vector<float> lineWidths;
  for (const auto& prop : host.view()->getProps())
  {
    lineWidths.push_back(vtkActor::SafeDownCast(prop)->GetProperty()->GetLineWidth());
  }

  FailingRender failing;
  auto callback = vtkSmartPointer<vtkCallbackCommand>::New();
  callback->SetClientData(&failing);
  callback->SetCallback(&FailingRender::onRendered);
  // Last of the window's observers, after VTK's and Qt's own have seen the render end.
  const unsigned long tag = window->AddObserver(vtkCommand::EndEvent, callback, -10.0f);
  const QString failed = tempPath("failed.png");
  EXPECT_FALSE(host.viewer->saveScreenshot(failed, QSize(2000, 1500)));
  window->RemoveObserver(tag);
  // VTK holds a reference on a command while it runs it, and the throw skipped its release.
  if (callback->GetReferenceCount() > 1)
  {
    callback->UnRegister(nullptr);
  }
  ASSERT_TRUE(failing.thrown);
  EXPECT_FALSE(QFile::exists(failed));
  EXPECT_FALSE(host.viewer->lastError().isEmpty());

  const int* size = window->GetSize();
  EXPECT_EQ(QSize(size[0], size[1]), QSize(shotWidth, shotHeight));
  EXPECT_EQ(window->GetDPI(), dpi);
  for (std::size_t i = 0; i < lineWidths.size(); ++i)
  {
    EXPECT_EQ(vtkActor::SafeDownCast(host.view()->getProps()[i])->GetProperty()->GetLineWidth(),
              lineWidths[i]);
  }

  // The next pictures come at their own sizes, the larger one with the ball four times the area,
  // not scaled twice over.
  const QString own = tempPath("after-own.png");
  const QString twice = tempPath("after-twice.png");
  ASSERT_TRUE(host.viewer->saveScreenshot(own)) << host.viewer->lastError().toStdString();
  ASSERT_TRUE(host.viewer->saveScreenshot(twice, QSize(2 * shotWidth, 2 * shotHeight)))
      << host.viewer->lastError().toStdString();
  const QImage ownImage(own);
  const QImage twiceImage(twice);
  EXPECT_EQ(ownImage.size(), QSize(shotWidth, shotHeight));
  EXPECT_EQ(twiceImage.size(), QSize(2 * shotWidth, 2 * shotHeight));
  const int ownBall = countPixels(ownImage, redDominant);
  ASSERT_GT(ownBall, 0);
  EXPECT_NEAR(double(countPixels(twiceImage, redDominant)) / ownBall, 4.0, 0.4);
  // And the widget shows the scene at its own size.
  EXPECT_GT(countPixels(grab(host.view()), redDominant), 0);
}
