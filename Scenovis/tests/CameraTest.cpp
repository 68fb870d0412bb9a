// The camera a host saves and restores: camera() gives back what setCamera() placed, a camera
// that cannot be placed is refused, and a saved camera set on another view of the same scene
// shows the same picture, also on a view not yet shown and in its screenshot.
#include "RenderHelpers.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <gtest/gtest.h>
#include <vtkCamera.h>

#include <cmath>
#include <limits>

using namespace scenovis;
using namespace testsupport;

namespace
{

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

void expectSameCamera(const Camera& a, const Camera& b, const char* what)
{
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_NEAR(a.position[i], b.position[i], 1e-9) << what << ", position " << i;
    EXPECT_NEAR(a.focalPoint[i], b.focalPoint[i], 1e-9) << what << ", focal point " << i;
    EXPECT_NEAR(a.viewUp[i], b.viewUp[i], 1e-9) << what << ", view up " << i;
  }
  EXPECT_EQ(a.parallelProjection, b.parallelProjection) << what;
  EXPECT_NEAR(a.viewAngle, b.viewAngle, 1e-12) << what;
  EXPECT_NEAR(a.parallelScale, b.parallelScale, 1e-12) << what;
}

Camera placedAt(std::array<double, 3> position, std::array<double, 3> focal,
                std::array<double, 3> up, bool parallel, double angle, double scale)
{
  Camera c;
  c.position = position;
  c.focalPoint = focal;
  c.viewUp = up;
  c.parallelProjection = parallel;
  c.viewAngle = angle;
  c.parallelScale = scale;
  return c;
}

/// A red ball, a green one and a blue one, not in a plane with the origin, so that every turn
/// of the camera changes the picture.
void drawThreeBalls(Scenovis& viewer)
{
  auto* view = static_cast<VTKWidget*>(viewer.getVtkView());
  view->addActor(flatActor(sphere(-2, 0, 0, 0.8), Qt::red));
  view->addActor(flatActor(sphere(2, 1, 0, 0.6), Qt::green));
  view->addActor(flatActor(sphere(0, -1, 3, 0.7), Qt::blue));
  viewer.resetCamera();
}

/// The pixels whose colour differs in some channel by more than `tolerance`.
int differingPixels(const QImage& a, const QImage& b, int tolerance = 24)
{
  if (a.size() != b.size())
  {
    return a.width() * a.height();
  }
  int differing = 0;
  for (int y = 0; y < a.height(); ++y)
  {
    for (int x = 0; x < a.width(); ++x)
    {
      const QColor p(a.pixel(x, y)), q(b.pixel(x, y));
      if (std::abs(p.red() - q.red()) > tolerance || std::abs(p.green() - q.green()) > tolerance ||
          std::abs(p.blue() - q.blue()) > tolerance)
      {
        ++differing;
      }
    }
  }
  return differing;
}

} // namespace

TEST(Camera, WhatIsSetIsWhatIsReadBackAndRefusedCamerasChangeNothing)
{
  Host host;
  Scenovis& viewer = *host.viewer;
  drawThreeBalls(viewer);

  const struct
  {
    const char* name;
    Camera camera;
  } placeable[] = {
      {"perspective, oblique", placedAt({10, -20, 15}, {1, 2, 3}, {0, 0, 1}, false, 42.5, 7.25)},
      {"parallel from above", placedAt({0, 0, 100}, {0, 0, 0}, {0, 1, 0}, true, 30, 3.5)},
      {"far off the origin",
       placedAt({1e6 + 5, 2e6, -3e6}, {1e6, 2e6, -3e6 + 1}, {1, 0, 0}, false, 1.0, 1e5)},
  };
  for (const auto& c : placeable)
  {
    ASSERT_TRUE(viewer.setCamera(c.camera)) << c.name;
    Camera expected = c.camera;
    // The view up comes back perpendicular to the direction of view and of unit length.
    vtkCamera* active = host.view()->getRenderer()->GetActiveCamera();
    active->GetViewUp(expected.viewUp.data());
    expectSameCamera(viewer.camera(), expected, c.name);
    EXPECT_NEAR(active->GetViewPlaneNormal()[0] * expected.viewUp[0] +
                    active->GetViewPlaneNormal()[1] * expected.viewUp[1] +
                    active->GetViewPlaneNormal()[2] * expected.viewUp[2],
                0.0, 1e-9)
        << c.name;
  }
  // An up that leans toward the direction of view is straightened, keeping its side.
  ASSERT_TRUE(viewer.setCamera(placedAt({0, -10, 0}, {0, 0, 0}, {0, 3, 4}, false, 30, 1)));
  expectSameCamera(viewer.camera(), placedAt({0, -10, 0}, {0, 0, 0}, {0, 0, 1}, false, 30, 1),
                   "a leaning up");

  const Camera before = viewer.camera();
  const struct
  {
    const char* name;
    Camera camera;
  } refused[] = {
      {"position on the focal point", placedAt({1, 2, 3}, {1, 2, 3}, {0, 0, 1}, false, 30, 1)},
      {"NaN position", placedAt({notANumber, 0, 5}, {0, 0, 0}, {0, 1, 0}, false, 30, 1)},
      {"infinite focal point", placedAt({0, 0, 5}, {0, infinity, 0}, {0, 1, 0}, false, 30, 1)},
      {"zero up", placedAt({0, 0, 5}, {0, 0, 0}, {0, 0, 0}, false, 30, 1)},
      {"up along the view", placedAt({0, 0, 5}, {0, 0, 0}, {0, 0, -2}, false, 30, 1)},
      {"NaN up", placedAt({0, 0, 5}, {0, 0, 0}, {notANumber, 1, 0}, false, 30, 1)},
      {"zero view angle", placedAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0}, false, 0, 1)},
      {"view angle of 180", placedAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0}, false, 180, 1)},
      {"NaN view angle", placedAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0}, false, notANumber, 1)},
      {"negative parallel scale", placedAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0}, true, 30, -1)},
      {"infinite parallel scale", placedAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0}, true, 30, infinity)},
      {"a direction that overflows",
       placedAt({-1.7e308, 0, 0}, {1.7e308, 0, 0}, {0, 1, 0}, false, 30, 1)},
  };
  for (const auto& c : refused)
  {
    EXPECT_FALSE(viewer.setCamera(c.camera)) << c.name;
    expectSameCamera(viewer.camera(), before, c.name);
  }

  // Without a widget: the default camera, and nothing to place.
  QObject notAWidget;
  Scenovis headless(&notAWidget);
  expectSameCamera(headless.camera(), Camera(), "no widget");
  EXPECT_FALSE(headless.setCamera(placeable[0].camera));
}

TEST(Camera, ASavedCameraShowsTheSamePictureOnAnotherViewOfTheScene)
{
  // The user turns and zooms the first view with the mouse; the host saves its camera.
  const struct
  {
    const char* name;
    bool parallel;
  } projections[] = {{"perspective", false}, {"parallel", true}};
  for (const auto& p : projections)
  {
    Host original;
    drawThreeBalls(*original.viewer);
    grab(original.view()); // the user turns a view that is on the screen
    vtkCamera* turned = original.view()->getRenderer()->GetActiveCamera();
    turned->SetParallelProjection(p.parallel ? 1 : 0);
    original.viewer->resetCamera();
    turned->Azimuth(70);
    turned->Elevation(25);
    turned->Roll(15);
    turned->OrthogonalizeViewUp();
    turned->Zoom(1.6);
    original.view()->getRenderer()->ResetCameraClippingRange();
    const QImage saved = grab(original.view());
    const Camera camera = original.viewer->camera();

    // The view of a reopened session: its first drawing fits its own camera while it is not
    // yet shown, and showing it would fit again; the saved camera is set before it is shown.
    Host reopened;
    drawThreeBalls(*reopened.viewer);
    const QImage fitted = grab(reopened.view());
    Host hidden;
    drawThreeBalls(*hidden.viewer);
    ASSERT_FALSE(hidden.view()->isVisible());
    ASSERT_TRUE(hidden.viewer->setCamera(camera)) << p.name;
    ASSERT_TRUE(reopened.viewer->setCamera(camera)) << p.name;

    const int pixels = saved.width() * saved.height();
    EXPECT_GT(differingPixels(saved, fitted), pixels / 50)
        << p.name << ": the turned view looks unlike a fitted one, so the check below can fail";
    EXPECT_LT(differingPixels(saved, grab(reopened.view())), pixels / 500)
        << p.name << ": a shown view";
    // A report's picture of a view never shown fits its camera as showing would; not this one.
    const QString file = tempPath(QStringLiteral("restored-%1.png").arg(p.name));
    ASSERT_TRUE(hidden.viewer->saveScreenshot(file)) << hidden.viewer->lastError().toStdString();
    EXPECT_LT(differingPixels(saved, QImage(file).convertToFormat(saved.format())), pixels / 500)
        << p.name << ": the picture of a view never shown";
    EXPECT_LT(differingPixels(saved, grab(hidden.view())), pixels / 500)
        << p.name << ": a view set before it was first shown";
    expectSameCamera(hidden.viewer->camera(), camera, p.name);
  }
}
