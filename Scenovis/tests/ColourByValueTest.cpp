// Colour by value on paths and meshes: the map's colours where the picture shows the values,
// along a line and across a mesh, tolerance bands with their warning bands, and the values that
// are refused.
#include "RenderHelpers.h"
#include "SceneItems.h"
#include "VTKWidget.h"
#include "ValueColouring.h"
#include <Scenovis/Scenovis.h>

#include <gtest/gtest.h>
#include <vtkColorTransferFunction.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace scenovis;
using namespace testsupport;

namespace
{

QColor colourOf(const double* rgb)
{
  return QColor::fromRgbF(rgb[0], rgb[1], rgb[2]);
}

/// A straight run along x from -3 to 3 with one value per point rising with x.
struct StraightRun
{
  std::vector<QVector3D> points;
  Scenovis::PoseList poses;
  std::vector<float> values;
};

StraightRun straightRun(int n)
{
  StraightRun r;
  for (int i = 0; i < n; ++i)
  {
    const float x = -3.0f + 6.0f * i / (n - 1);
    r.points.emplace_back(x, 0.0f, 0.0f);
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    pose.translation() = Eigen::Vector3d(x, 0, 0);
    r.poses.push_back(pose);
    r.values.push_back(x);
  }
  return r;
}

/// The columns of the picture that show x from `from` to `to` (of a scene on the y = 0, z = 0
/// line or around it), read from the view's camera.
QRect column(VTKWidget* view, const QImage& image, double from, double to)
{
  vtkRenderer* renderer = view->getRenderer();
  const auto px = [renderer](double x)
  {
    renderer->SetWorldPoint(x, 0.0, 0.0, 1.0);
    renderer->WorldToDisplay();
    return int(std::lround(renderer->GetDisplayPoint()[0]));
  };
  return QRect(px(from), 0, px(to) - px(from), image.height());
}

/// The item's surface shown unlit, so that its pixels are the map's colours themselves.
void unlit(VTKWidget* view, int id)
{
  vtkProperty* property = view->scene().find(id)->actor->GetProperty();
  property->SetAmbient(1.0);
  property->SetDiffuse(0.0);
  property->SetSpecular(0.0);
  property->SetOpacity(1.0);
}

/// A strip of quads along x from -3 to 3, 2 wide in y, with its vertices' x as their values.
void drawStrip(Scenovis& viewer, int n)
{
  std::vector<float> vertices;
  std::vector<int> faces;
  for (int i = 0; i < n; ++i)
  {
    const float x = -3.0f + 6.0f * i / (n - 1);
    for (float y : {-1.0f, 1.0f})
    {
      vertices.insert(vertices.end(), {x, y, 0.0f});
    }
  }
  for (int i = 0; i + 1 < n; ++i)
  {
    const int a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
    faces.insert(faces.end(), {a, c, d, a, d, b});
  }
  viewer.setVtkMesh({vertices}, {faces}, 1.0f, false);
}

std::vector<float> stripValues(int n)
{
  std::vector<float> values;
  for (int i = 0; i < n; ++i)
  {
    const float x = -3.0f + 6.0f * i / (n - 1);
    values.insert(values.end(), {x, x});
  }
  return values;
}

} // namespace

// Every path method with values colours its line from the low end of the map to the high end.
TEST(ColourByValue, PathsAreColouredAlongTheirPoints)
{
  const StraightRun r = straightRun(61);
  const std::vector<std::pair<std::string, std::function<void(Scenovis&)>>> calls = {
      {"renderPolyline", [&](Scenovis& v) { v.renderPolyline(r.points, r.values, "feed"); }},
      {"renderGrindingSurfacing",
       [&](Scenovis& v) { v.renderGrindingSurfacing(r.poses, r.values, "feed"); }},
      {"renderSprayPainting",
       [&](Scenovis& v) { v.renderSprayPainting(r.poses, r.values, "feed"); }},
      {"renderTireMachining",
       [&](Scenovis& v) { v.renderTireMachining(r.poses, r.values, "feed"); }},
  };
  for (const auto& [name, draw] : calls)
  {
    SCOPED_TRACE(name);
    Host host(400, 300);
    host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
    draw(*host.viewer);
    const int id = host.viewer->lastItem();
    ASSERT_NE(id, 0);
    unlit(host.view(), id);
    // Bands make the ends unmistakable: blue at the left, red at the right, green between.
    ASSERT_TRUE(host.viewer->setColourMap(id, ColourMap::toleranceBands(-1.0, 1.0)));
    host.viewer->resetCamera();
    const QImage image = grab(host.view());
    EXPECT_TRUE(containsColour(image, colourOf(belowToleranceColour), 40,
                               column(host.view(), image, -2.8, -1.5)));
    EXPECT_TRUE(containsColour(image, colourOf(inToleranceColour), 40,
                               column(host.view(), image, -0.5, 0.5)));
    EXPECT_FALSE(containsColour(image, colourOf(belowToleranceColour), 40,
                                column(host.view(), image, -0.5, 0.5)));
    EXPECT_EQ(host.viewer->items().back().kind,
              name == "renderPolyline" ? ItemKind::Polyline : ItemKind::PoseSequence);
  }
}

TEST(ColourByValue, WrongValueCountsDrawNothingOrChangeNothing)
{
  Host host;
  const StraightRun r = straightRun(5);
  const std::vector<float> four(4, 1.0f);
  host.viewer->renderPolyline(r.points, four, "t");
  EXPECT_EQ(host.viewer->lastItem(), 0);
  host.viewer->renderGrindingSurfacing(r.poses, four, "t");
  EXPECT_EQ(host.viewer->lastItem(), 0);
  EXPECT_TRUE(host.viewer->items().empty());

  host.viewer->renderPolyline(r.points, false);
  const int line = host.viewer->lastItem();
  EXPECT_FALSE(host.viewer->setValues(line, four, "t"));
  EXPECT_FALSE(host.viewer->setColourMap(line, ColourMap::toleranceBands(0, 1)))
      << "an item without values has no map to change";
  ASSERT_TRUE(host.viewer->setValues(line, r.values, "t"));
  // Maps that cannot be drawn.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const ColourMap& bad :
       {ColourMap::toleranceBands(1, 0), ColourMap::toleranceBands(0, nan),
        ColourMap::toleranceBands(0, 1, -0.5), ColourMap::toleranceBands(0, 1, nan),
        ColourMap::range(ColourMap::Kind::Diverging, 2, 2),
        ColourMap::range(ColourMap::Kind::Sequential, 0, HUGE_VAL)})
  {
    EXPECT_FALSE(host.viewer->setColourMap(line, bad)) << bad.low << " " << bad.high;
  }
  EXPECT_FALSE(host.viewer->setValues(line, r.values, "t", 1.0f, 1.0f));
  std::vector<double> m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  host.viewer->addAxis({m.data()});
  EXPECT_FALSE(host.viewer->setValues(host.viewer->lastItem(), std::vector<float>(4 * 9), "t"))
      << "triads take no values";
}

// A mesh coloured by deviation: tolerance bands with warning bands, each where its values are.
TEST(ColourByValue, MeshShowsEveryToleranceBandWhereItsValuesAre)
{
  constexpr int n = 121;
  Host host(500, 300);
  host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
  drawStrip(*host.viewer, n);
  const int mesh = host.viewer->lastItem();
  ASSERT_TRUE(host.viewer->setValues(mesh, stripValues(n), "deviation (mm)"));
  ASSERT_TRUE(host.viewer->setColourMap(mesh, ColourMap::toleranceBands(-1.0, 1.0, 1.0)));
  unlit(host.view(), mesh);
  host.viewer->resetCamera();
  const QImage image = grab(host.view());

  // Left to right: below, below warning, in tolerance, above warning, above; the warning bands
  // are [-2, -1) and (1, 2].
  const struct
  {
    const char* band;
    double from, to;
    const double* colour;
  } bands[] = {{"below", -2.9, -2.2, belowToleranceColour},
               {"below warning", -1.8, -1.2, belowWarningColour},
               {"in tolerance", -0.7, 0.7, inToleranceColour},
               {"above warning", 1.2, 1.8, aboveWarningColour},
               {"above", 2.2, 2.9, aboveToleranceColour}};
  for (const auto& b : bands)
  {
    SCOPED_TRACE(b.band);
    const QRect where = column(host.view(), image, b.from, b.to);
    EXPECT_TRUE(containsColour(image, colourOf(b.colour), 10, where));
    for (const auto& other : bands)
    {
      if (other.colour != b.colour)
      {
        EXPECT_FALSE(containsColour(image, colourOf(other.colour), 10, where)) << other.band;
      }
    }
  }
}

TEST(ColourByValue, MeshValuesOverAGivenRangeMarkWhatLiesOutside)
{
  constexpr int n = 61;
  Host host(500, 300);
  host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
  drawStrip(*host.viewer, n);
  const int mesh = host.viewer->lastItem();
  ASSERT_FALSE(host.viewer->setValues(mesh, std::vector<float>(n), "d")) << "one per vertex";
  ASSERT_TRUE(host.viewer->setValues(mesh, stripValues(n), "d", -2.0f, 2.0f));
  unlit(host.view(), mesh);
  host.viewer->resetCamera();
  const QImage image = grab(host.view());
  // The scene, left of the scalar bar.
  const QRect scene(0, 0, int(0.8 * image.width()), image.height());
  EXPECT_TRUE(containsColour(image, colourOf(belowRangeColour), 10,
                             column(host.view(), image, -2.9, -2.3)));
  EXPECT_TRUE(
      containsColour(image, colourOf(aboveRangeColour), 10, column(host.view(), image, 2.3, 2.9)));
  // Inside the range the diverging map: white at zero, not the out-of-range colours.
  const QRect middle = column(host.view(), image, -0.3, 0.3);
  EXPECT_TRUE(containsColour(image, colourOf(divergingZeroColour), 16, middle));
  EXPECT_FALSE(containsColour(image, colourOf(aboveRangeColour), 40, middle));

  // setColor takes the values' colours away and the bar with them; setColourMap gives both back.
  ASSERT_TRUE(host.viewer->setColor(mesh, QColor(0, 0, 255)));
  EXPECT_FALSE(host.view()->scene().find(mesh)->bar->GetVisibility());
  EXPECT_FALSE(containsColour(grab(host.view()), colourOf(aboveRangeColour), 10, scene));
  ASSERT_TRUE(
      host.viewer->setColourMap(mesh, ColourMap::range(ColourMap::Kind::Sequential, -2, 2)));
  EXPECT_TRUE(host.view()->scene().find(mesh)->bar->GetVisibility());
  EXPECT_TRUE(containsColour(grab(host.view()), colourOf(aboveRangeColour), 10, scene));
}

// The bands' table itself: exact at every edge, whichever side the edge belongs to.
TEST(ColourByValue, ToleranceBandEdgesBelongToTheInnerBand)
{
  const ColourMap map = ColourMap::toleranceBands(-0.1, 0.2, 0.05);
  const BuiltColourMap built = buildColourMap(map, {});
  auto* bands = vtkColorTransferFunction::SafeDownCast(built.table);
  ASSERT_NE(bands, nullptr);
  const std::vector<double> edges = {-0.15, -0.1, 0.2, 0.25};
  ASSERT_EQ(built.labels.size(), edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i)
  {
    EXPECT_NEAR(built.labels[i], edges[i], 1e-12);
  }
  const struct
  {
    double value;
    const double* colour;
  } cases[] = {{-1e9, belowToleranceColour}, {-0.1500001, belowToleranceColour},
               {-0.15, belowWarningColour},  {-0.1000001, belowWarningColour},
               {-0.1, inToleranceColour},    {0.05, inToleranceColour},
               {0.2, inToleranceColour},     {0.2000001, aboveWarningColour},
               {0.25, aboveWarningColour},   {0.2500001, aboveToleranceColour},
               {1e9, aboveToleranceColour}};
  for (const auto& c : cases)
  {
    double rgb[3];
    bands->GetColor(c.value, rgb);
    for (int k = 0; k < 3; ++k)
    {
      EXPECT_NEAR(rgb[k], c.colour[k], 1e-3) << "value " << c.value << ", channel " << k;
    }
  }
  double rgb[3];
  bands->GetColor(std::nan(""), rgb);
  EXPECT_NEAR(rgb[0], nanValueColour[0], 1e-6);
}
