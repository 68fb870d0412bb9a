// A viewer without a widget (no parent, a parent that is not a widget, or a widget the host has
// deleted since) does nothing in any of its methods: no crash, no use of the dead widget, and the
// shared registry and every other viewer's scene stay as they are.
#include "RenderHelpers.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QFile>
#include <gtest/gtest.h>
#include <vtkCamera.h>
#include <vtkPropCollection.h>

#include <functional>

// The viewer's internals under test.
using namespace scenovis;

using namespace testsupport;

namespace
{
QString triangleFile()
{
  const QString path = tempPath("triangle.off");
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
  {
    file.write("OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
  }
  return path;
}
} // namespace

TEST(NoWidget, EveryMethodReturnsAtOnceAndTouchesNothing)
{
  double pose[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  double shifted[12] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3};
  const std::vector<double*> poseMatrices = {pose, shifted};
  Scenovis::PoseList poses(2, Eigen::Isometry3d::Identity());
  poses[1].translation() = Eigen::Vector3d(1, 2, 3);
  tova_path_planning::TrajectoryInfo trajectory;
  trajectory.pathPoints.resize(2);
  trajectory.pathPoints[1].x = 1;
  const QString offFile = triangleFile();

  const struct
  {
    const char* name;
    std::function<void(Scenovis&)> call;
  } methods[] = {
      {"getVtkView", [](Scenovis& v) { EXPECT_EQ(v.getVtkView(), nullptr); }},
      {"clearVtkView", [](Scenovis& v) { v.clearVtkView(); }},
      {"openVtkFile",
       [&](Scenovis& v)
       {
         EXPECT_FALSE(v.openVtkFile(offFile));
         EXPECT_TRUE(v.lastError().contains("no widget")) << v.lastError().toStdString();
       }},
      {"setVtkMesh",
       [](Scenovis& v)
       {
         EXPECT_FALSE(v.setVtkMesh({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, {{0, 1, 2}}, 1.0f, true));
         EXPECT_TRUE(v.lastError().contains("no widget")) << v.lastError().toStdString();
       }},
      {"renderPolyline",
       [](Scenovis& v) {
         v.renderPolyline({QVector3D(0, 0, 0), QVector3D(1, 0, 0)}, true);
       }},
      {"renderSprayPath", [&](Scenovis& v) { v.renderSprayPath(poseMatrices); }},
      {"renderGrindingSurfacing", [&](Scenovis& v) { v.renderGrindingSurfacing(poses); }},
      {"renderSprayPainting", [&](Scenovis& v) { v.renderSprayPainting(poses); }},
      {"renderTireMachining", [&](Scenovis& v) { v.renderTireMachining(poses); }},
      {"renderContourTrajectory", [&](Scenovis& v) { v.renderContourTrajectory(trajectory); }},
      {"renderZigzagTrajectory", [&](Scenovis& v) { v.renderZigzagTrajectory(trajectory); }},
      {"addAxis", [&](Scenovis& v) { v.addAxis(poseMatrices); }},
      {"camera", [](Scenovis& v) { EXPECT_EQ(v.camera().position, scenovis::Camera().position); }},
      {"setCamera",
       [](Scenovis& v)
       {
         scenovis::Camera elsewhere;
         elsewhere.position = {7, 8, 9};
         EXPECT_FALSE(v.setCamera(elsewhere));
       }},
  };

  // A viewer with a widget and a recorded scene object: what a viewer without one must not touch.
  Host other;
  SceneRegistry* registry = SceneRegistry::instance();
  registry->sceneActors.clear();
  auto recorded = addSceneObject(other.view(), registry, sphere(0, 0, 0, 1), 1, 0, 0);
  processEvents();
  vtkCamera* camera = other.view()->getRenderer()->GetActiveCamera();
  double position[3];
  camera->GetPosition(position);

  QObject notAWidget;
  Scenovis withoutParent(nullptr);
  auto* withObjectParent = new Scenovis(&notAWidget);
  // A viewer that drew a scene of every kind, whose widget the host then deleted (a closed tab).
  QWidget tab;
  auto* bereaved = new Scenovis(&tab);
  ASSERT_TRUE(bereaved->openVtkFile(offFile));
  bereaved->renderGrindingSurfacing(poses);
  bereaved->renderContourTrajectory(trajectory);
  bereaved->renderSprayPath(poseMatrices);
  ASSERT_EQ(registry->sceneActors.size(), 4u);
  grab(bereaved->getVtkView());
  delete bereaved->getVtkView();
  ASSERT_EQ(registry->sceneActors.size(), 1u); // the dead widget's records went with it

  const struct
  {
    const char* name;
    Scenovis* viewer;
  } viewers[] = {{"null parent", &withoutParent},
                 {"QObject parent", withObjectParent},
                 {"widget deleted", bereaved}};
  for (const auto& [name, viewer] : viewers)
  {
    SCOPED_TRACE(name);
    for (const auto& method : methods)
    {
      SCOPED_TRACE(method.name);
      RenderCounter renders(other.view());
      method.call(*viewer);
      processEvents(20);

      ASSERT_EQ(registry->sceneActors.size(), 1u);
      EXPECT_EQ(registry->sceneActors[0].actor, recorded);
      EXPECT_EQ(other.view()->getActors().size(), 1u);
      EXPECT_TRUE(other.view()->getProps().empty());
      EXPECT_EQ(other.view()->getRenderer()->GetViewProps()->GetNumberOfItems(), 1);
      for (int i = 0; i < 3; ++i)
      {
        EXPECT_EQ(camera->GetPosition()[i], position[i]);
      }
      EXPECT_EQ(renders.count(), 0);
    }
  }
  registry->sceneActors.clear();
}
