// A change to the view is drawn by one VTK render at the next turn of the event loop: never
// inside the call that made it, and once however many changes that turn brings.
#include "RenderHelpers.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <gtest/gtest.h>

#include <functional>

// The viewer's internals under test.
using namespace scenovis;

using namespace testsupport;

namespace
{
const QColor red(255, 0, 0);
}

TEST(RenderScheduling, ChangeIsDrawnAfterTheEventLoopRunsNotInsideTheCall)
{
  Host host;
  grab(host.view());
  RenderCounter counter(host.view());

  host.view()->addActor(flatActor(sphere(0, 0, 0, 1), red));
  host.view()->resetCamera();
  EXPECT_EQ(counter.count(), 0);

  QImage image = grab(host.view());
  EXPECT_EQ(counter.count(), 1);
  EXPECT_GT(countColour(image, red), 5000);
}

TEST(RenderScheduling, SceneBuiltBeforeTheWidgetIsShownIsInItsFirstPicture)
{
  Host host;
  host.view()->addActor(flatActor(sphere(0, 0, 0, 1), red));
  host.view()->resetCamera();
  processEvents();

  EXPECT_GT(countColour(grab(host.view()), red), 5000);
}

TEST(RenderScheduling, TenRequestsInARowCostOneRender)
{
  Host host;
  grab(host.view());
  RenderCounter counter(host.view());

  for (int i = 0; i < 10; ++i)
  {
    host.view()->requestRepaint();
  }
  EXPECT_EQ(counter.count(), 0);
  processEvents(100);
  EXPECT_EQ(counter.count(), 1);

  // The next request after that render is a new one.
  host.view()->requestRepaint();
  processEvents(100);
  EXPECT_EQ(counter.count(), 2);
}

// Every operation that changes what is shown asks for one render; removeActor and resetCamera
// leave that to the operation they are part of.
TEST(RenderScheduling, EachOperationThatChangesTheViewRequestsOneRender)
{
  struct Case
  {
    const char* name;
    bool emptyScene;
    std::function<void(Host&, const vtkSmartPointer<vtkActor>&)> run;
    int renders;
  };
  const Case cases[] = {
      {"addActor", true, [](Host& h, const auto& a) { h.view()->addActor(a); }, 1},
      {"addViewProp", true, [](Host& h, const auto& a) { h.view()->addViewProp(a); }, 1},
      {"addPolyData", true, [](Host& h, const auto&) { h.view()->addPolyData(sphere(0, 0, 0, 1)); },
       1},
      {"addSceneObject", true,
       [](Host& h, const auto&)
       { addSceneObject(h.view(), SceneRegistry::instance(), sphere(0, 0, 0, 1), 1, 0, 0); },
       1},
      {"clearVtkView", false, [](Host& h, const auto&) { h.viewer->clearVtkView(); }, 1},
      {"clearVtkView on an empty scene", true,
       [](Host& h, const auto&) { h.viewer->clearVtkView(); }, 1},
      {"removeActor", false, [](Host& h, const auto& a) { h.view()->removeActor(a); }, 0},
      {"resetCamera", false, [](Host& h, const auto&) { h.view()->resetCamera(); }, 0},
  };

  Host host;
  grab(host.view());
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto actor = flatActor(sphere(0, 0, 0, 1), red);
    host.viewer->clearVtkView();
    if (!c.emptyScene)
    {
      host.view()->addActor(actor);
    }
    processEvents(100);

    RenderCounter counter(host.view());
    c.run(host, actor);
    processEvents(100);
    EXPECT_EQ(counter.count(), c.renders);
  }
  SceneRegistry::instance()->sceneActors.clear();
}
