/*
 * Checks how the viewer turns paths into scene content, by calling its render methods and reading
 * back the VTK objects, the scene registry, the camera and finally the pixels. Helpers in the
 * anonymous namespace build matching inputs from one list of positions and read the results into
 * plain values that compare exactly. The registry is reached through a static instance shared by
 * the tests, so its size is taken before drawing and compared relatively. Tool paths are expected
 * in the view's actor list and in the registry, while polylines and spray lines are expected in
 * its props.
 */
#include "PolylineRendering.h"
#include "RenderHelpers.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"
#include "vtkScenovisTriadMapper.h"
#include <Scenovis/Scenovis.h>

#include <gtest/gtest.h>
#include <vtkActor2D.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkCoordinate.h>
#include <vtkDataSetMapper.h>
#include <vtkIdTypeArray.h>
#include <vtkLabelPlacementMapper.h>
#include <vtkLabeledDataMapper.h>
#include <vtkMapper.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkQtLabelRenderStrategy.h>
#include <vtkUnstructuredGrid.h>

#include <array>
#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <map>
#include <set>
#include <string>

// The viewer's internals under test.
using namespace scenovis;

using namespace testsupport;

namespace
{

// A plain triple of doubles, so that expected and drawn points compare without rounding. The ==
// and << operators further down let gtest compare whole vectors of it and print them when they
// differ.
struct Xyz
{
  double x, y, z;
};

// Positions with values that float cannot hold exactly.
const std::vector<Xyz> positions = {{0.1, 0.2, 0.3}, {1, 2, 3}, {-4.7, 5.5, 1e3 / 3}};

/// Pose sequences at `positions`; rotated ones turn every pose differently, which must not show.
Scenovis::PoseList posesAt(const std::vector<Xyz>& at, bool rotated)
{
  Scenovis::PoseList poses;
  // The angle grows from pose to pose: 0.3, 1.4 and 2.5 radians for the three entries of
  // `positions`.
  double angle = 0.3;
  for (const Xyz& p : at)
  {
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    if (rotated)
    {
      // AngleAxisd needs a unit axis, hence the normalized().
      pose.rotate(Eigen::AngleAxisd(angle, Eigen::Vector3d(1, -2, 0.5).normalized()));
      angle += 1.1;
    }
    // Assigns the translation column directly. Calling translate() after the rotation would turn
    // the offset with the pose, and the points would no longer equal `positions`.
    pose.translation() = Eigen::Vector3d(p.x, p.y, p.z);
    poses.push_back(pose);
  }
  return poses;
}

// Wraps the same positions in trajectory records, so that the pose based and the trajectory based
// drawings can be held to one expected result.
tova_path_planning::TrajectoryInfo trajectoryAt(const std::vector<Xyz>& at)
{
  tova_path_planning::TrajectoryInfo trajectory;
  for (const Xyz& p : at)
  {
    tova_path_planning::PathPoint record;
    record.x = p.x;
    record.y = p.y;
    record.z = p.z;
    record.nx = 0.6; // fields other than x, y, z are not drawn
    record.feed = 99;
    trajectory.pathPoints.push_back(record);
  }
  return trajectory;
}

/// A row-major [R | t] pose matrix with identity rotation.
struct Pose
{
  std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Pose(double x, double y, double z)
  {
    // In row-major order the translation is the last column of the first three rows, which gives
    // the indices 3, 7 and 11.
    m[3] = x;
    m[7] = y;
    m[11] = z;
  }
  // The pointer leads into this object, so a Pose must outlive every pose list that holds its
  // data().
  double* data() { return m.data(); }
};

/// The point ids of every cell, in the legacy (count, ids...) layout.
std::vector<vtkIdType> cellIds(vtkCellArray* cells)
{
  // The export writes all cells into one flat array: a single line through three points reads 3,
  // 0, 1, 2. The result is copied out because the array is released on return.
  auto legacy = vtkSmartPointer<vtkIdTypeArray>::New();
  cells->ExportLegacyFormat(legacy);
  return std::vector<vtkIdType>(legacy->GetPointer(0),
                                legacy->GetPointer(0) + legacy->GetNumberOfValues());
}

/// One open line through points 0 to n - 1.
std::vector<vtkIdType> openLine(vtkIdType n)
{
  // The braces make a vector with the one element n, not one of n elements. openLine(3) gives {3,
  // 0, 1, 2}, the layout cellIds returns. The first id is not repeated at the end, so a line
  // closed by its cell would not match.
  std::vector<vtkIdType> ids = {n};
  for (vtkIdType i = 0; i < n; ++i)
  {
    ids.push_back(i);
  }
  return ids;
}

// Takes the common base of vtkPolyData and vtkUnstructuredGrid, so it serves both kinds of path.
// GetPoint widens to double: a coordinate stored as float comes back as 0.1f, which differs from
// 0.1, and that is how the tests tell the stored precision.
std::vector<Xyz> pointsOf(vtkPointSet* data)
{
  std::vector<Xyz> out;
  for (vtkIdType i = 0; i < data->GetNumberOfPoints(); ++i)
  {
    double p[3];
    data->GetPoint(i, p);
    out.push_back({p[0], p[1], p[2]});
  }
  return out;
}

// Exact on purpose: a tolerance would hide a narrowing from double to float. A NaN coordinate
// makes two points unequal.
bool operator==(const Xyz& a, const Xyz& b)
{
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// 17 significant digits tell any two doubles apart, so a failure message shows the difference
// between 0.1 and 0.1f.
std::ostream& operator<<(std::ostream& out, const Xyz& p)
{
  return out << std::setprecision(17) << '(' << p.x << ", " << p.y << ", " << p.z << ')';
}

// Position in elements 0 to 2, focal point in 3 to 5. The view up vector and the zoom are not part
// of the comparison.
std::array<double, 6> cameraOf(VTKWidget* view)
{
  std::array<double, 6> c{};
  vtkCamera* camera = view->getRenderer()->GetActiveCamera();
  camera->GetPosition(c.data());
  camera->GetFocalPoint(c.data() + 3);
  return c;
}

// The look shared by the polyline and the line of a spray path. The checks are EXPECTs, so one run
// reports every property that differs; the actor itself must not be null.
void expectPathAppearance(vtkActor* actor)
{
  vtkProperty* property = actor->GetProperty();
  EXPECT_TRUE(property->GetEdgeVisibility());
  EXPECT_EQ(property->GetLineWidth(), 3.0f);
  double rgb[3];
  property->GetColor(rgb);
  EXPECT_EQ(rgb[0], 0.0);
  EXPECT_EQ(rgb[1], 1.0);
  EXPECT_EQ(rgb[2], 1.0);
  EXPECT_EQ(property->GetOpacity(), 0.85);
}

// Returns null when the input is of another type, since the EXPECT records a failure without
// stopping the test. Callers that go on to read the grid assert it first. The actor must already
// have a mapper.
vtkUnstructuredGrid* gridOf(vtkActor* actor)
{
  EXPECT_TRUE(vtkDataSetMapper::SafeDownCast(actor->GetMapper()));
  return vtkUnstructuredGrid::SafeDownCast(actor->GetMapper()->GetInput());
}

// Requires the path to be one polyline cell rather than a cell for each segment, then returns its
// count and ids for comparison with openLine.
std::vector<vtkIdType> polylineIdsOf(vtkUnstructuredGrid* grid)
{
  EXPECT_EQ(grid->GetNumberOfCells(), 1);
  EXPECT_EQ(grid->GetCellType(0), VTK_POLY_LINE);
  return cellIds(grid->GetCells());
}

using Viewer = Scenovis;

/// The labels a placement mapper draws in one frame: text, anchor and rectangle on the screen.
class RecordingLabelStrategy : public vtkQtLabelRenderStrategy
{
public:
  static RecordingLabelStrategy* New();
  vtkTypeMacro(RecordingLabelStrategy, vtkQtLabelRenderStrategy);

  struct Label
  {
    std::string text;
    int x, y;                        // the anchor, in display pixels
    double left, right, bottom, top; // the rectangle the text covers
  };
  // The labels of the latest frame, in drawing order.
  std::vector<Label> drawn;

  void StartFrame() override
  {
    // A view may render more than once. Without the clear, labels of an earlier frame would stay
    // in the list and look like indices drawn twice.
    drawn.clear();
    Superclass::StartFrame();
  }
  using Superclass::ComputeLabelBounds;
  // Keeps the bounds the base class computes, which are relative to the anchor, under the label's
  // text. RenderLabel receives no bounds and looks them up there, so a label has to be measured
  // before it is drawn.
  void ComputeLabelBounds(vtkTextProperty* property, vtkStdString label, double bounds[4]) override
  {
    Superclass::ComputeLabelBounds(property, label, bounds);
    std::copy(bounds, bounds + 4, lastBounds[label].begin());
  }
  using Superclass::RenderLabel;
  void RenderLabel(int x[2], vtkTextProperty* property, vtkStdString label) override
  {
    // A text that was not measured gets four zeros here, and its empty rectangle then fails the
    // width check in the test.
    const auto& b = lastBounds[label];
    // Moves the relative bounds to the anchor: with x[0] = 100 and horizontal bounds of -8 and 8,
    // the rectangle runs from 92 to 108.
    drawn.push_back({label, x[0], x[1], x[0] + b[0], x[0] + b[1], x[1] + b[2], x[1] + b[3]});
    Superclass::RenderLabel(x, property, label);
  }

protected:
  RecordingLabelStrategy() = default;
  ~RecordingLabelStrategy() override = default;

private:
  // Keyed by text alone, which is enough here because each label is a distinct point index.
  // Entries are overwritten when a text is measured again.
  std::map<std::string, std::array<double, 4>> lastBounds;
};
// Defines the New() declared in the class, which vtkSmartPointer's New() relies on.
vtkStandardNewMacro(RecordingLabelStrategy);

// The comparisons are strict, so rectangles that merely share an edge do not overlap: 0 to 10
// beside 10 to 20 passes.
bool overlap(const RecordingLabelStrategy::Label& a, const RecordingLabelStrategy::Label& b)
{
  return a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;
}

} // namespace

// Runs every tool path operation on the same three positions and expects the same object from
// each, whatever the input type and the rotation of the poses.
TEST(PathRendering, PoseSequencesAndTrajectoriesBecomeIdenticalSceneObjects)
{
  const auto straight = posesAt(positions, false);
  const auto rotated = posesAt(positions, true);
  const auto trajectory = trajectoryAt(positions);
  const std::vector<std::pair<std::string, std::function<void(Viewer&)>>> operations = {
      {"grinding", [&](Viewer& v) { v.renderGrindingSurfacing(straight); }},
      {"grinding, rotated poses", [&](Viewer& v) { v.renderGrindingSurfacing(rotated); }},
      {"spray painting", [&](Viewer& v) { v.renderSprayPainting(rotated); }},
      {"tire machining", [&](Viewer& v) { v.renderTireMachining(rotated); }},
      {"contour", [&](Viewer& v) { v.renderContourTrajectory(trajectory); }},
      {"zigzag", [&](Viewer& v) { v.renderZigzagTrajectory(trajectory); }},
  };
  Host host;
  VTKWidget* view = host.view();
  SceneRegistry* registry = SceneRegistry::instance();
  for (const auto& [name, draw] : operations)
  {
    SCOPED_TRACE(name);
    // The host is shared by all operations and the objects pile up, so each round counts from
    // where the last one ended.
    const size_t actors = view->getActors().size(), recorded = registry->sceneActors.size();
    draw(*host.viewer);
    draw(*host.viewer); // a second drawing adds a second object

    // An ASSERT, because the loop below indexes the two new entries and would run past the end if
    // they were missing.
    ASSERT_EQ(view->getActors().size(), actors + 2);
    ASSERT_EQ(registry->sceneActors.size(), recorded + 2);
    EXPECT_TRUE(view->getProps().empty());
    for (size_t i : {actors, actors + 1})
    {
      vtkActor* actor = view->getActors()[i];
      // Both lists grow in the same order but may start at different sizes. With actors = 2 and
      // recorded = 5, view actor 3 belongs to registry entry 6.
      EXPECT_EQ(registry->sceneActors[recorded + i - actors].actor, actor);
      EXPECT_TRUE(view->getRenderer()->GetActors()->IsItemPresent(actor));
      double rgb[3];
      actor->GetProperty()->GetColor(rgb);
      EXPECT_EQ(rgb[0], 0.0);
      EXPECT_EQ(rgb[1], 0.86);
      EXPECT_EQ(rgb[2], 0.86);

      auto* line = vtkPolyData::SafeDownCast(actor->GetMapper()->GetInput());
      ASSERT_TRUE(line);
      EXPECT_EQ(pointsOf(line), positions); // doubles, not narrowed
      EXPECT_EQ(cellIds(line->GetLines()), openLine(3));
      // Counts cannot be negative, so a sum of zero means that each of the three is zero and the
      // data holds nothing but the line.
      EXPECT_EQ(line->GetNumberOfVerts() + line->GetNumberOfPolys() + line->GetNumberOfStrips(), 0);
      EXPECT_EQ(line->GetPointData()->GetNumberOfArrays(), 0);
    }
  }
}

TEST(PathRendering, PolylineIsOneCyanLineWithOptionalLabels)
{
  // The last point repeats the first: the line closes only because the points do.
  const std::vector<QVector3D> points = {{0.1f, 0, 0}, {1, 1, 0}, {2, 0, 0}, {0.1f, 0, 0}};
  for (bool labelled : {false, true})
  {
    SCOPED_TRACE(labelled ? "with labels" : "without labels");
    Host host;
    VTKWidget* view = host.view();
    // Polylines are not scene objects: the registry must still have this size after the drawing.
    const size_t recorded = SceneRegistry::instance()->sceneActors.size();
    host.viewer->renderPolyline(points, labelled);

    // The line comes first and the labels second; the indices 0 and 1 below depend on that order.
    ASSERT_EQ(view->getProps().size(), labelled ? 2u : 1u);
    EXPECT_TRUE(view->getActors().empty());
    EXPECT_EQ(SceneRegistry::instance()->sceneActors.size(), recorded);
    auto* actor = vtkActor::SafeDownCast(view->getProps()[0]);
    ASSERT_TRUE(actor);
    expectPathAppearance(actor);
    vtkUnstructuredGrid* grid = gridOf(actor);
    ASSERT_TRUE(grid);
    // QVector3D holds floats, so the expected value is 0.1f widened to double. The repeated point
    // must remain a point of its own, not be merged with the first.
    EXPECT_EQ(pointsOf(grid), (std::vector<Xyz>{{0.1f, 0, 0}, {1, 1, 0}, {2, 0, 0}, {0.1f, 0, 0}}));
    EXPECT_EQ(polylineIdsOf(grid), openLine(4));

    if (labelled)
    {
      auto* labels = vtkActor2D::SafeDownCast(view->getProps()[1]);
      ASSERT_TRUE(labels);
      auto* mapper = vtkLabeledDataMapper::SafeDownCast(labels->GetMapper());
      ASSERT_TRUE(mapper);
      // The labels read the very grid that the line draws, so the ids they show are the path's
      // point indices.
      EXPECT_EQ(mapper->GetInput(), grid);
      EXPECT_EQ(mapper->GetLabelMode(), VTK_LABEL_IDS);
    }
  }
}

TEST(PathRendering, LongPolylineShowsOnlyTheIndexLabelsThatFit)
{
  // Rows of 100 points one unit apart: far closer than a label is wide in a 300 pixel view.
  auto rows = [](int n, int nonFiniteEvery)
  {
    std::vector<QVector3D> points;
    for (int i = 0; i < n; ++i)
    {
      const float nanf = std::numeric_limits<float>::quiet_NaN();
      // Point 205 lies at (5, 2). A nonFiniteEvery of 0 ends the condition before the modulo,
      // which would otherwise divide by zero; with 7, points 3, 10, 17 and so on get a NaN x.
      points.emplace_back(nonFiniteEvery && i % nonFiniteEvery == 3 ? nanf : float(i % 100),
                          float(i / 100), 0.0f);
    }
    return points;
  };
  struct Case
  {
    std::string name;
    std::vector<QVector3D> points;
  };
  // Taken from the renderer's own constant, so the cases at the limit and one above it follow when
  // it changes.
  const int limit = int(allIndexLabelsLimit);
  const std::vector<Case> cases = {
      {"at the limit", rows(limit, 0)},
      {"one above", rows(limit + 1, 0)},
      {"5000", rows(5000, 0)},
      {"5000 with non-finite points", rows(5000, 7)},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.name);
    const int n = int(test.points.size());
    // A new host for each case, so that props 0 and 1 are this case's line and labels.
    Host host;
    VTKWidget* view = host.view();
    host.viewer->renderPolyline(test.points, true);
    ASSERT_EQ(view->getProps().size(), 2u);
    auto* labels = vtkActor2D::SafeDownCast(view->getProps()[1]);
    ASSERT_TRUE(labels);
    if (n <= limit)
    {
      // Small paths keep a label at every point.
      auto* every = vtkLabeledDataMapper::SafeDownCast(labels->GetMapper());
      ASSERT_TRUE(every);
      EXPECT_EQ(every->GetInput(), gridOf(vtkActor::SafeDownCast(view->getProps()[0])));
      EXPECT_EQ(every->GetLabelMode(), VTK_LABEL_IDS);
      continue;
    }
    auto* placement = vtkLabelPlacementMapper::SafeDownCast(labels->GetMapper());
    ASSERT_TRUE(placement);
    auto recorder = vtkSmartPointer<RecordingLabelStrategy>::New();
    // The recorder must be in place before the frame is rendered, or it would record nothing. The
    // camera is reset first so that the whole path is in view.
    placement->SetRenderStrategy(recorder);
    view->resetCamera();
    grab(view);

    const auto& drawn = recorder->drawn;
    EXPECT_GT(drawn.size(), 5u);
    // Together with the lower bound this shows that labels were thinned out, but not all dropped.
    EXPECT_LT(drawn.size(), size_t(n) / 2);
    auto toDisplay = vtkSmartPointer<vtkCoordinate>::New();
    toDisplay->SetCoordinateSystemToWorld();
    std::set<int> seen;
    std::string overlapping;
    for (size_t i = 0; i < drawn.size(); ++i)
    {
      const auto& label = drawn[i];
      SCOPED_TRACE(label.text);
      // Each label is the index of a finite point, once, at that point.
      const int id = std::stoi(label.text);
      // The range is asserted before the id is used as an index into the points.
      ASSERT_GE(id, 0);
      ASSERT_LT(id, n);
      ASSERT_TRUE(seen.insert(id).second);
      const QVector3D& p = test.points[id];
      ASSERT_TRUE(std::isfinite(p.x()));
      toDisplay->SetValue(p.x(), p.y(), p.z());
      // The pointer refers to storage inside the coordinate object and is read before the next
      // point is set. The one pixel of tolerance below allows for rounding to whole pixels.
      const int* at = toDisplay->GetComputedDisplayValue(view->getRenderer());
      ASSERT_NEAR(label.x, at[0], 1);
      ASSERT_NEAR(label.y, at[1], 1);
      ASSERT_GT(label.right - label.left, 0);
      // Compares the label with those drawn before it, which covers each pair once. The search
      // stops at the first overlap, so the check after the loop reports one pair instead of a long
      // list.
      for (size_t j = 0; j < i && overlapping.empty(); ++j)
      {
        if (overlap(label, drawn[j]))
        {
          overlapping = label.text + " and " + drawn[j].text;
        }
      }
    }
    EXPECT_EQ(overlapping, "") << "labels drawn over each other";
  }
}

TEST(PathRendering, SprayPathDrawsTriadsAndALineThroughThePoses)
{
  // These outlive the case table, which holds raw pointers into them.
  Pose a(0.1, 0, 0), b(10, 0, 0), c(10, 10, 0);
  struct Case
  {
    std::string name;
    std::vector<double*> poses;
    // Zero means that no triad actor is expected at all, not an actor without poses.
    int triads;
    std::vector<Xyz> line;
  };
  // Unlike the tool paths, this line is expected in float precision, hence 0.1f. A null entry is
  // left out and its neighbours are joined: in "null inside" the line has two points and the ids 0
  // and 1.
  const std::vector<Case> cases = {
      {"three poses", {a.data(), b.data(), c.data()}, 3, {{0.1f, 0, 0}, {10, 0, 0}, {10, 10, 0}}},
      {"null inside", {a.data(), nullptr, c.data()}, 2, {{0.1f, 0, 0}, {10, 10, 0}}},
      // A null first entry suppresses the triads; the line still joins the poses.
      {"null first", {nullptr, b.data(), c.data()}, 0, {{10, 0, 0}, {10, 10, 0}}},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.name);
    Host host;
    VTKWidget* view = host.view();
    host.viewer->renderSprayPath(test.poses);

    ASSERT_EQ(view->getActors().size(), test.triads ? 1u : 0u);
    if (test.triads)
    {
      auto* triads = vtkScenovisTriadMapper::SafeDownCast(view->getActors()[0]->GetMapper());
      ASSERT_TRUE(triads);
      EXPECT_EQ(triads->GetNumberOfPoses(), test.triads);
    }
    ASSERT_EQ(view->getProps().size(), 1u);
    auto* actor = vtkActor::SafeDownCast(view->getProps()[0]);
    ASSERT_TRUE(actor);
    expectPathAppearance(actor);
    vtkUnstructuredGrid* grid = gridOf(actor);
    ASSERT_TRUE(grid);
    EXPECT_EQ(pointsOf(grid), test.line); // 0.1 becomes the nearest float
    EXPECT_EQ(polylineIdsOf(grid), openLine(vtkIdType(test.line.size())));
  }
}

// Each case first draws an empty input and expects no new object, no render and an unmoved camera,
// then draws real input and checks whether the camera moved as the table says.
TEST(PathRendering, EmptyInputsChangeNothingAndOnlySceneObjectsAndAxesMoveTheCamera)
{
  Pose pose(3, 4, 5);
  const auto poses = posesAt(positions, true);
  const auto trajectory = trajectoryAt(positions);
  struct Case
  {
    std::string name;
    std::function<void(Viewer&)> drawNothing, draw;
    bool movesCamera;
  };
  const std::vector<Case> cases = {
      {"polyline", [](Viewer& v) { v.renderPolyline({}, false); },
       [](Viewer& v) {
         // Far outside the cube from -1 to 1 drawn at the start, so fitting the view to the new
         // content would visibly move the camera.
         v.renderPolyline({{40, 0, 0}, {50, 0, 0}}, false);
       },
       false},
      {"labelled polyline", [](Viewer& v) { v.renderPolyline({}, true); },
       [](Viewer& v) {
         v.renderPolyline({{0, 40, 0}, {0, 50, 0}}, true);
       },
       false},
      {"spray path", [](Viewer& v) { v.renderSprayPath({}); },
       [&](Viewer& v) { v.renderSprayPath({pose.data()}); }, false},
      {"grinding", [](Viewer& v) { v.renderGrindingSurfacing({}); },
       [&](Viewer& v) { v.renderGrindingSurfacing(poses); }, true},
      {"spray painting", [](Viewer& v) { v.renderSprayPainting({}); },
       [&](Viewer& v) { v.renderSprayPainting(poses); }, true},
      {"tire machining", [](Viewer& v) { v.renderTireMachining({}); },
       [&](Viewer& v) { v.renderTireMachining(poses); }, true},
      {"contour", [](Viewer& v) { v.renderContourTrajectory({}); },
       [&](Viewer& v) { v.renderContourTrajectory(trajectory); }, true},
      {"zigzag", [](Viewer& v) { v.renderZigzagTrajectory({}); },
       [&](Viewer& v) { v.renderZigzagTrajectory(trajectory); }, true},
      {"axes", [](Viewer&) {}, [&](Viewer& v) { v.addAxis({pose.data()}); }, true},
  };

  Host host;
  VTKWidget* view = host.view();
  vtkCamera* camera = view->getRenderer()->GetActiveCamera();
  // A prop already in view, so that a camera reset would show.
  host.viewer->renderPolyline({{-1, -1, -1}, {1, 1, 1}}, false);
  grab(view);
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.name);
    // A placement that fitting the scene would not produce. It is set again for every case,
    // because the drawings that move the camera leave it elsewhere.
    camera->SetPosition(300, -200, 100);
    camera->SetFocalPoint(7, 8, 9);
    const auto placed = cameraOf(view);
    const size_t props = view->getProps().size(), actors = view->getActors().size();
    const size_t recorded = SceneRegistry::instance()->sceneActors.size();
    // Must run before the counter exists, or the render still pending from the last case would be
    // counted against the empty drawing.
    processEvents(20); // the previous drawing's render
    {
      RenderCounter renders(view);
      test.drawNothing(*host.viewer);
      // Gives a render that was only queued the chance to run, so that it is counted as well.
      processEvents(20);
      EXPECT_EQ(renders.count(), 0);
    }
    EXPECT_EQ(view->getProps().size(), props);
    EXPECT_EQ(view->getActors().size(), actors);
    EXPECT_EQ(SceneRegistry::instance()->sceneActors.size(), recorded);
    EXPECT_EQ(cameraOf(view), placed);

    test.draw(*host.viewer);
    // Compares two truth values, so the test fails both when the camera moves unexpectedly and
    // when it stays although it should move.
    EXPECT_EQ(cameraOf(view) != placed, test.movesCamera);
  }
}

// Without a widget there is no view to inspect, so the test rests on each call returning normally
// and the registry keeping its size.
TEST(PathRendering, ViewerWithoutWidgetIgnoresEveryDrawing)
{
  Viewer viewer(nullptr);
  const size_t recorded = SceneRegistry::instance()->sceneActors.size();
  Pose pose(1, 2, 3);
  viewer.renderPolyline({{0, 0, 0}, {1, 0, 0}}, true);
  viewer.renderSprayPath({pose.data()});
  viewer.renderGrindingSurfacing(posesAt(positions, false));
  viewer.renderSprayPainting(posesAt(positions, false));
  viewer.renderTireMachining(posesAt(positions, false));
  viewer.renderContourTrajectory(trajectoryAt(positions));
  viewer.renderZigzagTrajectory(trajectoryAt(positions));
  viewer.addAxis({pose.data()});
  EXPECT_EQ(viewer.getVtkView(), nullptr);
  EXPECT_EQ(SceneRegistry::instance()->sceneActors.size(), recorded);
}

TEST(PathRendering, PictureShowsLineToolPathAndColouredArrows)
{
  Host host;
  Scenovis::PoseList toolPath;
  for (int i = 0; i <= 10; ++i)
  {
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    // Eleven poses from x = -15 to x = 15 in steps of 3, along y = -15, so the tool path ends up
    // in the lower part of the picture.
    pose.translation() = Eigen::Vector3d(-15 + 3 * i, -15, 0);
    toolPath.push_back(pose);
  }
  double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});            // from above, not the corner
  host.viewer->renderGrindingSurfacing(toolPath);                  // bottom
  host.viewer->renderPolyline({{-15, 15, 0}, {15, 15, 0}}, false); // top
  host.viewer->addAxis({identity});                                // middle, fits all
  // Turned a little so that the blue arrow is not seen end on.
  vtkCamera* camera = host.view()->getRenderer()->GetActiveCamera();
  camera->Azimuth(30);
  camera->Elevation(20);
  // Fits the scene again after the turn, keeping the new direction, so that both lines and the
  // arrows are inside the picture.
  host.view()->resetCamera();
  const QImage image = grab(host.view());
  ASSERT_FALSE(image.isNull());

  // Lines are drawn unlit: the arrows show their colours as they are, the cyan line blends
  // 15 % of the grey background in, and the tool path shows its colour times the material's
  // ambient plus diffuse (0.8), so it is told apart by hue.
  auto anywhere = [&](QRect region, const std::function<bool(const QColor&)>& test)
  {
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=. The
    // region must lie within the image, since pixel() needs valid coordinates.
    for (int y = region.top(); y <= region.bottom(); ++y)
    {
      for (int x = region.left(); x <= region.right(); ++x)
      {
        if (test(QColor(image.pixel(x, y))))
        {
          return true;
        }
      }
    }
    return false;
  };
  const int h = image.height(), w = image.width();
  // Integer thirds: at a height of 300, top covers rows 0 to 99 and bottom rows 200 to 299.
  const QRect top(0, 0, w, h / 3), bottom(0, 2 * h / 3, w, h / 3), all = image.rect();
  // At an opacity of 0.85 over a grey of 200, for example, red is 0.15 * 200 = 30 and green and
  // blue are about 247. The lower limit on red keeps out a pure cyan.
  auto translucentCyan = [](const QColor& c)
  { return c.red() > 15 && c.red() < 70 && c.green() > 235 && c.blue() > 235; };
  // 0.86 * 255 is about 219, and times 0.8 about 175, with no red. The range leaves room on both
  // sides but ends below the brighter polyline.
  auto sceneObjectCyan = [](const QColor& c)
  {
    return c.red() < 10 && std::abs(c.green() - c.blue()) < 6 && c.green() > 120 && c.green() < 230;
  };
  // Each colour must appear in its own third and be absent from the other, which shows that the
  // two tests really separate the lines.
  EXPECT_TRUE(anywhere(top, translucentCyan));
  EXPECT_FALSE(anywhere(bottom, translucentCyan));
  EXPECT_TRUE(anywhere(bottom, sceneObjectCyan));
  EXPECT_FALSE(anywhere(top, sceneObjectCyan));
  EXPECT_TRUE(containsColour(image, QColor(255, 0, 0), 12, all));
  EXPECT_TRUE(containsColour(image, QColor(0, 255, 0), 12, all));
  EXPECT_TRUE(containsColour(image, QColor(0, 0, 255), 12, all));
}
