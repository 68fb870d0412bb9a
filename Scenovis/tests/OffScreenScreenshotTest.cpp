// Pictures of a view that has never been shown: the same picture as after showing it, at the
// widget's size or another, with the host's Qt overlays when asked, and the widget left hidden.
#include "RenderHelpers.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QLabel>
#include <gtest/gtest.h>

#include <cmath>

using namespace scenovis;
using namespace testsupport;

namespace
{

bool redDominant(const QColor& c)
{
  return c.red() > c.green() + 40 && c.red() > c.blue() + 40;
}

/// The share of pixels that differ by more than `tolerance` in some channel.
double differingShare(const QImage& a, const QImage& b, int tolerance)
{
  if (a.size() != b.size())
  {
    return 1.0;
  }
  long differing = 0;
  for (int y = 0; y < a.height(); ++y)
  {
    for (int x = 0; x < a.width(); ++x)
    {
      const QColor p(a.pixel(x, y)), q(b.pixel(x, y));
      differing += std::abs(p.red() - q.red()) > tolerance ||
                           std::abs(p.green() - q.green()) > tolerance ||
                           std::abs(p.blue() - q.blue()) > tolerance
                       ? 1
                       : 0;
    }
  }
  return double(differing) / (double(a.width()) * a.height());
}

/// A scene of every kind of drawing a report shows: a part, a path coloured by value, triads
/// and a cloud with its scalar bar.
void drawReportScene(Scenovis& viewer)
{
  std::vector<QVector3D> points;
  std::vector<float> values;
  for (int i = 0; i < 40; ++i)
  {
    points.emplace_back(float(i) / 4.0f, std::sin(i / 5.0f) * 3.0f, 1.0f);
    values.push_back(float(i));
  }
  viewer.setVtkMesh({{0, 0, 0, 10, 0, 0, 10, 6, 0, 0, 6, 0}}, {{0, 1, 2, 0, 2, 3}}, 1.0f, false);
  viewer.setColor(viewer.lastItem(), QColor(220, 40, 30));
  viewer.renderPolyline(points, values, "feed (mm/s)");
  std::vector<double> pose = {1, 0, 0, 2, 0, 1, 0, 2, 0, 0, 1, 2};
  viewer.addAxis({pose.data()});
  viewer.renderPointCloud(points, values, "deviation (mm)", -10, 10);
}

} // namespace

TEST(OffScreenScreenshot, NeverShownViewGivesThePictureItShowsOnceShown)
{
  for (const QSize& size : {QSize(), QSize(500, 260)})
  {
    SCOPED_TRACE(size.isValid() ? "500 x 260" : "the widget's size");
    Host hidden(360, 240);
    drawReportScene(*hidden.viewer);
    const QString before = tempPath("before.png");
    ASSERT_TRUE(hidden.viewer->saveScreenshot(before, size))
        << hidden.viewer->lastError().toStdString();
    EXPECT_TRUE(hidden.viewer->lastError().isEmpty());
    EXPECT_FALSE(hidden.window.isVisible()) << "the picture does not show the widget";
    const QImage unshown(before);
    ASSERT_EQ(unshown.size(), size.isValid() ? size : QSize(360, 240));
    EXPECT_GT(countPixels(unshown, redDominant), 2000) << "the part is in the picture";

    // The widget shows its scene as if no picture had been made, and a picture now is the same.
    EXPECT_GT(countPixels(grab(hidden.view()), redDominant), 2000);
    const QString after = tempPath("after.png");
    ASSERT_TRUE(hidden.viewer->saveScreenshot(after, size));
    const QImage shown(after);
    EXPECT_LT(differingShare(unshown, shown, 24), 0.005);
  }
}

TEST(OffScreenScreenshot, OverlaysArePaintedWhereTheyStandWhenAsked)
{
  Host host(300, 200);
  drawReportScene(*host.viewer);
  auto* caption = new QLabel(QStringLiteral("caption"), host.viewer->getVtkView());
  caption->setGeometry(10, 10, 80, 24);
  caption->setStyleSheet("QLabel { background: rgb(0, 200, 0); color: rgb(0, 200, 0); }");
  auto* hiddenCaption = new QLabel(QStringLiteral("hidden"), host.viewer->getVtkView());
  hiddenCaption->setGeometry(10, 150, 80, 24);
  hiddenCaption->setStyleSheet("QLabel { background: rgb(200, 0, 200); }");
  hiddenCaption->hide();
  const QColor green(0, 200, 0);
  const QColor magenta(200, 0, 200);

  for (const bool shownFirst : {false, true})
  {
    SCOPED_TRACE(shownFirst ? "shown" : "never shown");
    if (shownFirst)
    {
      grab(host.view());
    }
    const QString without = tempPath("without.png");
    const QString with = tempPath("with.png");
    ASSERT_TRUE(host.viewer->saveScreenshot(without, QSize(), false));
    ASSERT_TRUE(host.viewer->saveScreenshot(with, QSize(600, 400), true));
    EXPECT_EQ(countColour(QImage(without), green, 8), 0);
    const QImage overlaid(with);
    // At twice the size the caption covers about four times its 80 x 24 pixels, where it stands.
    EXPECT_NEAR(countColour(overlaid, green, 8), 4 * 80 * 24, 4 * 80 * 24 * 0.1);
    EXPECT_TRUE(containsColour(overlaid, green, 8, QRect(20, 20, 20, 20)));
    EXPECT_FALSE(containsColour(overlaid, green, 8, QRect(200, 0, 400, 400)));
    EXPECT_EQ(countColour(overlaid, magenta, 8), 0) << "hidden overlays stay out";
  }
}
