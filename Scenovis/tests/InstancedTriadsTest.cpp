// Triads drawn as instances of one triad against the same arrows drawn as lines of their own:
// the extent the camera fits and the items report, and the picture.
#include "AxisGlyphs.h"
#include "RenderHelpers.h"
#include "VTKWidget.h"
#include "vtkScenovisTriadMapper.h"
#include <Scenovis/Scenovis.h>

#include <Eigen/Geometry>
#include <QColor>
#include <gtest/gtest.h>
#include <vtkActor.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace scenovis;
using namespace testsupport;

namespace
{

using Matrix = std::array<double, 12>;

Matrix pose(double angle, Eigen::Vector3d axis, Eigen::Vector3d t)
{
  const Eigen::Affine3d a = Eigen::Translation3d(t) * Eigen::AngleAxisd(angle, axis.normalized());
  Matrix m{};
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      m[4 * r + c] = a.matrix()(r, c);
    }
  }
  return m;
}

Matrix withColumns(Eigen::Vector3d x, Eigen::Vector3d y, Eigen::Vector3d t)
{
  Matrix m{};
  for (int r = 0; r < 3; ++r)
  {
    m[4 * r] = x[r];
    m[4 * r + 1] = y[r];
    m[4 * r + 3] = t[r];
  }
  return m;
}

/// A grid of `n` x `n` rotated poses in the plane z = 0, `spacing` apart.
std::vector<Matrix> grid(int n, double spacing)
{
  std::vector<Matrix> poses;
  for (int i = 0; i < n; ++i)
  {
    for (int j = 0; j < n; ++j)
    {
      poses.push_back(
          pose(0.37 * (i * n + j), {1.0 + i, 2.0 - j, 3.0}, {spacing * i, spacing * j, 0}));
    }
  }
  return poses;
}

std::vector<double*> pointersTo(std::vector<Matrix>& poses, std::vector<std::size_t> nulls = {})
{
  std::vector<double*> list;
  for (Matrix& m : poses)
  {
    list.push_back(m.data());
  }
  for (std::size_t i : nulls)
  {
    list[i] = nullptr;
  }
  return list;
}

/// Equal bit for bit, NaN equal to NaN.
void expectSameBounds(const double* ours, const double* reference)
{
  for (int i = 0; i < 6; ++i)
  {
    EXPECT_EQ(std::memcmp(&ours[i], &reference[i], sizeof(double)), 0)
        << "bound " << i << ": " << ours[i] << " against " << reference[i];
  }
}

} // namespace

TEST(InstancedTriads, ReportTheExtentOfTheirArrowsAsLines)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    std::string name;
    std::vector<Matrix> poses;
    std::vector<std::size_t> nulls;
  };
  std::vector<Case> cases = {
      {"one rotated pose", {pose(0.7, {1, 2, 3}, {10, -20, 30})}, {}},
      {"scaled and degenerate columns",
       {withColumns({0, 0, 0}, {0, 2, 0}, {1, 1, 1}), withColumns({3, 1, 0}, {6, 2, 0}, {-5, 0, 0}),
        withColumns({0, 0, 1}, {0, 0, 0}, {0, 0, 9})},
       {}},
      {"null entries inside", grid(3, 15), {2, 5}},
      {"a NaN translation",
       {pose(0.2, {0, 0, 1}, {0, 0, 0}), pose(0.1, {1, 0, 0}, {nan, 0, 0})},
       {}},
      {"infinite translation", {pose(0.3, {0, 1, 0}, {inf, 0, -inf})}, {}},
      {"huge translation",
       {pose(0.3, {0, 1, 0}, {1e30, -1e30, 1e30}), pose(0, {0, 0, 1}, {0, 0, 0})},
       {}},
      // More poses than one block of the bounds' pass, a NaN in the second block only.
      {"several blocks", grid(80, 4), {4200}},
  };
  cases.back().poses[5000][3] = nan;

  for (Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::vector<double*> list = pointersTo(c.poses, c.nulls);
    vtkSmartPointer<vtkScenovisTriadMapper> ours = buildInstancedTriads(list, 12.5);
    vtkSmartPointer<vtkPolyData> lines = buildPoseAxes(list, 12.5);
    ASSERT_TRUE(ours);
    ASSERT_TRUE(lines);
    EXPECT_EQ(ours->GetNumberOfPoses(), lines->GetNumberOfPoints() / 12);
    auto reference = vtkSmartPointer<vtkPolyDataMapper>::New();
    reference->SetInputData(lines);
    // The camera's extent, as a poly data mapper gives it, and the points' as the item lists it.
    expectSameBounds(ours->GetBounds(), reference->GetBounds());
    expectSameBounds(ours->GetPointBounds(), lines->GetBounds());
  }
}

namespace
{

/// The same arrows drawn by a poly data mapper, as the viewer drew triads before instancing.
vtkSmartPointer<vtkActor> linesActor(const std::vector<double*>& poses, double length)
{
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputData(buildPoseAxes(poses, length));
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);
  actor->SetPickable(0);
  actor->GetProperty()->SetLineWidth(3.0f);
  return actor;
}

int channelDistance(const QColor& a, const QColor& b)
{
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                   std::abs(a.blue() - b.blue())});
}

struct Comparison
{
  int drawn = 0;     // pixels off the background in either picture
  int different = 0; // pixels that differ by more than a rounding of the two
};

/// `empty` is the view without either drawing: a pixel that neither changes is no drawn pixel.
Comparison compare(const QImage& a, const QImage& b, const QImage& empty)
{
  Comparison result;
  for (int y = 0; y < a.height(); ++y)
  {
    for (int x = 0; x < a.width(); ++x)
    {
      const QColor ca = a.pixelColor(x, y), cb = b.pixelColor(x, y), ce = empty.pixelColor(x, y);
      if (channelDistance(ca, ce) <= 12 && channelDistance(cb, ce) <= 12)
      {
        continue;
      }
      ++result.drawn;
      result.different += channelDistance(ca, cb) > 12 ? 1 : 0;
    }
  }
  return result;
}

} // namespace

TEST(InstancedTriads, ShowTheSamePictureAsTheirArrowsDrawnAsLines)
{
  struct Case
  {
    std::string name;
    std::vector<Matrix> poses;
    // Applied to the instanced item through the viewer's handle and to the lines' actor alike.
    std::function<void(Scenovis&, int)> handle;
    std::function<void(vtkActor*)> lines;
  };
  const auto none = [](Scenovis&, int) {};
  const auto nothing = [](vtkActor*) {};
  const std::vector<Case> cases = {
      {"one rotated pose", {pose(0.7, {1, 2, 3}, {0, 0, 0})}, none, nothing},
      {"scaled and degenerate columns",
       {withColumns({1, 0, 0}, {0, 2, 0}, {0, 0, 0}), withColumns({0, 0, 0}, {0, 1, 0}, {30, 0, 0}),
        withColumns({1, 0, 0}, {2, 0, 0}, {0, 30, 0}),
        withColumns({3, 1, 0}, {6, 2, 1}, {30, 30, 0})},
       none,
       nothing},
      {"a grid of 400 poses", grid(20, 6), none, nothing},
      {"one colour and wider lines", grid(4, 14),
       [](Scenovis& v, int id)
       {
         v.setColor(id, QColor(200, 120, 40));
         v.setLineWidth(id, 5.0f);
       },
       [](vtkActor* a)
       {
         a->GetMapper()->ScalarVisibilityOff();
         a->GetProperty()->SetColor(200 / 255.0, 120 / 255.0, 40 / 255.0);
         a->GetProperty()->SetLineWidth(5.0f);
       }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<Matrix> poses = c.poses;
    const std::vector<double*> list = pointersTo(poses);
    Host host(400, 400);
    host.viewer->addAxis(list);
    const int id = host.viewer->lastItem();
    ASSERT_NE(id, 0);
    c.handle(*host.viewer, id);
    const QImage instanced = grab(host.view());

    // The old drawing in its place, under the same camera.
    host.viewer->setVisible(id, false);
    const QImage empty = grab(host.view());
    vtkSmartPointer<vtkActor> reference = linesActor(list, host.viewer->triadLength());
    c.lines(reference);
    host.view()->getRenderer()->AddActor(reference);
    host.view()->requestRepaint();
    const QImage lines = grab(host.view());

    const Comparison result = compare(instanced, lines, empty);
    EXPECT_GT(result.drawn, 200);
    // A float rounded the other way may move a line's end by a pixel, no more.
    EXPECT_LE(result.different, std::max(4, result.drawn / 200))
        << result.different << " of " << result.drawn << " drawn pixels differ";
    host.view()->getRenderer()->RemoveActor(reference);
  }
}
