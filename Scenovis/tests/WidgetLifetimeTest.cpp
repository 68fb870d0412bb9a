// The render widget's life as hosts end it (a closed tab, a rebuilt layout, a deleted window):
// the viewer lets go of a dead widget, the shared registry keeps nothing of it, and whatever is
// deleted first, nothing touches freed memory (the sanitizer build checks that).
#include "RenderHelpers.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QFile>
#include <QPointer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>

using namespace testsupport;

namespace
{

QString triangleFile()
{
  const QString path = tempPath("lifetime.off");
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
  {
    file.write("OFF\n3 1 0\n0 0 0\n10 0 0\n0 10 0\n3 0 1 2\n");
  }
  return path;
}

/// A scene of every kind: a mesh, a pose path and a trajectory (recorded), a labelled polyline,
/// a spray path and triads (plain drawings), rendered once so that GL resources exist.
void drawEverything(Scenovis& viewer)
{
  ASSERT_TRUE(viewer.openVtkFile(triangleFile())) << viewer.lastError().toStdString();
  Scenovis::PoseList poses(2, Eigen::Isometry3d::Identity());
  poses[1].translation() = Eigen::Vector3d(5, 5, 0);
  viewer.renderGrindingSurfacing(poses);
  tova_path_planning::TrajectoryInfo trajectory;
  trajectory.pathPoints.resize(2);
  trajectory.pathPoints[1].x = 8;
  viewer.renderContourTrajectory(trajectory);
  viewer.renderPolyline({QVector3D(0, 0, 0), QVector3D(3, 4, 0)}, true);
  double pose[12] = {1, 0, 0, 2, 0, 1, 0, 2, 0, 0, 1, 0};
  viewer.renderSprayPath({pose, pose});
  viewer.addAxis({pose});
  grab(viewer.getVtkView());
}

/// How the host ends things. `widget` and `viewer` are what remains alive afterwards.
struct Scenario
{
  const char* name;
  std::function<void(QWidget*& window, Scenovis*& viewer)> end;
};

} // namespace

TEST(WidgetLifetime, WhateverGoesFirstNothingOfTheDeadWidgetRemains)
{
  const Scenario scenarios[] = {
      {"host deletes the widget, then the viewer",
       [](QWidget*&, Scenovis*& viewer)
       {
         delete viewer->getVtkView();
         EXPECT_EQ(viewer->getVtkView(), nullptr);
         delete viewer;
         viewer = nullptr;
       }},
      {"the view is cleared (records stay), then the widget is deleted",
       [](QWidget*&, Scenovis*& viewer)
       {
         viewer->clearVtkView();
         grab(viewer->getVtkView());
         delete viewer->getVtkView();
         EXPECT_EQ(viewer->getVtkView(), nullptr);
       }},
      {"the widget's new parent is deleted, the viewer lives on",
       [](QWidget*& window, Scenovis*& viewer)
       {
         // A dock that the host put the widget in; closing it deletes the widget by its parent.
         auto* dock = new QWidget(window);
         auto* layout = new QVBoxLayout(dock);
         layout->addWidget(viewer->getVtkView());
         ASSERT_EQ(viewer->getVtkView()->parent(), dock);
         delete dock;
         EXPECT_EQ(viewer->getVtkView(), nullptr);
       }},
      {"the common parent deletes viewer and widget together",
       [](QWidget*& window, Scenovis*& viewer)
       {
         delete window;
         window = nullptr;
         viewer = nullptr;
       }},
      {"the viewer is deleted first, the widget later",
       [](QWidget*& window, Scenovis*& viewer)
       {
         QPointer<QWidget> widget = viewer->getVtkView();
         delete viewer;
         viewer = nullptr;
         ASSERT_FALSE(widget.isNull()); // the widget and its scene stay on screen
         EXPECT_GT(
             SceneRegistry::instance()->actorsOf(static_cast<VTKWidget*>(widget.data())).size(),
             0u);
         grab(widget);
         delete widget;
         (void)window;
       }},
  };

  SceneRegistry* registry = SceneRegistry::instance();
  registry->sceneActors.clear();
  // Another viewer's scene, which none of this may touch.
  Host other;
  ASSERT_TRUE(other.viewer->openVtkFile(triangleFile()));
  const auto othersObjects = registry->actorsOf(other.view());
  ASSERT_EQ(othersObjects.size(), 1u);

  for (const Scenario& scenario : scenarios)
  {
    SCOPED_TRACE(scenario.name);
    auto* window = new QWidget;
    window->resize(200, 200);
    auto* viewer = new Scenovis(window);
    const auto* widget = static_cast<VTKWidget*>(viewer->getVtkView());
    drawEverything(*viewer);
    ASSERT_EQ(registry->actorsOf(widget).size(), 3u);

    scenario.end(window, viewer);
    processEvents(20); // queued renders of the dead widget must not run

    // Compared by address only: the widget is gone.
    EXPECT_TRUE(registry->actorsOf(widget).empty());
    EXPECT_EQ(registry->sceneActors.size(), 1u);
    EXPECT_EQ(registry->actorsOf(other.view()), othersObjects);
    if (viewer)
    {
      EXPECT_FALSE(viewer->openVtkFile(triangleFile()));
      viewer->renderPolyline({QVector3D(0, 0, 0), QVector3D(1, 0, 0)}, true);
      viewer->clearVtkView();
      EXPECT_TRUE(registry->actorsOf(widget).empty());
    }
    delete window; // with the viewer, when it is still alive

    // A new viewer, whose widget may well take the dead one's address, starts clean.
    Host next;
    ASSERT_TRUE(next.viewer->openVtkFile(triangleFile()));
    EXPECT_EQ(registry->actorsOf(next.view()).size(), 1u);
  }
  EXPECT_EQ(registry->actorsOf(other.view()), othersObjects);
  registry->sceneActors.clear();
}
