// Clicks on the view pick what lies under the pointer, through real mouse input: the item, its
// element and the value there; a drag rotates and picks nothing; measure mode joins two picks.
// The same clicks hit the same elements at a device pixel ratio of 2.
#include "RenderHelpers.h"
#include "ScreenGrab.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <vtkCamera.h>
#include <vtkRenderer.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace scenovis;
using namespace testsupport;

namespace
{

/// A flat square of n x n cells in z = 0 from -10 to 10, two triangles a cell: triangle 2 k is
/// the lower right half of cell k, cells in rows along x.
struct Grid
{
  static constexpr int n = 10;
  std::vector<float> vertices;
  std::vector<int> faces;
  Grid()
  {
    for (int j = 0; j <= n; ++j)
    {
      for (int i = 0; i <= n; ++i)
      {
        vertices.insert(vertices.end(), {-10.0f + 20.0f * i / n, -10.0f + 20.0f * j / n, 0.0f});
      }
    }
    for (int j = 0; j < n; ++j)
    {
      for (int i = 0; i < n; ++i)
      {
        const int a = j * (n + 1) + i;
        faces.insert(faces.end(), {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1});
      }
    }
  }
  /// The triangle under (x, y).
  static int triangleAt(double x, double y)
  {
    const double u = (x + 10.0) / 20.0 * n;
    const double v = (y + 10.0) / 20.0 * n;
    const int i = static_cast<int>(u);
    const int j = static_cast<int>(v);
    const bool lowerRight = (u - i) >= (v - j);
    return 2 * (j * n + i) + (lowerRight ? 0 : 1);
  }
};

/// A host looking straight down on the grid, shown and rendered.
struct TopView
{
  Host host{300, 300};
  int mesh = 0;
  TopView()
  {
    const Grid grid;
    host.viewer->setVtkMesh({grid.vertices}, {grid.faces}, 1.0f, false);
    mesh = host.viewer->lastItem();
    host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
    grab(host.view());
  }
  void show() { grab(host.view()); }
  /// The widget position (logical pixels) where `world` is drawn.
  QPoint pixelOf(const QVector3D& world) const
  {
    vtkRenderer* renderer = host.view()->getRenderer();
    renderer->SetWorldPoint(world.x(), world.y(), world.z(), 1.0);
    renderer->WorldToDisplay();
    const double* d = renderer->GetDisplayPoint();
    const double ratio = host.view()->devicePixelRatioF();
    const int height = renderer->GetSize()[1];
    return QPoint(static_cast<int>(std::lround(d[0] / ratio)),
                  static_cast<int>(std::lround((height - 1 - d[1]) / ratio)));
  }
  void click(const QPoint& at) { QTest::mouseClick(host.view(), Qt::LeftButton, {}, at); }
};

Pick only(const QSignalSpy& spy)
{
  return spy.count() == 1 ? spy.at(0).at(0).value<Pick>() : Pick();
}

/// Clicks on the grid at world points and checks the triangle and the point hit; returns a
/// failure text, empty when all hit as they should.
std::string clickGridTriangles()
{
  TopView view;
  QSignalSpy spy(view.host.viewer, &Scenovis::picked);
  const std::vector<QVector3D> targets = {{0.5f, 0.3f, 0}, {-7.3f, 4.1f, 0}, {6.2f, -8.9f, 0}};
  for (const QVector3D& target : targets)
  {
    spy.clear();
    view.click(view.pixelOf(target));
    if (spy.count() != 1)
    {
      return "no single pick at " + std::to_string(target.x());
    }
    const Pick pick = only(spy);
    // A pixel is about 0.07 units here: the point hit is within two of the target.
    if (pick.item != view.mesh || pick.kind != ItemKind::Mesh ||
        pick.elementKind != PickElement::Triangle || std::abs(pick.point.z()) > 1e-4f ||
        (pick.point - target).length() > 0.15f ||
        pick.element != Grid::triangleAt(pick.point.x(), pick.point.y()) || pick.hasValue ||
        !std::isnan(pick.value))
    {
      return "wrong pick at " + std::to_string(target.x()) + ": item " + std::to_string(pick.item) +
             " triangle " + std::to_string(pick.element);
    }
  }
  return {};
}

const char* childResult = "SCENOVIS_PICK_RESULT";

} // namespace

TEST(Picking, AClickReportsTheTriangleAndThePointUnderThePointer)
{
  EXPECT_EQ(clickGridTriangles(), "");
}

TEST(Picking, ADragRotatesAndPicksNothingAndEmptySpacePicksNothing)
{
  TopView view;
  QSignalSpy spy(view.host.viewer, &Scenovis::picked);
  vtkCamera* camera = view.host.view()->getRenderer()->GetActiveCamera();
  double before[3];
  camera->GetPosition(before);

  QWidget* widget = view.host.view();
  QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(150, 150));
  for (int x = 152; x <= 200; x += 8)
  {
    QMouseEvent move(QEvent::MouseMove, QPoint(x, 150), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
  }
  QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(200, 150));
  double after[3];
  camera->GetPosition(after);
  EXPECT_GT(std::hypot(after[0] - before[0], after[1] - before[1], after[2] - before[2]), 1.0)
      << "the drag did not rotate";
  EXPECT_EQ(spy.count(), 0);

  // Back to the top view: a corner of the widget shows only the background.
  view.host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
  view.show();
  view.click(QPoint(2, 2));
  EXPECT_EQ(spy.count(), 0);
  // A click that travels a pixel is still a click.
  QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(150, 150));
  QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(151, 150));
  EXPECT_EQ(spy.count(), 1);
}

// Each kind of item reports its own element and, coloured by value, the value at it.
TEST(Picking, EachKindReportsItsElementAndValue)
{
  struct Case
  {
    const char* name;
    PickElement element;
    std::function<void(Scenovis&)> draw;
    long long index; // the element clicked
    QVector3D at;    // where it is
    bool hasValue;
    float value;
  };
  const std::vector<QVector3D> dots = {{-5, -5, 1}, {3, 4, 1}, {6, -2, 1}};
  const std::vector<float> dotValues = {0.25f, -1.5f, 7.0f};
  Scenovis::PoseList poses(4, Eigen::Isometry3d::Identity());
  for (int i = 0; i < 4; ++i)
  {
    poses[i].translation() = Eigen::Vector3d(-6 + 4 * i, 5, 2);
  }
  const std::vector<float> feed = {100, 200, 300, 400};
  const std::vector<Case> cases = {
      {"cloud with values", PickElement::Point,
       [&](Scenovis& v) { v.renderPointCloud(dots, dotValues, "deviation"); }, 1, dots[1], true,
       -1.5f},
      {"plain cloud", PickElement::Point, [&](Scenovis& v) { v.renderPointCloud(dots); }, 2,
       dots[2], false, NAN},
      {"polyline", PickElement::PathPoint, [&](Scenovis& v) { v.renderPolyline(dots, false); }, 0,
       dots[0], false, NAN},
      {"tool path with feed", PickElement::PoseIndex,
       [&](Scenovis& v) { v.renderGrindingSurfacing(poses, feed, "feed"); }, 2, QVector3D(2, 5, 2),
       true, 300.0f},
  };
  for (const Case& c : cases)
  {
    TopView view;
    c.draw(*view.host.viewer);
    const int item = view.host.viewer->lastItem();
    view.host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
    view.show();
    QSignalSpy spy(view.host.viewer, &Scenovis::picked);
    // Two pixels off the point: within the tolerance, and the item above the mesh wins.
    view.click(view.pixelOf(c.at) + QPoint(2, 1));
    ASSERT_EQ(spy.count(), 1) << c.name;
    const Pick pick = only(spy);
    EXPECT_EQ(pick.item, item) << c.name;
    EXPECT_EQ(pick.elementKind, c.element) << c.name;
    EXPECT_EQ(pick.element, c.index) << c.name;
    EXPECT_LT((pick.point - c.at).length(), 1e-5f) << c.name;
    EXPECT_EQ(pick.hasValue, c.hasValue) << c.name;
    if (c.hasValue)
    {
      EXPECT_FLOAT_EQ(pick.value, c.value) << c.name;
    }
    else
    {
      EXPECT_TRUE(std::isnan(pick.value)) << c.name;
    }
  }
}

TEST(Picking, AMeshColouredByValueGivesTheValueBlendedAtThePoint)
{
  TopView view;
  // The value of each vertex is 3 x - y: blended linearly, it is 3 x - y at every point hit.
  const Grid grid;
  std::vector<float> values;
  for (std::size_t i = 0; i < grid.vertices.size(); i += 3)
  {
    values.push_back(3 * grid.vertices[i] - grid.vertices[i + 1]);
  }
  ASSERT_TRUE(view.host.viewer->setValues(view.mesh, values, "height"));
  view.show();
  QSignalSpy spy(view.host.viewer, &Scenovis::picked);
  view.click(view.pixelOf({2.7f, -3.1f, 0}));
  ASSERT_EQ(spy.count(), 1);
  const Pick pick = only(spy);
  ASSERT_TRUE(pick.hasValue);
  EXPECT_NEAR(pick.value, 3 * pick.point.x() - pick.point.y(), 1e-4);
  // Hidden, the mesh is not hit.
  view.host.viewer->setVisible(view.mesh, false);
  view.show();
  EXPECT_EQ(view.host.viewer->pickAt(view.pixelOf({2.7f, -3.1f, 0})).item, 0);
}

TEST(Picking, MeasureModeJoinsTwoPicksWithALabelledLine)
{
  TopView view;
  Scenovis& viewer = *view.host.viewer;
  viewer.setMeasureMode(true);
  QSignalSpy picks(&viewer, &Scenovis::picked);
  QSignalSpy measures(&viewer, &Scenovis::measured);
  view.click(view.pixelOf({-6, -6, 0}));
  EXPECT_EQ(measures.count(), 0);
  view.click(view.pixelOf({6, 3, 0}));
  ASSERT_EQ(picks.count(), 2);
  ASSERT_EQ(measures.count(), 1);
  const QVector3D from = picks.at(0).at(0).value<Pick>().point;
  const QVector3D to = picks.at(1).at(0).value<Pick>().point;
  EXPECT_EQ(measures.at(0).at(0).value<QVector3D>(), from);
  EXPECT_EQ(measures.at(0).at(1).value<QVector3D>(), to);
  EXPECT_NEAR(measures.at(0).at(2).toDouble(), (to - from).length(), 1e-5);
  EXPECT_NEAR(measures.at(0).at(2).toDouble(), 15.0, 0.2);

  const QColor yellow(255, 230, 0);
  QImage image = grab(view.host.view());
  EXPECT_GT(countColour(image, yellow, 30), 100);
  // The label: black text near the middle of the line.
  const QPoint middle = view.pixelOf((from + to) / 2);
  EXPECT_TRUE(containsColour(image, Qt::black, 60, QRect(middle - QPoint(40, 30), QSize(80, 35))));

  viewer.setMeasureMode(false);
  EXPECT_FALSE(viewer.measureMode());
  image = grab(view.host.view());
  EXPECT_EQ(countColour(image, yellow, 30), 0);
  view.click(view.pixelOf({1, 1, 0}));
  view.click(view.pixelOf({2, 1, 0}));
  EXPECT_EQ(measures.count(), 1);
}

// The child runs the grid clicks under QT_SCALE_FACTOR=2 and writes what it found.
TEST(PickingChild, ClicksAtScaleTwo)
{
  const QString out = qEnvironmentVariable(childResult);
  if (out.isEmpty())
  {
    GTEST_SKIP() << "run by Picking.ClicksHitTheSameElementsAtDevicePixelRatioTwo";
  }
  TopView probe;
  const std::string failure = clickGridTriangles();
  QFile file(out);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray::number(probe.host.view()->devicePixelRatioF()) + "\n" +
             QByteArray::fromStdString(failure.empty() ? "ok" : failure));
}

TEST(Picking, ClicksHitTheSameElementsAtDevicePixelRatioTwo)
{
  const QString out = tempPath("pick-scaled.txt");
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_SCALE_FACTOR", "2");
  environment.insert(childResult, out);
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=PickingChild.ClicksAtScaleTwo"});
  ASSERT_TRUE(child.waitForFinished(60000));
  ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
  QFile file(out);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0].toDouble(), 2.0) << "the child did not run at ratio 2";
  EXPECT_EQ(lines[1].toStdString(), "ok");
}
