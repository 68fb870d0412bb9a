// The camera and the pictures a host asks for: the first drawing's isometric camera,
// setViewDirection's side, resetCamera, and saveScreenshot's files and failures.
#include "RenderHelpers.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QFile>
#include <QImageReader>
#include <gtest/gtest.h>
#include <vtkCamera.h>
#include <vtkRenderWindow.h>

#include <cmath>

using namespace testsupport;

namespace
{

/// The unit vector from the focal point to the camera.
QVector3D cameraSide(VTKWidget* view)
{
  vtkCamera* camera = view->getRenderer()->GetActiveCamera();
  const double* p = camera->GetPosition();
  const double* f = camera->GetFocalPoint();
  return QVector3D(float(p[0] - f[0]), float(p[1] - f[1]), float(p[2] - f[2])).normalized();
}

QVector3D viewUp(VTKWidget* view)
{
  const double* u = view->getRenderer()->GetActiveCamera()->GetViewUp();
  return QVector3D(float(u[0]), float(u[1]), float(u[2]));
}

void expectNear(const QVector3D& a, const QVector3D& b, const char* what)
{
  EXPECT_LT((a - b).length(), 1e-4f)
      << what << ": (" << a.x() << ", " << a.y() << ", " << a.z() << ") against (" << b.x() << ", "
      << b.y() << ", " << b.z() << ")";
}

bool redDominant(const QColor& c)
{
  return c.red() > c.green() + 60 && c.red() > c.blue() + 60;
}
bool greenDominant(const QColor& c)
{
  return c.green() > c.red() + 60 && c.green() > c.blue() + 60;
}

/// The mean column of the pixels that pass `test`; -1 when none does.
double meanColumn(const QImage& image, bool (*test)(const QColor&))
{
  double sum = 0;
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
  {
    for (int x = 0; x < image.width(); ++x)
    {
      if (test(QColor(image.pixel(x, y))))
      {
        sum += x;
        ++n;
      }
    }
  }
  return n ? sum / n : -1.0;
}

/// A red ball at x = -1 and a green one at x = +1.
void drawTwoBalls(Host& host)
{
  host.view()->addActor(flatActor(sphere(-1, 0, 0, 0.5), Qt::red));
  host.view()->addActor(flatActor(sphere(1, 0, 0, 0.5), Qt::green));
}

} // namespace

TEST(ViewControl, FirstDrawingGetsTheIsometricCameraAndLaterOnesKeepTheirs)
{
  Host host;
  grab(host.view()); // shown empty first, as a host window is
  host.viewer->renderPolyline({{0, 0, 0}, {100, 0, 0}, {100, 50, 20}}, false);
  expectNear(cameraSide(host.view()), QVector3D(1, 1, 1).normalized(), "first drawing");
  EXPECT_GT(viewUp(host.view()).z(), 0.8f);
  EXPECT_GT(countPixels(grab(host.view()), [](const QColor& c)
                        { return c.red() < 90 && c.green() > 150 && c.blue() > 150; }),
            50)
      << "the first drawing is in view";

  // After that a polyline leaves the camera where it is, as before.
  vtkCamera* camera = host.view()->getRenderer()->GetActiveCamera();
  camera->Azimuth(30);
  const QVector3D moved = cameraSide(host.view());
  host.viewer->renderPolyline({{0, 0, 0}, {1000, 0, 0}}, false);
  expectNear(cameraSide(host.view()), moved, "second drawing");

  // A direction set before the first drawing stands.
  Host chosen;
  chosen.viewer->setViewDirection({0, 1, 0}, {0, 0, 1});
  chosen.viewer->renderPolyline({{0, 0, 0}, {100, 0, 0}}, false);
  expectNear(cameraSide(chosen.view()), QVector3D(0, -1, 0), "chosen before");
}

TEST(ViewControl, SetViewDirectionPutsTheCameraOnThatSideAndFits)
{
  const struct
  {
    QVector3D direction, up;
    bool redLeft; // seen from this side, is the red ball at -x on the left?
  } cases[] = {
      {{0, 0, -1}, {0, 1, 0}, true},    // top
      {{0, 1, 0}, {0, 0, 1}, true},     // front
      {{0, -1, 0}, {0, 0, 1}, false},   // back
      {{-1, -1, -1}, {0, 0, 1}, false}, // isometric: +x runs to the lower left
      {{0, 0, -2}, {0, 3, 1}, true},    // lengths do not matter, up is made perpendicular
  };
  Host host;
  drawTwoBalls(host);
  for (const auto& c : cases)
  {
    SCOPED_TRACE(QString("direction %1 %2 %3")
                     .arg(c.direction.x())
                     .arg(c.direction.y())
                     .arg(c.direction.z())
                     .toStdString());
    host.view()->getRenderer()->GetActiveCamera()->Dolly(5.0); // far too close: must be refitted
    host.viewer->setViewDirection(c.direction, c.up);
    expectNear(cameraSide(host.view()), -c.direction.normalized(), "camera side");
    EXPECT_GT(QVector3D::dotProduct(viewUp(host.view()), c.up.normalized()), 0.7f);
    const QImage image = grab(host.view());
    const double red = meanColumn(image, redDominant);
    const double green = meanColumn(image, greenDominant);
    ASSERT_GE(red, 0.0) << "the red ball is in view";
    ASSERT_GE(green, 0.0) << "the green ball is in view";
    EXPECT_EQ(red < green, c.redLeft) << "red at column " << red << ", green at " << green;
  }

  // Unusable vectors leave the camera as it is.
  const QVector3D before = cameraSide(host.view());
  host.viewer->setViewDirection({0, 0, 0}, {0, 0, 1});
  host.viewer->setViewDirection({0, 0, 1}, {0, 0, 2});
  host.viewer->setViewDirection({NAN, 0, 1}, {0, 1, 0});
  expectNear(cameraSide(host.view()), before, "after unusable vectors");
}

TEST(ViewControl, ResetCameraFitsWhatIsVisibleKeepingTheDirection)
{
  Host host;
  drawTwoBalls(host);
  host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
  grab(host.view());
  vtkCamera* camera = host.view()->getRenderer()->GetActiveCamera();
  camera->SetFocalPoint(50, 50, 0); // the balls are out of view
  camera->SetPosition(50, 50, 10);
  host.view()->requestRepaint();
  ASSERT_LT(meanColumn(grab(host.view()), redDominant), 0.0);

  host.viewer->resetCamera();
  expectNear(cameraSide(host.view()), QVector3D(0, 0, 1), "direction kept");
  const QImage image = grab(host.view());
  EXPECT_GE(meanColumn(image, redDominant), 0.0);
  EXPECT_GE(meanColumn(image, greenDominant), 0.0);
}

TEST(ViewControl, SaveScreenshotWritesThePngAtTheAskedSize)
{
  Host host(320, 240);
  drawTwoBalls(host);
  host.viewer->renderPolyline({{-1, -0.8f, 0}, {1, -0.8f, 0}}, false);
  host.viewer->setViewDirection({0, 0, -1}, {0, 1, 0});
  const QImage shown = grab(host.view());

  const QString own = tempPath("own.png");
  ASSERT_TRUE(host.viewer->saveScreenshot(own)) << host.viewer->lastError().toStdString();
  EXPECT_EQ(QImageReader(own).format(), "png");
  const QImage ownImage = QImage(own).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(ownImage.size(), shown.size());
  // The view as it looks: the same picture as the widget shows, up to rounding.
  int differing = 0;
  for (int y = 0; y < shown.height(); ++y)
  {
    for (int x = 0; x < shown.width(); ++x)
    {
      const QColor a(shown.pixel(x, y)), b(ownImage.pixel(x, y));
      differing += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                               std::abs(a.blue() - b.blue()) >
                           12
                       ? 1
                       : 0;
    }
  }
  EXPECT_LT(differing, shown.width() * shown.height() / 200);

  // Twice the size: the balls' areas grow four times, and so does the 3 pixel line, whose
  // width scales with the picture instead of staying 3 pixels.
  const QString big = tempPath("big.png");
  ASSERT_TRUE(host.viewer->saveScreenshot(big, QSize(640, 480)));
  const QImage bigImage = QImage(big).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(bigImage.size(), QSize(640, 480));
  const auto cyan = [](const QColor& c)
  { return c.red() < 90 && c.green() > 150 && c.blue() > 150; };
  const double lineRatio = double(countPixels(bigImage, cyan)) / countPixels(ownImage, cyan);
  const double ballRatio =
      double(countPixels(bigImage, redDominant)) / countPixels(ownImage, redDominant);
  EXPECT_NEAR(ballRatio, 4.0, 0.4);
  EXPECT_NEAR(lineRatio, 4.0, 0.8);
  // The widget is left as it was.
  EXPECT_EQ(host.view()->renderWindow()->GetSize()[0], 320);
  EXPECT_GT(countPixels(grab(host.view()), redDominant), 0);
}

TEST(ViewControl, SaveScreenshotFailsWithAReason)
{
  Host host;
  const QString intoMissingFolder = tempPath("no-such-folder/shot.png");
  // A view never shown renders off screen; the file is what fails.
  EXPECT_FALSE(host.viewer->saveScreenshot(intoMissingFolder)) << "before the view was shown";
  EXPECT_TRUE(host.viewer->lastError().contains(intoMissingFolder))
      << host.viewer->lastError().toStdString();

  grab(host.view());
  EXPECT_FALSE(host.viewer->saveScreenshot(intoMissingFolder));
  EXPECT_TRUE(host.viewer->lastError().contains(intoMissingFolder))
      << host.viewer->lastError().toStdString();
  EXPECT_FALSE(QFile::exists(intoMissingFolder));
  EXPECT_FALSE(host.viewer->saveScreenshot(tempPath("huge.png"), QSize(100000, 10)));
  EXPECT_TRUE(host.viewer->lastError().contains("100000"))
      << host.viewer->lastError().toStdString();

  Scenovis noView(nullptr);
  EXPECT_FALSE(noView.saveScreenshot(tempPath("none.png")));
  EXPECT_FALSE(noView.lastError().isEmpty());
}
