/*
 * Checks the arrow triads drawn for pose matrices, first as plain geometry and then in a viewer.
 * The geometry tests pass raw matrix pointers to buildPoseAxes() and compare points, line cells
 * and cell colours with worked numbers, with shape rules for degenerate columns, and with a
 * reference that appends one poly data per arrow. The viewer tests call addAxis() and inspect the
 * actor, its mapper and the camera. Poses travel as bare double pointers into local Pose objects,
 * so those objects must outlive the calls that use them.
 */
#include "AxisGlyphs.h"
#include "AppendPerArrowReference.h"
#include "RenderHelpers.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"
#include "vtkScenovisTriadMapper.h"
#include <Scenovis/Scenovis.h>

#include <Eigen/Geometry>
#include <QMatrix4x4>
#include <gtest/gtest.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkIdTypeArray.h>
#include <vtkMapper.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkUnsignedCharArray.h>

#include <array>
#include <string>

// The viewer's internals under test.
using namespace scenovis;

using namespace testsupport;

namespace
{

/// A row-major [R | t] pose matrix as the host hands it over.
struct Pose
{
  // Starts as the identity. Entry (row, column) sits at 4 * row + column, so the translation is at
  // 3, 7 and 11.
  std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double* data() { return m.data(); }
};

Pose translated(double x, double y, double z)
{
  Pose p;
  p.m[3] = x;
  p.m[7] = y;
  p.m[11] = z;
  return p;
}

/// A pose with the given X and Y columns at the origin; Z is left at zero since it is not read.
Pose withColumns(QVector3D x, QVector3D y)
{
  // Starting from the identity keeps the translation at zero, as only the 3x3 part is overwritten
  // below. The X column lands at 0, 4 and 8, the Y column at 1, 5 and 9.
  Pose p;
  for (int row = 0; row < 3; ++row)
  {
    p.m[4 * row + 0] = x[row];
    p.m[4 * row + 1] = y[row];
    p.m[4 * row + 2] = 0.0;
  }
  return p;
}

// Narrows to float, which suits the tests with tolerances; the bit-for-bit comparison reads the
// doubles itself.
QVector3D pointAt(vtkPolyData* polyData, vtkIdType id)
{
  double p[3];
  polyData->GetPoint(id, p);
  return QVector3D(float(p[0]), float(p[1]), float(p[2]));
}

// Flattens the cells to the legacy layout, each cell's point count followed by its ids: a line
// from point 0 to point 1 reads 2, 0, 1. The values are copied out because the temporary array
// dies on return.
std::vector<vtkIdType> cellIds(vtkCellArray* cells)
{
  auto legacy = vtkSmartPointer<vtkIdTypeArray>::New();
  cells->ExportLegacyFormat(legacy);
  return std::vector<vtkIdType>(legacy->GetPointer(0),
                                legacy->GetPointer(0) + legacy->GetNumberOfValues());
}

// Gives an empty vector when the cell scalars are absent or not unsigned char, so a comparison
// with expected colours fails instead of reading through null.
std::vector<unsigned char> cellColours(vtkPolyData* polyData)
{
  auto* colours = vtkUnsignedCharArray::SafeDownCast(polyData->GetCellData()->GetScalars());
  if (!colours)
  {
    return {};
  }
  EXPECT_EQ(colours->GetNumberOfComponents(), 4);
  return std::vector<unsigned char>(colours->GetPointer(0),
                                    colours->GetPointer(0) + colours->GetNumberOfValues());
}

vtkPolyData* triadsOf(vtkActor* actor)
{
  return vtkPolyData::SafeDownCast(actor->GetMapper()->GetInput());
}

// Compares exactly, and only position and focal point; a change of view up or zoom alone would go
// unnoticed.
struct CameraPlacement
{
  std::array<double, 3> position;
  std::array<double, 3> focalPoint;
  bool operator==(const CameraPlacement& o) const
  {
    return position == o.position && focalPoint == o.focalPoint;
  }
};

CameraPlacement cameraOf(VTKWidget* view)
{
  vtkCamera* camera = view->getRenderer()->GetActiveCamera();
  CameraPlacement c{};
  camera->GetPosition(c.position.data());
  camera->GetFocalPoint(c.focalPoint.data());
  return c;
}

} // namespace

TEST(AxisGlyphs, IdentityPoseGivesTheUnitTriad)
{
  Pose identity;
  vtkSmartPointer<vtkPolyData> triad = buildPoseAxes({identity.data()});
  ASSERT_TRUE(triad);

  // A head line runs 3 back from the tip at 45 degrees: a = 10 - 2.121 = 7.879 along the shaft, b
  // = 2.121 to the side.
  const float a = 10.0f - 3.0f * std::cos(float(M_PI) / 4), b = 3.0f * std::sin(float(M_PI) / 4);
  // Four points an arrow: origin, tip, then the two head ends. The red and green heads spread in
  // the XY plane, the blue one along X.
  const QVector3D expected[12] = {
      {0, 0, 0}, {10, 0, 0}, {a, b, 0}, {a, -b, 0}, // red
      {0, 0, 0}, {0, 10, 0}, {b, a, 0}, {-b, a, 0}, // green
      {0, 0, 0}, {0, 0, 10}, {b, 0, a}, {-b, 0, a}, // blue
  };
  ASSERT_EQ(triad->GetNumberOfPoints(), 12);
  for (vtkIdType i = 0; i < 12; ++i)
  {
    const QVector3D p = pointAt(triad, i);
    for (int c = 0; c < 3; ++c)
    {
      EXPECT_NEAR(p[c], expected[i][c], 5e-4) << "point " << i << " component " << c;
    }
  }
  // Ties the formulas above to plain numbers, so that a slip in them cannot pass unseen.
  EXPECT_NEAR(a, 7.879, 5e-4);
  EXPECT_NEAR(b, 2.121, 5e-4);

  // Per arrow: the shaft, then the two head lines from the tip.
  const std::vector<vtkIdType> lines = {2, 0, 1, 2, 1, 2, 2, 1, 3, 2,  4, 5, 2, 5,
                                        6, 2, 5, 7, 2, 8, 9, 2, 9, 10, 2, 9, 11};
  EXPECT_EQ(cellIds(triad->GetLines()), lines);
  std::vector<unsigned char> colours;
  // Colours belong to line cells, so each arrow's RGBA repeats for its three lines: 3 * 3 * 4 = 36
  // bytes.
  for (auto rgba :
       {std::array<unsigned char, 4>{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}})
  {
    for (int cell = 0; cell < 3; ++cell)
    {
      colours.insert(colours.end(), rgba.begin(), rgba.end());
    }
  }
  EXPECT_EQ(cellColours(triad), colours);
  EXPECT_EQ(triad->GetPointData()->GetNumberOfArrays(), 0);
}

TEST(AxisGlyphs, TranslationShiftsTheWholeTriad)
{
  Pose identity;
  Pose shifted = translated(100, 200, 300);
  vtkSmartPointer<vtkPolyData> at0 = buildPoseAxes({identity.data()});
  vtkSmartPointer<vtkPolyData> atT = buildPoseAxes({shifted.data()});
  ASSERT_EQ(atT->GetNumberOfPoints(), 12);
  for (vtkIdType i = 0; i < 12; ++i)
  {
    // Floats near 300 are about 3e-5 apart, which is why the tolerance below is 1e-4 and not
    // tighter.
    const QVector3D d = pointAt(atT, i) - pointAt(at0, i) - QVector3D(100, 200, 300);
    EXPECT_LT(d.length(), 1e-4) << "point " << i;
  }
}

// How an arrow of a degenerate or non-orthonormal pose comes out.
enum class Arrow
{
  Normal,   // head lines 3 long, 45 degrees off the shaft, on either side
  OnShaft,  // both head lines lie on the shaft and end 3 before the tip
  Collapsed // all four points at the origin
};

struct ShapeCase
{
  std::string name;
  QVector3D x, y;
  std::array<Arrow, 3> shapes;  // red, green, blue
  std::array<float, 3> lengths; // shaft lengths
};

TEST(AxisGlyphs, ArrowShapesOfDegenerateAndScaledPoses)
{
  // The lengths pin down which column scales what. An X column of length 5 still gives a red arrow
  // of 10, while a Y column of length 2 gives a green one of 20. Blue is 10 long whenever X and Y
  // span a plane, and collapses when they do not.
  const std::vector<ShapeCase> cases = {
      {"Y column of length 2",
       {1, 0, 0},
       {0, 2, 0},
       {Arrow::Normal, Arrow::Normal, Arrow::Normal},
       {10, 20, 10}},
      {"X column not normalized",
       {5, 0, 0},
       {0, 1, 0},
       {Arrow::Normal, Arrow::Normal, Arrow::Normal},
       {10, 10, 10}},
      {"zero X column",
       {0, 0, 0},
       {0, 1, 0},
       {Arrow::Collapsed, Arrow::OnShaft, Arrow::Collapsed},
       {0, 10, 0}},
      {"parallel X and Y",
       {1, 0, 0},
       {2, 0, 0},
       {Arrow::OnShaft, Arrow::OnShaft, Arrow::Collapsed},
       {10, 20, 0}},
      {"zero Y column",
       {0, 0, 1},
       {0, 0, 0},
       {Arrow::OnShaft, Arrow::Collapsed, Arrow::Collapsed},
       {10, 0, 0}},
  };
  for (const ShapeCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    Pose pose = withColumns(c.x, c.y);
    vtkSmartPointer<vtkPolyData> triad = buildPoseAxes({pose.data()});
    ASSERT_EQ(triad->GetNumberOfPoints(), 12);
    for (int arrow = 0; arrow < 3; ++arrow)
    {
      SCOPED_TRACE("arrow " + std::to_string(arrow));
      // Arrow k owns points 4k to 4k + 3, so green (k = 1) has its origin at 4, its tip at 5 and
      // its head ends at 6 and 7.
      const QVector3D o = pointAt(triad, 4 * arrow), t = pointAt(triad, 4 * arrow + 1);
      const QVector3D h1 = pointAt(triad, 4 * arrow + 2), h2 = pointAt(triad, 4 * arrow + 3);
      EXPECT_NEAR((t - o).length(), c.lengths[arrow], 1e-4);
      switch (c.shapes[arrow])
      {
      case Arrow::Collapsed:
        for (const QVector3D& p : {o, t, h1, h2})
        {
          EXPECT_EQ(p, QVector3D(0, 0, 0));
        }
        break;
      case Arrow::OnShaft:
      {
        // With no sideways direction the head folds back onto the shaft: a green arrow of length
        // 20 has both head ends at 17.
        const QVector3D end = t - 3.0f * (t - o).normalized();
        EXPECT_LT((h1 - end).length(), 1e-4);
        EXPECT_LT((h2 - end).length(), 1e-4);
        break;
      }
      case Arrow::Normal:
      {
        const QVector3D back = (o - t).normalized();
        for (const QVector3D& h : {h1, h2})
        {
          // The head stays 3 long even on a shaft of 20; it does not scale with the arrow.
          EXPECT_NEAR((h - t).length(), 3.0, 1e-4);
          EXPECT_NEAR(QVector3D::dotProduct((h - t).normalized(), back), std::cos(M_PI / 4), 1e-5);
        }
        // Length and angle alone would also hold if both head lines coincided. A gap of 6 *
        // sin(45°) = 4.243 proves they lie on opposite sides.
        EXPECT_NEAR((h1 - h2).length(), 6.0 * std::sin(M_PI / 4), 1e-4);
        break;
      }
      }
    }
  }
}

TEST(AxisGlyphs, MatchesTheAppendOfOnePolyDataPerArrow)
{
  auto rotated = [](double angle, Eigen::Vector3d axis, Eigen::Vector3d t)
  {
    Eigen::Affine3d a = Eigen::Translation3d(t) * Eigen::AngleAxisd(angle, axis.normalized());
    Pose p;
    for (int r = 0; r < 3; ++r)
    {
      // Copies the upper 3x4 block; the last row keeps the identity's 0, 0, 0, 1.
      for (int c = 0; c < 4; ++c)
      {
        p.m[4 * r + c] = a.matrix()(r, c);
      }
    }
    return p;
  };
  Pose poses[] = {
      Pose(),
      translated(100.25, -3.5, 1e4),
      rotated(0.7, {1, 2, 3}, {0.1, 0.2, 0.3}),
      rotated(-2.9, {-4, 0.5, 1}, {-7, 8, 9.125}),
      withColumns({0, 0, 0}, {0, 2, 0}),
      withColumns({3, 1, 0}, {6, 2, 0}),
  };
  // Null entries after the first are skipped without ending the list: eight entries with two nulls
  // leave six triads, 72 points.
  const std::vector<double*> list = {poses[0].data(), poses[1].data(), nullptr,
                                     poses[2].data(), poses[3].data(), nullptr,
                                     poses[4].data(), poses[5].data()};

  vtkSmartPointer<vtkPolyData> ours = buildPoseAxes(list);
  vtkSmartPointer<vtkPolyData> reference = appendedTriads(list);
  ASSERT_TRUE(ours);
  ASSERT_EQ(ours->GetNumberOfPoints(), reference->GetNumberOfPoints());
  EXPECT_EQ(ours->GetNumberOfPoints(), 6 * 12);
  EXPECT_EQ(ours->GetPoints()->GetDataType(), reference->GetPoints()->GetDataType());
  for (vtkIdType i = 0; i < ours->GetNumberOfPoints(); ++i)
  {
    double a[3], b[3];
    ours->GetPoint(i, a);
    reference->GetPoint(i, b);
    for (int c = 0; c < 3; ++c)
    {
      ASSERT_EQ(a[c], b[c]) << "point " << i << " component " << c; // bit for bit
    }
  }
  EXPECT_EQ(cellIds(ours->GetLines()), cellIds(reference->GetLines()));
  // Counts cannot be negative, so a zero sum means there are no verts, polys or strips.
  EXPECT_EQ(ours->GetNumberOfVerts() + ours->GetNumberOfPolys() + ours->GetNumberOfStrips(), 0);
  EXPECT_EQ(cellColours(ours), cellColours(reference));
  EXPECT_EQ(ours->GetCellData()->GetNumberOfArrays(),
            reference->GetCellData()->GetNumberOfArrays());
  EXPECT_EQ(ours->GetPointData()->GetNumberOfArrays(),
            reference->GetPointData()->GetNumberOfArrays());
}

TEST(AxisGlyphs, TwoPosesGiveOneUnpickableActor)
{
  Host host;
  VTKWidget* view = host.view();
  // The registry is reached through a shared instance, so the test compares with the count before
  // the call rather than assuming it is empty.
  const size_t recorded = SceneRegistry::instance()->sceneActors.size();
  Pose a, b = translated(5, 5, 5);
  host.viewer->addAxis({a.data(), b.data()});

  ASSERT_EQ(view->getActors().size(), 1u);
  EXPECT_TRUE(view->getProps().empty());
  EXPECT_EQ(SceneRegistry::instance()->sceneActors.size(), recorded);
  vtkActor* actor = view->getActors().front();
  EXPECT_TRUE(view->getRenderer()->GetActors()->IsItemPresent(actor));
  // One triad of twelve corners and nine lines, drawn once per pose.
  auto* mapper = vtkScenovisTriadMapper::SafeDownCast(actor->GetMapper());
  ASSERT_TRUE(mapper);
  vtkPolyData* triad = triadsOf(actor);
  ASSERT_TRUE(triad);
  EXPECT_EQ(triad->GetNumberOfPoints(), 12);
  EXPECT_EQ(triad->GetNumberOfLines(), 9);
  EXPECT_EQ(mapper->GetNumberOfPoses(), 2);
  EXPECT_EQ(mapper->GetNumberOfDrawnPoses(), 2);
  EXPECT_EQ(actor->GetPickable(), 0);
  EXPECT_EQ(actor->GetVisibility(), 1);
  EXPECT_EQ(actor->GetProperty()->GetLineWidth(), 3.0f);
  EXPECT_TRUE(actor->GetMapper()->GetScalarVisibility());

  // Drawing again adds a second triad actor and keeps the first.
  host.viewer->addAxis({a.data()});
  EXPECT_EQ(view->getActors().size(), 2u);
  EXPECT_EQ(view->getActors().front(), actor);
}

TEST(AxisGlyphs, NothingToDrawStillResetsTheCamera)
{
  Pose pose;
  // A null in first place means nothing is drawn, even though a valid pose follows; nulls further
  // down a list are merely skipped.
  const std::vector<std::pair<std::string, std::vector<double*>>> cases = {
      {"empty list", {}},
      {"null first entry", {nullptr, pose.data()}},
  };
  for (const auto& [name, poses] : cases)
  {
    SCOPED_TRACE(name);
    Host host;
    VTKWidget* view = host.view();
    // Something for the camera to fit.
    host.viewer->addAxis({pose.data()});
    grab(view);
    // Takes the camera away from its fitted placement, so that a reset shows up as a change.
    view->getRenderer()->GetActiveCamera()->SetPosition(500, 600, 700);
    const CameraPlacement moved = cameraOf(view);

    // Counting starts after the grab above, so only what the next addAxis() call sets off is
    // counted.
    RenderCounter renders(view);
    host.viewer->addAxis(poses);
    // Runs pending events first, so that a render queued by the call would be counted too.
    processEvents();
    EXPECT_EQ(view->getActors().size(), 1u);
    EXPECT_EQ(renders.count(), 0);
    // The camera has left the place it was moved to, although no actor was added and no frame
    // rendered.
    EXPECT_FALSE(cameraOf(view) == moved);
  }
}
