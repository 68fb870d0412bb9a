// The viewer object and its render widget: what a host gets at construction, what clearVtkView
// takes away and what it leaves, and what survives the viewer.
#include "RenderHelpers.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QPointer>
#include <gtest/gtest.h>
#include <vtkCamera.h>
#include <vtkPropCollection.h>
#include <vtkRenderWindow.h>

#include <algorithm>

// The viewer's internals under test.
using namespace scenovis;

using namespace testsupport;

namespace
{
const QColor green(0, 255, 0);

// The margin of 40 keeps out the grey background, whose three channels are equal, and the pure
// green props: a dark red of (60, 0, 0) counts, (40, 0, 0) does not.
bool redDominant(const QColor& c)
{
  return c.red() > c.green() + 40 && c.red() > c.blue() + 40;
}

void expectGradientOnly(const QImage& image)
{
  // QImage counts rows from the top, so the last row is the darker bottom of the gradient, about
  // 179, and row 0 the lighter top, about 251.
  EXPECT_NEAR(rowAverage(image, image.height() - 1).red(), 179, 4);
  EXPECT_NEAR(rowAverage(image, 0).red(), 251, 4);
  // Equal channels mean plain grey; a coloured object left across one of these rows would pull its
  // average apart.
  for (int row : {0, image.height() / 2, image.height() - 1})
  {
    QColor c = rowAverage(image, row);
    EXPECT_EQ(c.red(), c.green()) << "row " << row;
    EXPECT_EQ(c.red(), c.blue()) << "row " << row;
  }
}
} // namespace

TEST(ViewerCore, FreshWidgetShowsGradient)
{
  Host host;
  QImage image = grab(host.view());
  ASSERT_FALSE(image.isNull());
  expectGradientOnly(image);
}

TEST(ViewerCore, ViewerWithoutWidgetParentHasNoView)
{
  QObject notAWidget;
  for (QObject* parent : {static_cast<QObject*>(nullptr), &notAWidget})
  {
    SCOPED_TRACE(parent ? "QObject parent" : "null parent");
    auto* viewer = new Scenovis(parent);
    EXPECT_EQ(viewer->getVtkView(), nullptr);
    EXPECT_EQ(viewer->parent(), parent);
    viewer->clearVtkView();
    // With a parent, notAWidget deletes the viewer as its child when the test ends; only the
    // parentless one must be deleted here.
    if (!parent)
    {
      delete viewer;
    }
  }
}

TEST(ViewerCore, ClearVtkViewEmptiesPictureAndListsButNotRegistryAndKeepsCamera)
{
  Host host;
  SceneRegistry* registry = SceneRegistry::instance();
  // The registry is one instance shared with other tests, so entries left in it would break the
  // size check of 1 below.
  registry->sceneActors.clear();
  auto sceneObject = addSceneObject(host.view(), registry, sphere(0, 0, 0, 1), 1, 0, 0);
  host.view()->addViewProp(flatActor(sphere(2, 0, 0, 0.5), green));
  host.view()->addActor(flatActor(sphere(-2, 0, 0, 0.5), green));
  host.view()->resetCamera();
  QImage before = grab(host.view());
  // Both colours must be seen first, or the zero counts after the clear would prove nothing.
  ASSERT_GT(countPixels(before, redDominant), 1000);
  ASSERT_GT(countColour(before, green), 500);
  // Where the user left it, away from the fitted place, so that a reset would show.
  vtkCamera* camera = host.view()->getRenderer()->GetActiveCamera();
  camera->Azimuth(40);
  camera->Dolly(0.6);
  auto cameraBefore = vtkSmartPointer<vtkCamera>::New();
  // A copy of the values is needed, since camera points to the live object and would be compared
  // with itself.
  cameraBefore->DeepCopy(camera);

  host.viewer->clearVtkView();

  EXPECT_TRUE(host.view()->getActors().empty());
  EXPECT_TRUE(host.view()->getProps().empty());
  EXPECT_EQ(host.view()->getRenderer()->GetViewProps()->GetNumberOfItems(), 0);
  ASSERT_EQ(registry->sceneActors.size(), 1u);
  EXPECT_EQ(registry->sceneActors[0].actor, sceneObject);

  QImage after = grab(host.view());
  expectGradientOnly(after);
  EXPECT_EQ(countPixels(after, redDominant), 0);
  EXPECT_EQ(countColour(after, green), 0);
  // Compared after the second grab, and exactly, so that a camera reset during the clear or that
  // grab shows up.
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_EQ(camera->GetPosition()[i], cameraBefore->GetPosition()[i]);
    EXPECT_EQ(camera->GetFocalPoint()[i], cameraBefore->GetFocalPoint()[i]);
    EXPECT_EQ(camera->GetViewUp()[i], cameraBefore->GetViewUp()[i]);
  }
  registry->sceneActors.clear();
}

TEST(ViewerCore, DeletingViewerBeforeItsParentLeavesWidgetAndLastPicture)
{
  Host host;
  addSceneObject(host.view(), SceneRegistry::instance(), sphere(0, 0, 0, 1), 1, 0, 0);
  ASSERT_GT(countPixels(grab(host.view()), redDominant), 1000);
  // QPointer turns null if the widget dies, which lets the test ask after it once the viewer is
  // deleted.
  QPointer<QWidget> widget = host.viewer->getVtkView();
  EXPECT_EQ(widget->parentWidget(), &host.window);
  EXPECT_EQ(host.viewer->parent(), &host.window);

  delete host.viewer;
  host.viewer = nullptr;
  processEvents();

  ASSERT_FALSE(widget.isNull());
  EXPECT_TRUE(widget->isVisible());
  // Draw afresh what the renderer still holds, so that a stale frame cannot pass for the scene.
  auto* view = static_cast<VTKWidget*>(widget.data());
  view->renderWindow()->Render();
  EXPECT_GT(countPixels(grab(view), redDominant), 1000);
  SceneRegistry::instance()->sceneActors.clear();
}
