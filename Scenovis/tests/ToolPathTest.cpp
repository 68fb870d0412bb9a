// The tool on its path: the marker takes the pose, the trail covers the poses run and nothing is
// rebuilt by a move; the signal once per change; the playback's index computed from the time
// elapsed (an injected clock, and the real one with a generous bound); pause; bad inputs refused
// with nothing changed; the tool going with its item; and the marker drawn where the pose is.
#include "RenderHelpers.h"
#include "SceneItems.h"
#include "ToolMotion.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkMapper.h>
#include <vtkMatrix4x4.h>
#include <vtkPolyData.h>
#include <vtkPropCollection.h>
#include <vtkRenderer.h>
#include <vtkScalarBarActor.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

using namespace scenovis;
using namespace testsupport;

namespace
{

/// Poses along a flat arc in z = 0 around the origin, radius 40, turning about z as they go:
/// pose i at angle i * step, its X axis along the arc's tangent.
Scenovis::PoseList arcPoses(int count, double step = 0.01)
{
  Scenovis::PoseList poses;
  poses.reserve(count);
  for (int i = 0; i < count; ++i)
  {
    const double a = i * step;
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    pose.rotate(Eigen::AngleAxisd(a + M_PI / 2, Eigen::Vector3d::UnitZ()));
    pose.pretranslate(Eigen::Vector3d(40 * std::cos(a), 40 * std::sin(a), 0.0));
    poses.push_back(pose);
  }
  return poses;
}

ToolMotion* toolOf(Host& host)
{
  return ToolMotion::of(host.view());
}

/// The marker's user matrix against the pose, element by element.
void expectMarkerAt(Host& host, const Eigen::Isometry3d& pose)
{
  vtkMatrix4x4* m = toolOf(host)->marker()->GetUserMatrix();
  ASSERT_NE(m, nullptr);
  for (int r = 0; r < 4; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      EXPECT_EQ(m->GetElement(r, c), pose.matrix()(r, c)) << "element " << r << ", " << c;
    }
  }
}

/// The point ids of the trail's cells, in order.
std::vector<vtkIdType> trailIds(Host& host)
{
  auto* data = vtkPolyData::SafeDownCast(toolOf(host)->trail()->GetMapper()->GetInput());
  std::vector<vtkIdType> ids;
  vtkCellArray* lines = data->GetLines();
  vtkIdType count = 0;
  const vtkIdType* points = nullptr;
  for (lines->InitTraversal(); lines->GetNextCell(count, points);)
  {
    ids.insert(ids.end(), points, points + count);
  }
  return ids;
}

/// What a refused call must leave as it was.
struct ToolState
{
  int position;
  bool playing;
  std::size_t items;
  std::vector<vtkIdType> trail;
  std::array<double, 16> marker;
};

ToolState stateOf(Host& host)
{
  ToolState state{host.viewer->toolPosition(),
                  host.viewer->toolPathPlaying(),
                  host.viewer->items().size(),
                  {},
                  {}};
  if (ToolMotion* tool = toolOf(host))
  {
    state.trail = trailIds(host);
    std::copy(&tool->marker()->GetUserMatrix()->Element[0][0],
              &tool->marker()->GetUserMatrix()->Element[0][0] + 16, state.marker.begin());
  }
  return state;
}

void expectSameState(const ToolState& a, const ToolState& b, const std::string& what)
{
  EXPECT_EQ(a.position, b.position) << what;
  EXPECT_EQ(a.playing, b.playing) << what;
  EXPECT_EQ(a.items, b.items) << what;
  EXPECT_EQ(a.trail, b.trail) << what;
  EXPECT_EQ(a.marker, b.marker) << what;
}

/// The widget position (logical pixels) where `world` is drawn.
QPoint pixelOf(VTKWidget* view, const Eigen::Vector3d& world)
{
  vtkRenderer* renderer = view->getRenderer();
  renderer->SetWorldPoint(world.x(), world.y(), world.z(), 1.0);
  renderer->WorldToDisplay();
  const double* d = renderer->GetDisplayPoint();
  const int height = renderer->GetSize()[1];
  return QPoint(static_cast<int>(std::lround(d[0])),
                static_cast<int>(std::lround(height - 1 - d[1])));
}

QRect around(const QPoint& p, int half = 3)
{
  return QRect(p.x() - half, p.y() - half, 2 * half + 1, 2 * half + 1);
}

/// A clock the test moves by hand, in nanoseconds.
struct HandClock
{
  std::shared_ptr<qint64> now = std::make_shared<qint64>(0);
  ToolMotion::Clock clock() const
  {
    auto shared = now;
    return [shared] { return *shared; };
  }
  void at(double seconds) { *now = static_cast<qint64>(std::llround(seconds * 1e9)); }
};

} // namespace

// Each move sets the marker to the pose and the trail to poses [0, index]; neither the trail's
// points, its id buffer, the marker's shape nor the path's data are made anew by a move.
TEST(ToolPath, MarkerTakesThePoseAndTrailCoversThePosesRun)
{
  Host host;
  const Scenovis::PoseList poses = arcPoses(300);
  ASSERT_TRUE(host.viewer->setToolPath(poses));
  const int id = host.viewer->lastItem();
  ASSERT_NE(id, 0);
  ToolMotion* tool = toolOf(host);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->item(), id);
  EXPECT_EQ(host.viewer->toolPosition(), 0);
  expectMarkerAt(host, poses[0]);
  EXPECT_EQ(trailIds(host), std::vector<vtkIdType>{0});

  auto* trail = vtkPolyData::SafeDownCast(tool->trail()->GetMapper()->GetInput());
  vtkPoints* trailPoints = trail->GetPoints();
  const void* idBuffer = trail->GetLines()->GetConnectivityArray()->GetVoidPointer(0);
  vtkDataObject* markerShape = tool->marker()->GetMapper()->GetInput();
  vtkDataSet* pathData = host.view()->scene().find(id)->data;
  // The trail is drawn through the path's own points, the poses' positions.
  EXPECT_EQ(trailPoints, vtkPointSet::SafeDownCast(pathData)->GetPoints());

  for (int index : {1, 2, 150, 299, 0, 42})
  {
    SCOPED_TRACE(index);
    ASSERT_TRUE(host.viewer->setToolPosition(index));
    EXPECT_EQ(host.viewer->toolPosition(), index);
    expectMarkerAt(host, poses[index]);
    std::vector<vtkIdType> expected(index + 1);
    std::iota(expected.begin(), expected.end(), vtkIdType(0));
    EXPECT_EQ(trailIds(host), expected);
    EXPECT_EQ(tool->trailPoints(), index + 1);
    // The last trail point is the tool's position.
    double xyz[3];
    trailPoints->GetPoint(expected.back(), xyz);
    EXPECT_EQ(Eigen::Vector3d(xyz[0], xyz[1], xyz[2]), poses[index].translation());

    EXPECT_EQ(trail->GetPoints(), trailPoints);
    EXPECT_EQ(trail->GetLines()->GetConnectivityArray()->GetVoidPointer(0), idBuffer);
    EXPECT_EQ(tool->marker()->GetMapper()->GetInput(), markerShape);
    EXPECT_EQ(host.view()->scene().find(id)->data.GetPointer(), pathData);
  }
  // What the host sees of the actor: its matrix composed with the pose, after a render.
  grab(host.view());
  vtkMatrix4x4* shown = tool->marker()->GetMatrix();
  for (int r = 0; r < 3; ++r)
  {
    EXPECT_NEAR(shown->GetElement(r, 3), poses[42].translation()[r], 1e-9);
  }
}

// The signal comes once for each change of the index, whatever made it, and never for a call
// that leaves the index as it is.
TEST(ToolPath, SignalsOncePerChange)
{
  Host host;
  QSignalSpy moved(host.viewer, &Scenovis::toolPositionChanged);
  const Scenovis::PoseList poses = arcPoses(50);
  ASSERT_TRUE(host.viewer->setToolPath(poses));
  ASSERT_EQ(moved.count(), 1);
  EXPECT_EQ(moved.takeFirst().at(0).toInt(), 0);

  struct Step
  {
    int index;
    bool accepted;
    int reported;
  };
  const Step steps[] = {{7, true, 1},   {7, true, 0},  {8, true, 1}, {50, false, 0},
                        {-1, false, 0}, {49, true, 1}, {0, true, 1}, {0, true, 0}};
  for (const Step& step : steps)
  {
    SCOPED_TRACE(step.index);
    EXPECT_EQ(host.viewer->setToolPosition(step.index), step.accepted);
    ASSERT_EQ(moved.count(), step.reported);
    if (step.reported)
    {
      EXPECT_EQ(moved.takeFirst().at(0).toInt(), step.index);
    }
  }
  // A new path starts at its first pose, and says so even when the old one stood there.
  ASSERT_TRUE(host.viewer->setToolPath(poses));
  EXPECT_EQ(moved.count(), 1);
}

// Refused calls leave the path, the tool's pose, the trail, the playback and the items alone.
TEST(ToolPath, RefusesBadInputsAndChangesNothing)
{
  Host host;
  const Scenovis::PoseList poses = arcPoses(40);
  ASSERT_TRUE(host.viewer->setToolPath(poses));
  ASSERT_TRUE(host.viewer->setToolPosition(12));
  QSignalSpy moved(host.viewer, &Scenovis::toolPositionChanged);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Scenovis::PoseList nanTranslation = poses, infRotation = poses;
  nanTranslation[3].translation().y() = nan;
  infRotation[39].matrix()(1, 0) = -inf;
  const std::vector<float> quad = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};

  const std::vector<std::pair<std::string, std::function<bool(Scenovis&)>>> refused = {
      {"position -1", [](Scenovis& v) { return v.setToolPosition(-1); }},
      {"position past the end", [](Scenovis& v) { return v.setToolPosition(40); }},
      {"empty path", [](Scenovis& v) { return v.setToolPath({}); }},
      {"NaN translation", [&](Scenovis& v) { return v.setToolPath(nanTranslation); }},
      {"infinite rotation", [&](Scenovis& v) { return v.setToolPath(infRotation); }},
      {"play 0 s", [](Scenovis& v) { return v.playToolPath(0.0); }},
      {"play -1 s", [](Scenovis& v) { return v.playToolPath(-1.0); }},
      {"play NaN s", [&](Scenovis& v) { return v.playToolPath(nan); }},
      {"play infinite s", [&](Scenovis& v) { return v.playToolPath(inf); }},
      {"mesh without faces", [&](Scenovis& v) { return v.setToolMesh(quad, {}); }},
      {"mesh without vertices",
       [](Scenovis& v) {
         return v.setToolMesh({}, {0, 1, 2});
       }},
      {"ragged vertices",
       [&](Scenovis& v)
       {
         std::vector<float> ragged = quad;
         ragged.pop_back();
         return v.setToolMesh(ragged, {0, 1, 2});
       }},
      {"ragged faces",
       [&](Scenovis& v) {
         return v.setToolMesh(quad, {0, 1, 2, 3});
       }},
      {"index past the vertices",
       [&](Scenovis& v) {
         return v.setToolMesh(quad, {0, 1, 4});
       }},
      {"negative index",
       [&](Scenovis& v) {
         return v.setToolMesh(quad, {0, -1, 2});
       }},
      {"NaN vertex",
       [&](Scenovis& v)
       {
         std::vector<float> bad = quad;
         bad[4] = std::numeric_limits<float>::quiet_NaN();
         return v.setToolMesh(bad, {0, 1, 2});
       }},
  };
  vtkDataObject* shape = toolOf(host)->marker()->GetMapper()->GetInput();
  for (const auto& [what, call] : refused)
  {
    const ToolState before = stateOf(host);
    EXPECT_FALSE(call(*host.viewer)) << what;
    expectSameState(before, stateOf(host), what);
    EXPECT_EQ(toolOf(host)->marker()->GetMapper()->GetInput(), shape) << what;
  }
  EXPECT_EQ(moved.count(), 0);
  // A refused path during a playback leaves the playback running.
  ASSERT_TRUE(host.viewer->playToolPath(100.0));
  EXPECT_FALSE(host.viewer->setToolPath(nanTranslation));
  EXPECT_TRUE(host.viewer->toolPathPlaying());
  host.viewer->pauseToolPath();

  // Without a path, and on a viewer without a widget, every call is refused.
  Host empty;
  EXPECT_EQ(empty.viewer->toolPosition(), -1);
  EXPECT_FALSE(empty.viewer->setToolPosition(0));
  EXPECT_FALSE(empty.viewer->playToolPath(1.0));
  EXPECT_FALSE(empty.viewer->toolPathPlaying());
  Scenovis headless(nullptr);
  EXPECT_FALSE(headless.setToolPath(poses));
  EXPECT_FALSE(headless.setToolPosition(0));
  EXPECT_FALSE(headless.playToolPath(1.0));
  EXPECT_FALSE(headless.setToolMesh(quad, {0, 1, 2}));
  EXPECT_EQ(headless.toolPosition(), -1);
}

// The playback's index is the time elapsed times the pace, whatever the ticks: a long path skips
// poses, a late tick catches up, the last pose ends the playback on time; pause holds the tool
// while time goes on, and play goes on from there; a move during a playback sets its start.
TEST(ToolPath, PlaybackIndexFollowsTheClockAndSkipsPoses)
{
  Host host;
  const int count = 100000;
  ASSERT_TRUE(host.viewer->setToolPath(arcPoses(count, 1e-4)));
  HandClock hand;
  ToolMotion* tool = toolOf(host);
  tool->setClock(hand.clock());
  QSignalSpy moved(host.viewer, &Scenovis::toolPositionChanged);

  hand.at(1.0);
  ASSERT_TRUE(host.viewer->playToolPath(10.0));
  EXPECT_TRUE(host.viewer->toolPathPlaying());
  EXPECT_TRUE(tool->timerActive());
  const double pace = (count - 1) / 10.0; // poses a second

  struct Tick
  {
    double at; // seconds on the clock
    int index;
  };
  // 1 s on the clock is the start; a tick 2.5 s late moves as far as the time says.
  const Tick ticks[] = {{1.0, 0},
                        {1.016, int(0.016 * pace)},
                        {1.5, int(0.5 * pace)},
                        {4.0, int(3.0 * pace)},
                        {4.0, int(3.0 * pace)}};
  int reported = 0, previous = 0;
  for (const Tick& tick : ticks)
  {
    SCOPED_TRACE(tick.at);
    hand.at(tick.at);
    tool->tick();
    EXPECT_EQ(host.viewer->toolPosition(), tick.index);
    reported += tick.index != previous;
    previous = tick.index;
    EXPECT_EQ(moved.count(), reported);
  }
  EXPECT_GT(int(0.016 * pace), 100) << "a frame skips poses";

  // Paused, the tool stays while the clock runs on, and the timer is stopped.
  host.viewer->pauseToolPath();
  EXPECT_FALSE(host.viewer->toolPathPlaying());
  EXPECT_FALSE(tool->timerActive());
  hand.at(6.0);
  tool->tick();
  processEvents(60);
  EXPECT_EQ(host.viewer->toolPosition(), int(3.0 * pace));
  EXPECT_EQ(moved.count(), reported);

  // Played again, it goes on from where it stopped at the same pace.
  const int from = host.viewer->toolPosition();
  ASSERT_TRUE(host.viewer->playToolPath(10.0));
  hand.at(7.0);
  tool->tick();
  EXPECT_EQ(host.viewer->toolPosition(), from + int(pace));

  // A move during the playback is where it goes on from.
  ASSERT_TRUE(host.viewer->setToolPosition(10));
  EXPECT_TRUE(host.viewer->toolPathPlaying());
  hand.at(7.5);
  tool->tick();
  EXPECT_EQ(host.viewer->toolPosition(), 10 + int(0.5 * pace));

  // The end: the last pose, once, and the playback over.
  hand.at(30.0);
  tool->tick();
  EXPECT_EQ(host.viewer->toolPosition(), count - 1);
  EXPECT_FALSE(host.viewer->toolPathPlaying());
  EXPECT_FALSE(tool->timerActive());
  const int atEnd = moved.count();
  hand.at(31.0);
  tool->tick();
  EXPECT_EQ(moved.count(), atEnd);

  // From the last pose, play starts at the first.
  ASSERT_TRUE(host.viewer->playToolPath(10.0));
  EXPECT_EQ(host.viewer->toolPosition(), 0);
  host.viewer->pauseToolPath();
}

// On the real clock and timer: every index the signal reports lies where the time elapsed since
// play puts it (never ahead of it, and behind by a little: generous, for loaded and instrumented
// runs), the path ends on its last pose, and far fewer signals come than poses pass.
TEST(ToolPath, PlaybackOnTheRealTimerSkipsPosesToKeepTime)
{
  Host host;
  const int count = 100000;
  const double seconds = 0.5;
  ASSERT_TRUE(host.viewer->setToolPath(arcPoses(count, 1e-4)));
  grab(host.view());
  const double pace = (count - 1) / seconds;

  std::vector<std::pair<int, double>> reports; // index, seconds since play
  QElapsedTimer elapsed;
  QObject::connect(host.viewer, &Scenovis::toolPositionChanged,
                   [&](int index) { reports.emplace_back(index, elapsed.nsecsElapsed() * 1e-9); });
  elapsed.start();
  ASSERT_TRUE(host.viewer->playToolPath(seconds));
  QElapsedTimer limit;
  limit.start();
  while (host.viewer->toolPathPlaying() && limit.elapsed() < 20000)
  {
    processEvents(10);
  }
  ASSERT_FALSE(host.viewer->toolPathPlaying());
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().first, count - 1);
  EXPECT_LT(reports.size(), std::size_t(count / 100)) << "poses are skipped, not each signalled";
  EXPECT_GE(reports.size(), std::size_t(2));
  for (const auto& [index, at] : reports)
  {
    if (index == count - 1)
    {
      continue; // the last pose may be reached by a tick after the duration
    }
    SCOPED_TRACE(index);
    EXPECT_LE(index, at * pace + 1.0) << "ahead of the time at " << at << " s";
    EXPECT_GE(index, (at - 0.1) * pace) << "behind the time at " << at << " s";
  }
  EXPECT_GE(reports.back().second, seconds) << "ended before its time";
}

// The tool goes with its item: remove(), clearVtkView() and a new path take it away (and stop a
// playback); setVisible() hides the trail and marker with the path; a mesh load leaves it.
TEST(ToolPath, GoesWithItsItem)
{
  Host host;
  const Scenovis::PoseList poses = arcPoses(60);
  vtkRenderer* renderer = host.view()->getRenderer();
  const auto inRenderer = [renderer](vtkActor* actor)
  { return renderer->GetActors()->IsItemPresent(actor) != 0; };

  ASSERT_TRUE(host.viewer->setToolPath(poses));
  ToolMotion* tool = toolOf(host);
  int id = host.viewer->lastItem();
  ASSERT_TRUE(host.viewer->setVisible(id, false));
  grab(host.view());
  EXPECT_FALSE(tool->marker()->GetVisibility());
  EXPECT_FALSE(tool->trail()->GetVisibility());
  ASSERT_TRUE(host.viewer->setVisible(id, true));
  grab(host.view());
  EXPECT_TRUE(tool->marker()->GetVisibility());
  EXPECT_TRUE(tool->trail()->GetVisibility());

  const std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  ASSERT_TRUE(host.viewer->setVtkMesh({v}, {{0, 1, 2}}, 1.0f, false));
  EXPECT_EQ(host.viewer->toolPosition(), 0) << "a load keeps the tool";

  // A second path replaces the first, also its colouring by value and scalar bar: one
  // tool-path item.
  std::vector<float> feed(poses.size());
  std::iota(feed.begin(), feed.end(), 0.0f);
  ASSERT_TRUE(host.viewer->setValues(id, feed, QStringLiteral("feed")));
  const vtkSmartPointer<vtkScalarBarActor> bar = host.view()->scene().find(id)->bar;
  ASSERT_TRUE(bar);
  EXPECT_TRUE(renderer->GetViewProps()->IsItemPresent(bar));
  // A second bar, stacked below the path's, takes the whole height when the path's goes.
  host.viewer->renderPolyline({{0, 0, 0}, {1, 0, 0}}, {0.0f, 1.0f}, QStringLiteral("other"));
  const vtkSmartPointer<vtkScalarBarActor> other =
      host.view()->scene().find(host.viewer->lastItem())->bar;
  ASSERT_TRUE(other);
  const double stackedHeight = other->GetHeight();
  ASSERT_TRUE(host.viewer->setToolPath(poses));
  EXPECT_EQ(host.view()->scene().find(id), nullptr);
  EXPECT_FALSE(renderer->GetViewProps()->IsItemPresent(bar));
  EXPECT_GT(other->GetHeight(), 1.5 * stackedHeight);
  id = host.viewer->lastItem();
  int toolPaths = 0;
  for (const Item& item : host.viewer->items())
  {
    toolPaths += item.kind == ItemKind::ToolPath;
  }
  EXPECT_EQ(toolPaths, 1);

  const std::vector<std::pair<std::string, std::function<void()>>> takers = {
      {"remove", [&] { ASSERT_TRUE(host.viewer->remove(host.viewer->lastItem())); }},
      {"clearVtkView", [&] { host.viewer->clearVtkView(); }},
  };
  for (const auto& [what, take] : takers)
  {
    SCOPED_TRACE(what);
    ASSERT_TRUE(host.viewer->setToolPath(poses));
    ASSERT_TRUE(host.viewer->playToolPath(100.0));
    grab(host.view());
    EXPECT_TRUE(inRenderer(tool->marker()));
    EXPECT_TRUE(inRenderer(tool->trail()));
    take();
    EXPECT_EQ(host.viewer->toolPosition(), -1);
    EXPECT_FALSE(host.viewer->toolPathPlaying());
    EXPECT_FALSE(tool->timerActive());
    EXPECT_FALSE(host.viewer->setToolPosition(0));
    grab(host.view());
    EXPECT_FALSE(inRenderer(tool->marker()));
    EXPECT_FALSE(inRenderer(tool->trail()));
  }
}

// On the screen, seen from above: the triad's red X arrow lies where the pose puts it and turns
// with it, and moves with the tool; the trail is lime over the poses run and the path cyan ahead;
// a click on the path picks its pose.
TEST(ToolPath, MarkerAndTrailAreDrawnWhereThePosesAre)
{
  Host host;
  const Scenovis::PoseList poses = arcPoses(158); // a half circle, 0 to about pi
  host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
  ASSERT_TRUE(host.viewer->setToolPath(poses));
  host.viewer->resetCamera();
  const QColor red(255, 0, 0), lime(153, 230, 0), cyan(0, 219, 219);

  // The middle of a pose's X arrow (10 long), and the middle of a path segment.
  const auto arrowMiddle = [&](int i)
  { return Eigen::Vector3d(poses[i] * Eigen::Vector3d(5.0, 0.0, 0.0)); };
  const auto onPath = [&](int i) { return Eigen::Vector3d(poses[i].translation()); };

  const int a = 20, b = 130;
  ASSERT_TRUE(host.viewer->setToolPosition(a));
  QImage image = grab(host.view());
  EXPECT_TRUE(containsColour(image, red, 40, around(pixelOf(host.view(), arrowMiddle(a)))));
  EXPECT_FALSE(containsColour(image, red, 40, around(pixelOf(host.view(), arrowMiddle(b)))));
  EXPECT_TRUE(containsColour(image, lime, 30, around(pixelOf(host.view(), onPath(a / 2)))));
  EXPECT_TRUE(containsColour(image, cyan, 30, around(pixelOf(host.view(), onPath(100)))));
  EXPECT_FALSE(containsColour(image, lime, 30, around(pixelOf(host.view(), onPath(100)))));

  // A click on the path picks its pose.
  const Pick pick = host.viewer->pickAt(pixelOf(host.view(), onPath(100)));
  EXPECT_EQ(pick.item, host.viewer->lastItem());
  EXPECT_EQ(pick.kind, ItemKind::ToolPath);
  EXPECT_EQ(pick.elementKind, PickElement::PoseIndex);
  EXPECT_NEAR(double(pick.element), 100.0, 2.0);

  ASSERT_TRUE(host.viewer->setToolPosition(b));
  image = grab(host.view());
  EXPECT_TRUE(containsColour(image, red, 40, around(pixelOf(host.view(), arrowMiddle(b)))));
  EXPECT_FALSE(containsColour(image, red, 40, around(pixelOf(host.view(), arrowMiddle(a)))));
  EXPECT_TRUE(containsColour(image, lime, 30, around(pixelOf(host.view(), onPath(100)))));
}

// A host's mesh replaces the triad, in tool coordinates, for this path and the next; clearing
// it brings the triad back.
TEST(ToolPath, MeshMarkerIsDrawnInToolCoordinates)
{
  Host host;
  const Scenovis::PoseList poses = arcPoses(158);
  host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
  ASSERT_TRUE(host.viewer->setToolPath(poses));
  host.viewer->resetCamera();
  // A square 6 across, 12 along the tool's +Y (towards the arc's centre), facing up.
  const std::vector<float> square = {-3, 9, 1, 3, 9, 1, 3, 15, 1, -3, 15, 1};
  const std::vector<int> faces = {0, 1, 2, 0, 2, 3};
  ASSERT_TRUE(host.viewer->setToolMesh(square, faces));
  ASSERT_TRUE(host.viewer->setToolPosition(100));
  ToolMotion* tool = toolOf(host);
  EXPECT_EQ(tool->marker()->GetMapper()->GetInput()->GetNumberOfPoints(), 4);

  const auto steel = [](const QColor& c) { return c.blue() > c.red() + 12 && c.red() > 60; };
  const auto steelIn = [&](const QImage& image, const QRect& region)
  {
    int found = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
    {
      for (int x = region.left(); x <= region.right(); ++x)
      {
        found += image.rect().contains(x, y) && steel(image.pixelColor(x, y));
      }
    }
    return found;
  };
  const auto meshCentre = [&](int i)
  { return pixelOf(host.view(), Eigen::Vector3d(poses[i] * Eigen::Vector3d(0, 12, 1))); };
  QImage image = grab(host.view());
  EXPECT_GT(steelIn(image, around(meshCentre(100))), 10);
  EXPECT_EQ(steelIn(image, around(meshCentre(30))), 0);

  // The next path keeps the mesh; clearing it brings the triad back.
  ASSERT_TRUE(host.viewer->setToolPath(poses));
  ASSERT_TRUE(host.viewer->setToolPosition(30));
  image = grab(host.view());
  EXPECT_GT(steelIn(image, around(meshCentre(30))), 10);
  host.viewer->clearToolMesh();
  EXPECT_EQ(tool->marker()->GetMapper()->GetInput()->GetNumberOfPoints(), 12); // 3 arrows
  image = grab(host.view());
  EXPECT_EQ(steelIn(image, around(meshCentre(30))), 0);
}
