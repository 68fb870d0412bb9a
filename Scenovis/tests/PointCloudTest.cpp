// Point clouds coloured by value: the map's colours where the picture shows the values, the
// scalar bar, and what a bad value count does.
#include "PointCloudRendering.h"
#include "RenderHelpers.h"
#include "VTKWidget.h"
#include "ValueColouring.h"
#include <Scenovis/Scenovis.h>

#include <gtest/gtest.h>
#include <vtkCamera.h>
#include <vtkLookupTable.h>
#include <vtkPropCollection.h>
#include <vtkScalarBarActor.h>

#include <cmath>
#include <limits>

// The viewer's internals under test.
using namespace scenovis;

using namespace testsupport;

namespace
{

const float notANumber = std::numeric_limits<float>::quiet_NaN();

QColor colourOf(const double* rgb)
{
  return QColor::fromRgbF(rgb[0], rgb[1], rgb[2]);
}

/// A square patch of points around (x, y) on the z = 0 plane, all carrying `value`.
void addPatch(float x, float y, float value, std::vector<QVector3D>& points,
              std::vector<float>& values)
{
  for (int i = 0; i < 6; ++i)
  {
    for (int j = 0; j < 6; ++j)
    {
      points.emplace_back(x + 0.04f * i, y + 0.04f * j, 0.0f);
      values.push_back(value);
    }
  }
}

int warnings = 0;
void countWarnings(QtMsgType type, const QMessageLogContext&, const QString&)
{
  warnings += type == QtWarningMsg ? 1 : 0;
}

} // namespace

TEST(PointCloud, ExtremeValuesShowTheMapsEndsAndNanIsGrey)
{
  Host host;
  // Left a patch far below the range, right one far above, in between NaN, and enough values
  // of both signs near zero that the percentiles lie inside the extremes.
  std::vector<QVector3D> points;
  std::vector<float> values;
  addPatch(-1.0f, 0.0f, -50.0f, points, values);
  addPatch(0.0f, 0.0f, notANumber, points, values);
  addPatch(1.0f, 0.0f, 50.0f, points, values);
  for (int i = 0; i < 4000; ++i)
  {
    points.emplace_back(-1.6f + 0.0009f * i, -0.6f, 0.0f);
    values.push_back(static_cast<float>(i % 7) - 3.0f);
  }
  host.viewer->renderPointCloud(points, values, "deviation (mm)");
  host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
  const QImage image = grab(host.view());

  // The scene stays left of the scalar bar, which takes the right eighth.
  const int w = image.width();
  const int h = image.height();
  const QRect left(0, 0, int(0.3 * w), h);
  const QRect middle(int(0.3 * w), 0, int(0.2 * w), h);
  const QRect right(int(0.5 * w), 0, int(0.3 * w), h);
  EXPECT_TRUE(containsColour(image, colourOf(divergingLowColour), 14, left));
  EXPECT_FALSE(containsColour(image, colourOf(divergingHighColour), 14, left));
  EXPECT_TRUE(containsColour(image, colourOf(divergingHighColour), 14, right));
  EXPECT_FALSE(containsColour(image, colourOf(divergingLowColour), 14, right));
  EXPECT_TRUE(containsColour(image, colourOf(nanValueColour), 8, middle));
  EXPECT_FALSE(containsColour(image, colourOf(divergingLowColour), 14, middle));
}

TEST(PointCloud, RangeIsRobustAndSymmetricForSignedValues)
{
  std::vector<float> signedValues;
  for (int i = 0; i < 1000; ++i)
  {
    signedValues.push_back(-1.0f + 3.0f * i / 999.0f); // -1 .. 2
  }
  signedValues[0] = -1e6f; // outliers and non-finite values must not widen the range
  signedValues[1] = 1e6f;
  signedValues.push_back(notANumber);
  signedValues.push_back(std::numeric_limits<float>::infinity());
  const ValueRange diverging = robustValueRange(signedValues);
  EXPECT_TRUE(diverging.diverging);
  EXPECT_NEAR(diverging.high, 1.94f, 0.01f);
  EXPECT_EQ(diverging.low, -diverging.high);

  std::vector<float> positive;
  for (int i = 0; i <= 100; ++i)
  {
    positive.push_back(10.0f + i);
  }
  const ValueRange sequential = robustValueRange(positive);
  EXPECT_FALSE(sequential.diverging);
  EXPECT_FLOAT_EQ(sequential.low, 12.0f);
  EXPECT_FLOAT_EQ(sequential.high, 108.0f);

  const ValueRange one = robustValueRange({3.0f, 3.0f});
  EXPECT_LT(one.low, 3.0f);
  EXPECT_GT(one.high, 3.0f);

  // The table: white at zero even for a lopsided range, the ends at the ends, NaN grey.
  ValueRange lopsided;
  ASSERT_TRUE(givenValueRange(-1.0f, 3.0f, lopsided));
  auto table = buildValueLookupTable(lopsided);
  double rgb[3];
  table->GetColor(0.0, rgb);
  EXPECT_GT(rgb[0], 0.97);
  EXPECT_GT(rgb[2], 0.97);
  table->GetColor(-5.0, rgb);
  EXPECT_NEAR(rgb[2], divergingLowColour[2], 0.01);
  table->GetColor(5.0, rgb);
  EXPECT_NEAR(rgb[0], divergingHighColour[0], 0.01);
  table->GetColor(std::nan(""), rgb);
  EXPECT_NEAR(rgb[0], nanValueColour[0], 0.01);
  EXPECT_FALSE(givenValueRange(2.0f, 1.0f, lopsided));
  EXPECT_FALSE(givenValueRange(0.0f, notANumber, lopsided));
}

TEST(PointCloud, EveryCloudWithValuesHasItsOwnBarStackedInDrawingOrder)
{
  Host host(400, 300);
  const std::vector<QVector3D> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
  host.viewer->renderPointCloud(points, {-1.0f, 0.0f, 0.5f, 1.0f}, "first");
  const int first = host.viewer->lastItem();
  host.viewer->renderPointCloud(points, {-2.0f, 0.0f, 0.5f, 2.0f}, "deviation (mm)");
  const int second = host.viewer->lastItem();
  host.viewer->renderPointCloud(points); // no values: no bar

  std::vector<vtkScalarBarActor*> bars;
  for (const auto& prop : host.view()->getProps())
  {
    if (auto* bar = vtkScalarBarActor::SafeDownCast(prop))
    {
      bars.push_back(bar);
    }
  }
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_STREQ(bars[0]->GetTitle(), "first");
  EXPECT_STREQ(bars[1]->GetTitle(), "deviation (mm)");
  EXPECT_EQ(bars[1]->GetLookupTable()->GetRange()[1], 2.0);
  EXPECT_EQ(findScalarBar(host.view()), bars[1]);
  // The first drawn stands above, each in half the height.
  const double* upper = bars[0]->GetPositionCoordinate()->GetValue();
  const double* lower = bars[1]->GetPositionCoordinate()->GetValue();
  EXPECT_GT(upper[1], lower[1] + bars[1]->GetHeight() - 1e-9);
  EXPECT_LT(bars[0]->GetHeight(), 0.45);

  // Both are drawn at the right edge, each with both ends of its map.
  const QImage image = grab(host.view());
  const int left = int(0.85 * image.width());
  const QRect top(left, 0, image.width() - left, image.height() / 2);
  const QRect bottom(left, image.height() / 2, image.width() - left, image.height() / 2);
  for (const QRect& half : {top, bottom})
  {
    EXPECT_TRUE(containsColour(image, colourOf(divergingLowColour), 14, half));
    EXPECT_TRUE(containsColour(image, colourOf(divergingHighColour), 14, half));
  }

  // The bar goes with its cloud; the one left takes the whole height.
  ASSERT_TRUE(host.viewer->remove(first));
  EXPECT_EQ(findScalarBar(host.view()), bars[1]);
  EXPECT_GT(bars[1]->GetHeight(), 0.8);
  ASSERT_TRUE(host.viewer->setVisible(second, false));
  EXPECT_FALSE(bars[1]->GetVisibility());

  host.viewer->clearVtkView();
  EXPECT_EQ(findScalarBar(host.view()), nullptr);
}

TEST(PointCloud, PlainCloudIsOneActorOfRoundDotsInItsOwnColour)
{
  Host host;
  // Dots well apart, so that each shows whole.
  std::vector<QVector3D> points;
  for (int i = 0; i < 100; ++i)
  {
    points.emplace_back(float(i % 10), float(i / 10), 0.0f);
  }
  host.viewer->renderPointCloud(points);
  ASSERT_EQ(host.view()->getProps().size(), 1u);
  EXPECT_EQ(findScalarBar(host.view()), nullptr);
  EXPECT_EQ(host.view()->getRenderer()->GetViewProps()->GetNumberOfItems(), 1);

  const QImage image = grab(host.view());
  EXPECT_GE(countColour(image, colourOf(plainCloudColour), 14), 100) << "dot centres";
  // Shaded orange, darker towards the rim; a 6 pixel disc covers about 28 pixels, a square 36.
  const int orange = countPixels(image,
                                 [](const QColor& c)
                                 {
                                   return c.red() > 120 && c.blue() < 40 &&
                                          c.green() > 0.35 * c.red() && c.green() < 0.7 * c.red();
                                 });
  EXPECT_GT(orange, 100 * 20);
  EXPECT_LT(orange, 100 * 33);
}

TEST(PointCloud, MismatchedValueCountDrawsNothingAndWarnsOnce)
{
  Host host;
  const std::vector<QVector3D> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const QImage empty = grab(host.view());
  for (const std::vector<float>& values :
       {std::vector<float>{1.0f, 2.0f}, std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}})
  {
    warnings = 0;
    QtMessageHandler previous = qInstallMessageHandler(countWarnings);
    host.viewer->renderPointCloud(points, values, "title");
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, 1) << values.size() << " values";
  }
  EXPECT_TRUE(host.view()->getProps().empty());
  EXPECT_EQ(grab(host.view()), empty);
}

TEST(PointCloud, NonFinitePointsAndValuesLeaveTheRestShowing)
{
  Host host;
  const float infinity = std::numeric_limits<float>::infinity();
  std::vector<QVector3D> points = {{notANumber, 0, 0}, {0, infinity, 0}, {0, 0, -infinity}};
  for (int i = 0; i < 25; ++i)
  {
    points.emplace_back(float(i % 5), float(i / 5), 0.0f);
  }
  // All values NaN: no range to take, every finite point grey.
  host.viewer->renderPointCloud(points, std::vector<float>(points.size(), notANumber), "t");
  host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
  const double* position = host.view()->getRenderer()->GetActiveCamera()->GetPosition();
  EXPECT_TRUE(std::isfinite(position[0]) && std::isfinite(position[1]) &&
              std::isfinite(position[2]));
  EXPECT_GE(countColour(grab(host.view()), colourOf(nanValueColour), 8), 25);
}
