// Handles on what the viewer draws: the id every drawing call gives, what each handle changes on
// the screen, what an id the view does not know does, and the memory that remove() gives back.
#include "RenderHelpers.h"
#include "SceneItems.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QColor>
#include <gtest/gtest.h>
#include <vtkActor.h>
#include <vtkMapper.h>
#include <vtkPolyData.h>
#include <vtkPropCollection.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkWeakPointer.h>

#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <string>

using namespace scenovis;
using namespace testsupport;

namespace
{

/// A row-major [R | t] pose with identity rotation.
struct Pose
{
  // The tests hand out m.data() as a raw double*, so a Pose has to stay alive at least until the
  // call that reads it returns.
  std::array<double, 12> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  Pose(double x, double y, double z)
  {
    // Row by row, the translation ends the rows of the 3 x 4 matrix, at indices 3, 7 and 11. The
    // other nine numbers keep the identity rotation.
    m[3] = x;
    m[7] = y;
    m[11] = z;
  }
};

// Three unrotated poses at (0, 0, 0), (4, 0, 0) and (4, 4, 1). Their box, x 0 to 4, y 0 to 4 and z
// 0 to 1, is what the PoseSequence cases expect, so moving a pose here means changing those boxes.
Scenovis::PoseList poseList()
{
  // The fill value matters: a default-made Eigen isometry leaves rotation and translation
  // uninitialised, and the lines below set two translations only.
  Scenovis::PoseList poses(3, Eigen::Isometry3d::Identity());
  poses[1].translation() = Eigen::Vector3d(4, 0, 0);
  poses[2].translation() = Eigen::Vector3d(4, 4, 1);
  return poses;
}

// Two points, the origin and (3, 0, 2). The expected box, x 0 to 3, y flat at 0 and z 0 to 2,
// counts on the fields not set here being 0.
tova_path_planning::TrajectoryInfo trajectory()
{
  tova_path_planning::TrajectoryInfo t;
  t.pathPoints.resize(2);
  t.pathPoints[1].x = 3;
  t.pathPoints[1].z = 2;
  return t;
}

// Nine floats, three to a vertex: (0, 0, 0), (6, 0, 0) and (0, 6, 0). Flat in z, so its box is 0
// to 6, 0 to 6, 0 to 0.
const std::vector<float> triangle = {0, 0, 0, 6, 0, 0, 0, 6, 0};

/// How far a triad's arrow heads reach sideways of the shafts: 0.3 of the length at 45 degrees.
double headReach(double length)
{
  // The square root of 0.5 is the sine of 45 degrees. A length of 10 gives about 2.121, a length
  // of 0.5 about 0.106.
  return 0.3 * length * std::sqrt(0.5);
}

/// An unlit copy of the item's look would hide the shading; counting a hue is enough here.
bool magenta(const QColor& c)
{
  // Qt::magenta is (255, 0, 255), and the wide margins still count pixels that shading or blending
  // has darkened. The orange of the points fails on blue, the cyan of an unstyled line on red.
  return c.red() > 150 && c.blue() > 150 && c.green() < 80;
}

// Searches the list for the id and asserts nothing itself, so the caller has to wrap the result in
// an expectation.
bool expectKnown(const std::vector<Item>& items, int id)
{
  for (const Item& item : items)
  {
    if (item.id == id)
    {
      return true;
    }
  }
  return false;
}

} // namespace

// All cases draw into one view without clearing it, so an id handed out twice by different calls
// shows up in the shared set, and the newest item must be found behind those already listed.
TEST(ItemHandles, EveryDrawingCallGivesOneItemOfItsKind)
{
  Pose a(0, 0, 0), b(5, 0, 0);
  // These point into a and b, and the spray path and axis cases capture this vector by reference;
  // all three must therefore outlive the loop that runs the cases.
  std::vector<double*> poses = {a.m.data(), b.m.data()};
  struct Case
  {
    const char* name;
    std::function<void(Scenovis&)> draw;
    ItemKind kind;
    // Lower and upper limit alternate, so axis i is found at 2 * i and 2 * i + 1.
    std::array<double, 6> box; // xmin, xmax, ymin, ymax, zmin, zmax
  };
  // With the default triad length of 10 this is about 2.12. Triads at x = 0 and x = 5 then span x
  // from -2.12 to 5 + 10 = 15, y from -2.12 to 10 and z from 0 to 10.
  const double h = headReach(10.0);
  const std::vector<Case> cases = {
      {"openVtkFile is covered by setVtkMesh's record",
       [](Scenovis& v) {
         // The last argument stays false because true multiplies the coordinates by 1000, and the
         // box would no longer end at 6.
         v.setVtkMesh({triangle}, {{0, 1, 2}}, 1.0f, false);
       },
       ItemKind::Mesh,
       {0, 6, 0, 6, 0, 0}},
      {"renderPolyline",
       [](Scenovis& v) {
         v.renderPolyline({{1, 2, 3}, {4, 2, 3}}, true);
       },
       ItemKind::Polyline,
       {1, 4, 2, 2, 3, 3}},
      {"renderPolyline with values",
       [](Scenovis& v) {
         // Two values for two points: the counts have to agree, or the call draws nothing, as the
         // list of calls without an id shows further down.
         v.renderPolyline({{1, 2, 3}, {4, 2, 3}}, {1.0f, 2.0f}, "feed");
       },
       ItemKind::Polyline,
       {1, 4, 2, 2, 3, 3}},
      {"renderSprayPath",
       [&](Scenovis& v) { v.renderSprayPath(poses); },
       ItemKind::SprayPath,
       {-h, 15, -h, 10, 0, 10}},
      {"renderGrindingSurfacing",
       [](Scenovis& v) { v.renderGrindingSurfacing(poseList()); },
       ItemKind::PoseSequence,
       {0, 4, 0, 4, 0, 1}},
      {"renderSprayPainting with values",
       [](Scenovis& v) {
         v.renderSprayPainting(poseList(), {1, 2, 3}, "pressure");
       },
       ItemKind::PoseSequence,
       {0, 4, 0, 4, 0, 1}},
      {"renderTireMachining",
       [](Scenovis& v) { v.renderTireMachining(poseList()); },
       ItemKind::PoseSequence,
       {0, 4, 0, 4, 0, 1}},
      {"renderContourTrajectory",
       [](Scenovis& v) { v.renderContourTrajectory(trajectory()); },
       ItemKind::Trajectory,
       {0, 3, 0, 0, 0, 2}},
      {"renderZigzagTrajectory",
       [](Scenovis& v) { v.renderZigzagTrajectory(trajectory()); },
       ItemKind::Trajectory,
       {0, 3, 0, 0, 0, 2}},
      {"addAxis", [&](Scenovis& v) { v.addAxis(poses); }, ItemKind::Axes, {-h, 15, -h, 10, 0, 10}},
      {"renderPointCloud",
       [](Scenovis& v) {
         v.renderPointCloud({{0, 0, 0}, {2, 1, 0}});
       },
       ItemKind::PointCloud,
       {0, 2, 0, 1, 0, 0}},
      {"renderPointCloud with a range",
       [](Scenovis& v) {
         // The range of -1 to 1 is wider than the values 0 and 1 and must not show in the box,
         // which is that of the points alone.
         v.renderPointCloud({{0, 0, 0}, {2, 1, 0}}, {0, 1}, "d", -1, 1);
       },
       ItemKind::PointCloud,
       {0, 2, 0, 1, 0, 0}},
  };
  Host host;
  std::set<int> ids;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    c.draw(*host.viewer);
    const int id = host.viewer->lastItem();
    // 0 stands for "nothing drawn", so going on with it would only test the handling of unknown
    // ids.
    ASSERT_GT(id, 0);
    EXPECT_TRUE(ids.insert(id).second) << "ids are never given twice";
    const std::vector<Item> items = host.viewer->items();
    ASSERT_FALSE(items.empty());
    // The checks below read items().back(), which is the right item only as long as new items are
    // appended at the end.
    EXPECT_EQ(items.back().id, id);
    EXPECT_EQ(items.back().kind, c.kind);
    EXPECT_FALSE(items.back().name.isEmpty());
    EXPECT_TRUE(items.back().visible);
    const Bounds box = host.viewer->bounds(id);
    ASSERT_TRUE(box.valid);
    for (int i = 0; i < 3; ++i)
    {
      // For y, i is 1 and the limits are box[2] and box[3]. Limits such as -h are irrational and
      // cannot be stored exactly, hence a tolerance.
      EXPECT_NEAR(box.min[i], c.box[2 * i], 1e-5) << "axis " << i;
      EXPECT_NEAR(box.max[i], c.box[2 * i + 1], 1e-5) << "axis " << i;
    }
  }

  // Calls that draw nothing leave no id behind.
  const std::vector<std::pair<const char*, std::function<void(Scenovis&)>>> nothing = {
      {"empty polyline", [](Scenovis& v) { v.renderPolyline({}, true); }},
      {"values of the wrong count",
       [](Scenovis& v) {
         v.renderPolyline({{0, 0, 0}}, {1, 2}, "t");
       }},
      {"empty pose list", [](Scenovis& v) { v.renderGrindingSurfacing({}); }},
      {"null first pose", [](Scenovis& v) { v.addAxis({nullptr}); }},
      {"empty cloud", [](Scenovis& v) { v.renderPointCloud({}); }},
      {"failed load", [](Scenovis& v) { v.openVtkFile(tempPath("missing.off")); }},
      {"refused mesh", [](Scenovis& v) { v.setVtkMesh({triangle}, {}, 1.0f, false); }},
      {"clearVtkView", [](Scenovis& v) { v.clearVtkView(); }},
  };
  for (const auto& [name, draw] : nothing)
  {
    SCOPED_TRACE(name);
    // A drawing that succeeds comes first, so that the 0 expected afterwards is the doing of the
    // call under test and not left over from the call before.
    host.viewer->renderPolyline({{0, 0, 0}, {1, 0, 0}}, false);
    ASSERT_NE(host.viewer->lastItem(), 0);
    const std::size_t before = host.viewer->items().size();
    draw(*host.viewer);
    EXPECT_EQ(host.viewer->lastItem(), 0);
    // Clearing takes the polylines out of the list, so the count cannot stay the same for this
    // case. The std::string makes this a comparison of text; two const char* would compare
    // addresses.
    if (std::string(name) != "clearVtkView")
    {
      EXPECT_EQ(host.viewer->items().size(), before);
    }
  }
}

TEST(ItemHandles, SetVtkMeshGivesOnePartOneItemWithConsecutiveIds)
{
  Host host;
  // The third part has vertices but no triangles and is still expected to get an item, so that ids
  // can be matched to parts by counting back from lastItem().
  ASSERT_TRUE(host.viewer->setVtkMesh({triangle, triangle, triangle}, {{0, 1, 2}, {0, 1, 2}, {}},
                                      1.0f, false));
  const std::vector<Item> items = host.viewer->items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].id, host.viewer->lastItem());
  EXPECT_EQ(items[1].id, items[2].id - 1);
  EXPECT_EQ(items[0].id, items[2].id - 2);
}

// An id of another view, one removed, 0 or never given: every handle says false and changes
// nothing, neither here nor in the view that owns the id.
TEST(ItemHandles, IdsTheViewDoesNotKnowDoNothingAndReturnFalse)
{
  Host mine;
  Host theirs;
  theirs.viewer->renderPolyline({{0, 0, 0}, {5, 0, 0}}, false);
  const int theirsId = theirs.viewer->lastItem();
  mine.viewer->renderPolyline({{0, 0, 0}, {1, 1, 0}}, false);
  const int removed = mine.viewer->lastItem();
  // Removed before the next drawing, so this id was once valid in this very view, and the view
  // still holds another item that a wrong lookup could hit.
  ASSERT_TRUE(mine.viewer->remove(removed));
  mine.viewer->renderPointCloud({{0, 0, 0}}, {1.0f}, "v");
  const int mineId = mine.viewer->lastItem();

  // Asked below with mineId, an id that is valid in a different viewer, so the refusal has to come
  // from the missing widget.
  Scenovis noWidget(nullptr);
  // One signature for all handles lets the loops below try each of them on each unknown id.
  // bounds() has no bool result, so its valid flag stands in. The arguments are picked to leave a
  // trace if they were applied: hidden, magenta, renamed to "x".
  const std::vector<std::pair<const char*, std::function<bool(Scenovis&, int)>>> handles = {
      {"setVisible", [](Scenovis& v, int id) { return v.setVisible(id, false); }},
      {"setColor", [](Scenovis& v, int id) { return v.setColor(id, Qt::magenta); }},
      {"setOpacity", [](Scenovis& v, int id) { return v.setOpacity(id, 0.2); }},
      {"setPointSize", [](Scenovis& v, int id) { return v.setPointSize(id, 20.0f); }},
      {"setLineWidth", [](Scenovis& v, int id) { return v.setLineWidth(id, 20.0f); }},
      {"setName", [](Scenovis& v, int id) { return v.setName(id, "x"); }},
      {"setValues",
       [](Scenovis& v, int id) {
         return v.setValues(id, {1, 2}, "t");
       }},
      {"setValues with range",
       [](Scenovis& v, int id) {
         return v.setValues(id, {1, 2}, "t", 0, 1);
       }},
      {"setColourMap",
       [](Scenovis& v, int id) { return v.setColourMap(id, ColourMap::toleranceBands(0, 1)); }},
      {"bounds", [](Scenovis& v, int id) { return v.bounds(id).valid; }},
      {"remove", [](Scenovis& v, int id) { return v.remove(id); }},
  };
  // 1 << 30 is 1073741824, far above the few ids given out in this test.
  const struct
  {
    const char* name;
    Scenovis* viewer;
    int id;
  } unknown[] = {{"another view's id", mine.viewer, theirsId},
                 {"a removed id", mine.viewer, removed},
                 {"0", mine.viewer, 0},
                 {"never given", mine.viewer, 1 << 30},
                 {"a viewer without widget", &noWidget, mineId}};
  for (const auto& u : unknown)
  {
    SCOPED_TRACE(u.name);
    for (const auto& [name, call] : handles)
    {
      SCOPED_TRACE(name);
      EXPECT_FALSE(call(*u.viewer, u.id));
    }
  }
  // Both views as they were.
  ASSERT_EQ(theirs.viewer->items().size(), 1u);
  // Hiding, renaming, recolouring and removing were all tried with this view's id on the other
  // viewer. Visibility, name, item count and the magenta pixel count below would give away a call
  // that got through.
  EXPECT_TRUE(theirs.viewer->items()[0].visible);
  EXPECT_EQ(theirs.viewer->items()[0].name, "polyline");
  ASSERT_EQ(mine.viewer->items().size(), 1u);
  EXPECT_EQ(mine.viewer->items()[0].id, mineId);
  EXPECT_TRUE(mine.viewer->items()[0].visible);
  EXPECT_EQ(countPixels(grab(theirs.view()), magenta), 0);
}

// Colour, width, size, opacity and visibility are judged by counting pixels in grabbed frames,
// with the counts of the unstyled frame as the yardstick. The steps build on one another: the line
// stays magenta and 9 wide from the first change to the end.
TEST(ItemHandles, HandlesChangeWhatTheScreenShows)
{
  Host host;
  // Looks straight down on the plane z = 0, in which both items lie, so nothing is foreshortened
  // and pixel counts follow widths and sizes.
  host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
  host.viewer->renderPolyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, false);
  const int line = host.viewer->lastItem();
  std::vector<QVector3D> dots;
  for (int i = 0; i < 25; ++i)
  {
    // A grid of 5 by 5 points, 2 apart, from 0.5 to 8.5. The offset keeps the dots off the line
    // along y = 0 and x = 10, and ending at 8.5 instead of 10 lets bounds() tell which item it
    // covers.
    dots.emplace_back(float(i % 5) * 2 + 0.5f, float(i / 5) * 2 + 0.5f, 0.0f);
  }
  host.viewer->renderPointCloud(dots);
  const int cloud = host.viewer->lastItem();
  // Fitted once, when both items are there. The pixel ratios below compare frames and hold only
  // while the camera stays put.
  host.viewer->resetCamera();
  const QColor orange(255, 140, 0);
  // Green is tested against red, not against a fixed number, so dimmed orange still counts: 140 /
  // 255 is 0.55, well between 0.35 and 0.7.
  const auto isOrange = [](const QColor& c)
  {
    return c.red() > 120 && c.blue() < 40 && c.green() > 0.35 * c.red() &&
           c.green() < 0.7 * c.red();
  };
  const auto isCyan = [](const QColor& c)
  { return c.red() < 90 && c.green() > 150 && c.blue() > 150; };

  const QImage plain = grab(host.view());
  const int cyanPixels = countPixels(plain, isCyan);
  const int orangePixels = countPixels(plain, isOrange);
  ASSERT_GT(cyanPixels, 50);
  // At least 20 pixels for each of the 25 dots, enough for the ratio below to mean something.
  ASSERT_GT(orangePixels, 25 * 20);

  ASSERT_TRUE(host.viewer->setColor(line, Qt::magenta));
  ASSERT_TRUE(host.viewer->setLineWidth(line, 9.0f));
  const QImage styled = grab(host.view());
  EXPECT_EQ(countPixels(styled, isCyan), 0);
  // Three times as wide: about three times the pixels (the corner and the ends add a little).
  EXPECT_NEAR(double(countPixels(styled, magenta)) / cyanPixels, 3.0, 0.6);

  // Doubling a dot from 6 to 12 across makes its area four times as large, hence the ratio of 4.
  // The size goes back to 6 right after.
  ASSERT_TRUE(host.viewer->setPointSize(cloud, 12.0f));
  EXPECT_NEAR(double(countPixels(grab(host.view()), isOrange)) / orangePixels, 4.0, 0.8);
  ASSERT_TRUE(host.viewer->setPointSize(cloud, 6.0f));

  ASSERT_TRUE(host.viewer->setOpacity(line, 0.0));
  EXPECT_EQ(countPixels(grab(host.view()), magenta), 0);
  // NaN fails every ordered comparison, so it cannot be clamped into the range and has to be
  // refused, while the 7.0 below is accepted and clamped.
  EXPECT_FALSE(host.viewer->setOpacity(line, std::nan("")));
  EXPECT_FALSE(host.viewer->setLineWidth(line, 0.0f));
  EXPECT_FALSE(host.viewer->setPointSize(cloud, -1.0f));
  ASSERT_TRUE(host.viewer->setOpacity(line, 7.0)); // clamped to 1
  // The line is still 9 wide, so once opaque again it must cover more pixels than the thinner cyan
  // line did.
  EXPECT_GT(countPixels(grab(host.view()), magenta), cyanPixels);

  // Hidden: off the screen and out of bounds(); shown again: back.
  const Bounds both = host.viewer->bounds();
  ASSERT_TRUE(both.valid);
  EXPECT_NEAR(both.max[0], 10.0, 1e-6);
  ASSERT_TRUE(host.viewer->setVisible(line, false));
  EXPECT_EQ(countPixels(grab(host.view()), magenta), 0);
  // Without the line, which reaches x = 10, the farthest visible thing is the last column of dots
  // at 8.5.
  EXPECT_NEAR(host.viewer->bounds().max[0], 8.5, 1e-6);
  EXPECT_FALSE(host.viewer->items()[0].visible);
  EXPECT_TRUE(host.viewer->bounds(line).valid) << "a hidden item keeps its own bounds";
  ASSERT_TRUE(host.viewer->setVisible(cloud, false));
  // With both items hidden there is nothing left to enclose, which bounds() reports as not valid.
  EXPECT_FALSE(host.viewer->bounds().valid);
  ASSERT_TRUE(host.viewer->setVisible(line, true));
  EXPECT_GT(countPixels(grab(host.view()), magenta), cyanPixels);
  ASSERT_TRUE(host.viewer->setName(line, "contour"));
  EXPECT_EQ(host.viewer->items()[0].name, "contour");
}

TEST(ItemHandles, TriadLengthAppliesToTriadsDrawnFromThenOn)
{
  Host host;
  EXPECT_EQ(host.viewer->triadLength(), 10.0);
  Pose at(1, 2, 3);
  host.viewer->addAxis({at.m.data()});
  const int long10 = host.viewer->lastItem();
  ASSERT_TRUE(host.viewer->setTriadLength(0.5));
  // HUGE_VAL is infinity. None of the four may replace the 0.5 set just before, which the check
  // after the loop confirms.
  for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL})
  {
    EXPECT_FALSE(host.viewer->setTriadLength(bad)) << bad;
  }
  EXPECT_EQ(host.viewer->triadLength(), 0.5);
  host.viewer->addAxis({at.m.data()});
  const int short05 = host.viewer->lastItem();
  host.viewer->renderSprayPath({at.m.data()});
  const int spray = host.viewer->lastItem();

  // Measured after the length was changed: this triad starts at x = 1 and still ends at 1 + 10.
  EXPECT_NEAR(host.viewer->bounds(long10).max[0], 11.0, 1e-5);
  for (int id : {short05, spray})
  {
    const Bounds b = host.viewer->bounds(id);
    ASSERT_TRUE(b.valid);
    // From the shaft's tip on one side to the arrow heads' overhang on the other: 0.5 + 0.106,
    // about 0.606. In z the triad ends at 3 + 0.5.
    EXPECT_NEAR(b.max[0] - b.min[0], 0.5 + headReach(0.5), 1e-5);
    EXPECT_NEAR(b.max[2], 3.5, 1e-5);
  }
}

// What a load replaces and what stays, item by item, and what clearVtkView leaves recorded.
TEST(ItemHandles, LoadReplacesSceneObjectsOnlyAndClearKeepsThemRecorded)
{
  Host host;
  ASSERT_TRUE(host.viewer->setVtkMesh({triangle}, {{0, 1, 2}}, 1.0f, false));
  const int mesh = host.viewer->lastItem();
  host.viewer->renderGrindingSurfacing(poseList());
  const int path = host.viewer->lastItem();
  host.viewer->renderPolyline({{0, 0, 0}, {1, 0, 0}}, false);
  const int line = host.viewer->lastItem();

  ASSERT_TRUE(host.viewer->setVtkMesh({triangle}, {{0, 1, 2}}, 1.0f, true));
  // setVisible() serves as a probe here: false means the id is no longer known, and passing true
  // leaves a visible item as it is.
  EXPECT_FALSE(host.viewer->setVisible(mesh, true)) << "the old mesh went with the load";
  EXPECT_FALSE(host.viewer->setVisible(path, true)) << "so did the tool path";
  EXPECT_TRUE(host.viewer->setVisible(line, true)) << "the polyline stays";
  const int newMesh = host.viewer->lastItem();

  host.viewer->clearVtkView();
  const std::vector<Item> items = host.viewer->items();
  ASSERT_EQ(items.size(), 1u) << "the drawings go, the scene object stays recorded";
  EXPECT_EQ(items[0].id, newMesh);
  EXPECT_FALSE(items[0].visible);
  EXPECT_FALSE(host.viewer->remove(line));
  EXPECT_FALSE(host.viewer->bounds().valid);
  // Shown nowhere, even when asked to be visible.
  EXPECT_TRUE(host.viewer->setVisible(newMesh, true));
  // setVisible() returned true because the id is still recorded, yet it must not bring a cleared
  // object back into the view.
  EXPECT_TRUE(host.view()->getActors().empty());
}

// remove() gives the memory back: the data the item was drawn from is destroyed, also for a
// scene object that clearVtkView left recorded.
TEST(ItemHandles, RemoveFreesTheItemsDataAlsoAfterAClear)
{
  Host host;
  SceneRegistry* registry = SceneRegistry::instance();
  const auto dataOf = [&host](int id)
  {
    const ItemRecord* record = host.view()->scene().find(id);
    // A weak pointer does not keep the data alive and turns null when it is destroyed, which is
    // what the test watches for. An id without a record gives null as well, so callers check for
    // non-null first.
    return vtkWeakPointer<vtkDataSet>(record ? record->data.GetPointer() : nullptr);
  };
  const std::vector<std::pair<const char*, std::function<void(Scenovis&)>>> drawings = {
      {"mesh",
       [](Scenovis& v) {
         v.setVtkMesh({triangle}, {{0, 1, 2}}, 1.0f, false);
       }},
      {"tool path", [](Scenovis& v) { v.renderTireMachining(poseList()); }},
      {"trajectory", [](Scenovis& v) { v.renderZigzagTrajectory(trajectory()); }},
      {"polyline with values",
       [](Scenovis& v) {
         v.renderPolyline({{0, 0, 0}, {1, 0, 0}}, {0, 1}, "t");
       }},
      {"cloud",
       [](Scenovis& v) {
         v.renderPointCloud({{0, 0, 0}}, {1.0f}, "v");
       }},
  };
  // One host serves both passes. Each drawing must be completely gone before the next one, or the
  // check for an empty actor list would fail for the wrong item.
  for (const bool clearedFirst : {false, true})
  {
    for (const auto& [name, draw] : drawings)
    {
      SCOPED_TRACE(std::string(name) + (clearedFirst ? ", after clearVtkView" : ""));
      draw(*host.viewer);
      const int id = host.viewer->lastItem();
      vtkWeakPointer<vtkDataSet> data = dataOf(id);
      ASSERT_NE(data.GetPointer(), nullptr);
      grab(host.view()); // GL buffers made, so that they must go too
      if (clearedFirst)
      {
        host.viewer->clearVtkView();
      }
      // Meshes, tool paths and trajectories stay recorded after a clear, while polylines and
      // clouds do not. The case names decide this, so renaming a case here or adding another
      // drawing means changing this condition too.
      const bool sceneObject =
          std::string(name) != "polyline with values" && std::string(name) != "cloud";
      if (clearedFirst && !sceneObject)
      {
        EXPECT_EQ(data.GetPointer(), nullptr) << "a cleared drawing is gone with the clear";
        continue;
      }
      // Still alive just before remove(), so the null afterwards is the work of remove() and not
      // of the clear.
      EXPECT_NE(data.GetPointer(), nullptr);
      ASSERT_TRUE(host.viewer->remove(id));
      EXPECT_EQ(data.GetPointer(), nullptr);
      EXPECT_FALSE(expectKnown(host.viewer->items(), id));
      EXPECT_TRUE(registry->actorsOf(host.view()).empty());
      processEvents(0);
    }
  }
}

// Removing an item lets go of exactly its props: the renderer keeps the others in the order they
// were drawn in, and neither the renderer nor its list of actors holds on to the removed ones.
TEST(ItemHandles, RemoveTakesOutExactlyTheItemsPropsAndKeepsTheOthersInOrder)
{
  Host host;
  vtkRenderer* renderer = host.view()->getRenderer();
  // Lists the renderer's props in its own order. The position is kept in a local iterator, so the
  // walk does not disturb the collection's internal one.
  const auto heldProps = [renderer]
  {
    std::vector<vtkProp*> held;
    vtkCollectionSimpleIterator position;
    renderer->GetViewProps()->InitTraversal(position);
    while (vtkProp* prop = renderer->GetViewProps()->GetNextProp(position))
    {
      held.push_back(prop);
    }
    return held;
  };
  host.viewer->renderTireMachining(poseList());
  host.viewer->renderPolyline({{0, 0, 0}, {1, 0, 0}}, {0, 1}, "t");
  // The item to be removed lies between two others, so a removal that took a neighbour or changed
  // the order would show.
  const int middle = host.viewer->lastItem();
  host.viewer->renderPointCloud({{0, 0, 0}, {1, 1, 1}}, {1.0f, 2.0f}, "v");
  grab(host.view()); // GL resources made, so that they are released on the way out

  const std::vector<vtkProp*> before = heldProps();
  // Two records of the same props: weak pointers tell later whether the props were destroyed,
  // plain addresses serve for the lookup below while they are still alive.
  std::vector<vtkWeakPointer<vtkProp>> gone;
  std::set<vtkProp*> goneSet;
  // Has to be read before remove(), which takes the record away. The loop takes references, so no
  // owning copy is left to keep a prop alive.
  for (const auto& prop : host.view()->scene().find(middle)->props)
  {
    gone.emplace_back(prop.GetPointer());
    goneSet.insert(prop.GetPointer());
  }
  ASSERT_FALSE(gone.empty());
  std::vector<vtkProp*> expected;
  for (vtkProp* prop : before)
  {
    if (goneSet.count(prop) == 0)
    {
      expected.push_back(prop);
    }
  }
  // Makes sure that some of the item's props really were in the renderer; otherwise the comparison
  // after remove() would prove nothing.
  ASSERT_LT(expected.size(), before.size());

  // VTK's pickers fill the renderer's cache of its actors; a host's may have.
  renderer->GetActors();
  ASSERT_TRUE(host.viewer->remove(middle));
  EXPECT_EQ(heldProps(), expected);
  // VTK props keep a list of the viewports that use them. The props that stay must not lose their
  // link to the renderer when the others are let go.
  for (vtkProp* prop : expected)
  {
    EXPECT_TRUE(prop->IsConsumer(renderer));
  }
  for (const auto& prop : gone)
  {
    EXPECT_EQ(prop.GetPointer(), nullptr) << "a removed prop is still alive";
  }
  grab(host.view()); // and the next frame draws the rest
  EXPECT_EQ(heldProps(), expected);
}
