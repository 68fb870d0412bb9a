// The scalar bar of an item with values: its title over the bar, the tolerance bands with a
// label at every edge and each band's colour starting there, and the swatches for NaN and for
// values outside a host's range.
#include "PointCloudRendering.h"
#include "RenderHelpers.h"
#include "VTKWidget.h"
#include "ValueColouring.h"
#include <Scenovis/Scenovis.h>

#include <gtest/gtest.h>
#include <vtkDoubleArray.h>
#include <vtkRenderer.h>
#include <vtkScalarBarActor.h>
#include <vtkScalarsToColors.h>

#include <cmath>

using namespace scenovis;
using namespace testsupport;

namespace
{

QColor colourOf(const double* rgb)
{
  return QColor::fromRgbF(rgb[0], rgb[1], rgb[2]);
}

bool near(const QColor& a, const QColor& b, int tolerance)
{
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

/// The rectangle of the right half of the picture made of the columns whose pixels in the bar's
/// colours span more than a quarter of its height: the bar itself, found in the picture rather
/// than in VTK's layout, and not a dot of the scene in the same colours.
QRect colouredBar(const QImage& image, const std::vector<const double*>& colours)
{
  QRect found;
  for (int x = image.width() / 2; x < image.width(); ++x)
  {
    QRect column;
    for (int y = 0; y < image.height(); ++y)
    {
      const QColor pixel(image.pixel(x, y));
      for (const double* colour : colours)
      {
        if (near(pixel, colourOf(colour), 6))
        {
          column |= QRect(x, y, 1, 1);
          break;
        }
      }
    }
    if (column.height() > image.height() / 4)
    {
      found |= column;
    }
  }
  return found;
}

/// A cloud of a few points whose values span `low` to `high`, drawn with values.
int drawCloud(Scenovis& viewer, float low, float high, const QString& title)
{
  viewer.renderPointCloud({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {low, 0.5f * (low + high), high},
                          title);
  return viewer.lastItem();
}

} // namespace

// VTK centres the title over the bar's whole frame, which reaches far left of the bar.
TEST(ScalarBar, TitleIsCentredOverTheBar)
{
  for (const char* title : {"d", "deviation (mm)"})
  {
    SCOPED_TRACE(title);
    Host host(600, 400);
    drawCloud(*host.viewer, -1.0f, 1.0f, title);
    const QImage image = grab(host.view());
    const QRect coloured = colouredBar(image, {divergingLowColour, divergingHighColour});
    ASSERT_GT(coloured.width(), 4);
    // The title's dark text in the rows above the bar, clear of the top label at its edge.
    int left = image.width(), right = -1, count = 0;
    for (int y = std::max(0, coloured.top() - 30); y < coloured.top() - 8; ++y)
    {
      for (int x = image.width() / 2; x < image.width(); ++x)
      {
        const QColor c(image.pixel(x, y));
        if (c.red() < 90 && c.green() < 90 && c.blue() < 90)
        {
          left = std::min(left, x);
          right = std::max(right, x);
          ++count;
        }
      }
    }
    ASSERT_GT(count, 5) << "no title drawn above the bar";
    // Over the bar's centre, unless the view's right edge is nearer than half the title.
    const double half = (right - left) / 2.0;
    const double barCentre = coloured.left() + coloured.width() / 2.0;
    const double expected = std::min(barCentre, image.width() - 2.0 - half);
    EXPECT_NEAR((left + right) / 2.0, expected, 4.0);
    EXPECT_LT(right, image.width());
  }
}

TEST(ScalarBar, ToleranceBandsHaveLabelsAtTheirEdgesAndTheirColoursStartThere)
{
  Host host(500, 500);
  const int id = drawCloud(*host.viewer, -0.4f, 0.4f, "deviation (mm)");
  const ColourMap map = ColourMap::toleranceBands(-0.1, 0.2, 0.05);
  ASSERT_TRUE(host.viewer->setColourMap(id, map));
  const QImage image = grab(host.view());
  vtkScalarBarActor* bar = findScalarBar(host.view());
  ASSERT_TRUE(bar->GetUseCustomLabels());
  vtkDoubleArray* labels = bar->GetCustomLabels();
  const std::vector<double> edges = {-0.15, -0.1, 0.2, 0.25};
  ASSERT_EQ(labels->GetNumberOfValues(), vtkIdType(edges.size()));
  for (std::size_t i = 0; i < edges.size(); ++i)
  {
    EXPECT_NEAR(labels->GetValue(vtkIdType(i)), edges[i], 1e-12);
  }

  // The bar runs linearly over the table's range; at each edge's height the colour changes
  // from the band below to the band above within a pixel or two.
  const QRect coloured =
      colouredBar(image, {belowToleranceColour, belowWarningColour, inToleranceColour,
                          aboveWarningColour, aboveToleranceColour});
  ASSERT_GT(coloured.height(), 200);
  const double* range = bar->GetLookupTable()->GetRange();
  const int x = coloured.left() + coloured.width() / 2;
  const auto rowOf = [&](double value)
  {
    return coloured.bottom() + 1.0 - (value - range[0]) / (range[1] - range[0]) * coloured.height();
  };
  const double* below[] = {belowToleranceColour, belowWarningColour, inToleranceColour,
                           aboveWarningColour};
  const double* above[] = {belowWarningColour, inToleranceColour, aboveWarningColour,
                           aboveToleranceColour};
  for (std::size_t i = 0; i < edges.size(); ++i)
  {
    SCOPED_TRACE(edges[i]);
    const int row = int(std::lround(rowOf(edges[i])));
    EXPECT_TRUE(near(QColor(image.pixel(x, row + 3)), colourOf(below[i]), 12));
    EXPECT_TRUE(near(QColor(image.pixel(x, row - 3)), colourOf(above[i]), 12));
  }
  // The NaN swatch sits below the bar, in its own grey.
  EXPECT_TRUE(containsColour(image, colourOf(nanValueColour), 6,
                             QRect(coloured.left(), coloured.bottom() + 1, coloured.width(), 60)));
}

// A host's range marks the values outside it with swatches of their own below the bar; the
// values' own range keeps the end colours, as clouds have always been drawn.
TEST(ScalarBar, SwatchesShowTheColoursOutsideAHostsRange)
{
  const struct
  {
    const char* name;
    ColourMap map;
    bool swatches;
  } cases[] = {{"diverging", ColourMap::range(ColourMap::Kind::Diverging, -1, 1), true},
               {"sequential", ColourMap::range(ColourMap::Kind::Sequential, 0, 1), true},
               {"from the values", ColourMap(), false}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    Host host(500, 500);
    const int id = drawCloud(*host.viewer, -2.0f, 2.0f, "t");
    ASSERT_TRUE(host.viewer->setColourMap(id, c.map));
    const QImage image = grab(host.view());
    vtkScalarBarActor* bar = findScalarBar(host.view());
    EXPECT_EQ(bar->GetDrawBelowRangeSwatch(), c.swatches);
    EXPECT_EQ(bar->GetDrawAboveRangeSwatch(), c.swatches);
    EXPECT_TRUE(bar->GetDrawNanAnnotation());
    const QRect right(int(0.85 * image.width()), 0, image.width() - int(0.85 * image.width()),
                      image.height());
    EXPECT_EQ(containsColour(image, colourOf(aboveRangeColour), 6, right), c.swatches);
    EXPECT_EQ(containsColour(image, colourOf(belowRangeColour), 6, right), c.swatches);
    EXPECT_TRUE(containsColour(image, colourOf(nanValueColour), 6, right));
  }
}
