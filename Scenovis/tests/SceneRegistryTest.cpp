// Scene objects: the surface that addSceneObject makes, its record in the process-wide registry
// that every viewer shares and that keeps each viewer's objects apart, and the camera fitted to
// the whole scene.
#include "SceneRegistry.h"
#include "RenderHelpers.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <gtest/gtest.h>
#include <vtkActorCollection.h>
#include <vtkCamera.h>
#include <vtkMapper.h>
#include <vtkPointData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkUnsignedCharArray.h>

// The viewer's internals under test.
using namespace scenovis;

using namespace testsupport;

namespace
{
bool dominant(const QColor& c, int channel)
{
  const int v[3] = {c.red(), c.green(), c.blue()};
  return v[channel] > v[(channel + 1) % 3] + 40 && v[channel] > v[(channel + 2) % 3] + 40;
}
bool redDominant(const QColor& c)
{
  return dominant(c, 0);
}
bool greenDominant(const QColor& c)
{
  return dominant(c, 1);
}
bool blueDominant(const QColor& c)
{
  return dominant(c, 2);
}

bool shows(VTKWidget* view, vtkActor* actor)
{
  return view->getRenderer()->GetActors()->IsItemPresent(actor) != 0;
}

class SceneRegistryTest : public ::testing::Test
{
protected:
  // The registry outlives every test; each starts from an empty record.
  void SetUp() override { registry->sceneActors.clear(); }
  void TearDown() override { registry->sceneActors.clear(); }
  SceneRegistry* registry = SceneRegistry::instance();
};
} // namespace

TEST_F(SceneRegistryTest, SceneObjectHasCallersColourAndFixedMaterialWhateverItsScalars)
{
  Host host;
  auto polyData = sphere(0, 0, 0, 1);
  auto green = vtkSmartPointer<vtkUnsignedCharArray>::New();
  green->SetNumberOfComponents(3);
  for (vtkIdType i = 0; i < polyData->GetNumberOfPoints(); ++i)
  {
    green->InsertNextTuple3(0, 255, 0);
  }
  polyData->GetPointData()->SetScalars(green);

  auto actor = addSceneObject(host.view(), registry, polyData, 1, 0, 0);

  ASSERT_NE(actor, nullptr);
  vtkProperty* property = actor->GetProperty();
  EXPECT_DOUBLE_EQ(property->GetAmbient(), 0.2);
  EXPECT_DOUBLE_EQ(property->GetDiffuse(), 0.6);
  EXPECT_DOUBLE_EQ(property->GetSpecular(), 0.3);
  EXPECT_EQ(property->GetInterpolation(), VTK_FLAT);
  double colour[3];
  property->GetColor(colour);
  EXPECT_EQ(colour[0], 1.0);
  EXPECT_EQ(colour[1], 0.0);
  EXPECT_EQ(colour[2], 0.0);
  auto* mapper = vtkPolyDataMapper::SafeDownCast(actor->GetMapper());
  ASSERT_NE(mapper, nullptr);
  EXPECT_EQ(mapper->GetInput(), polyData.Get());
  EXPECT_EQ(mapper->GetScalarVisibility(), 0);

  ASSERT_EQ(registry->sceneActors.size(), 1u);
  EXPECT_EQ(registry->sceneActors[0].actor, actor);
  ASSERT_EQ(host.view()->getActors().size(), 1u);
  EXPECT_EQ(host.view()->getActors()[0], actor);
  EXPECT_TRUE(shows(host.view(), actor));

  QImage image = grab(host.view());
  EXPECT_GT(countPixels(image, redDominant), 5000);
  EXPECT_EQ(countPixels(image, greenDominant), 0);
}

TEST_F(SceneRegistryTest, CameraFitsWholeSceneAgainAfterItWasMoved)
{
  Host host;
  addSceneObject(host.view(), registry, sphere(0, 0, 0, 1), 1, 0, 0);
  grab(host.view());
  // The user looks away from everything.
  vtkCamera* camera = host.view()->getRenderer()->GetActiveCamera();
  camera->SetPosition(500, 500, 500);
  camera->SetFocalPoint(600, 600, 600);

  addSceneObject(host.view(), registry, sphere(5, 0, 0, 1), 0, 0, 1);

  // Fitting once more changes nothing: the camera was fitted to the scene with both objects.
  auto fitted = vtkSmartPointer<vtkCamera>::New();
  fitted->DeepCopy(camera);
  host.view()->getRenderer()->ResetCamera();
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_NEAR(camera->GetPosition()[i], fitted->GetPosition()[i], 1e-9);
    EXPECT_NEAR(camera->GetFocalPoint()[i], fitted->GetFocalPoint()[i], 1e-9);
  }
  QImage image = grab(host.view());
  EXPECT_GT(countPixels(image, redDominant), 1000);
  EXPECT_GT(countPixels(image, blueDominant), 1000);
}

// Each record names its widget: a clear in one viewer takes out and forgets only its own objects.
TEST_F(SceneRegistryTest, ClearTakesOnlyTheWidgetsOwnObjects)
{
  Host first;
  Host second;
  auto ofFirst = addSceneObject(first.view(), registry, sphere(0, 0, 0, 1), 1, 0, 0);
  auto ofSecond = addSceneObject(second.view(), registry, sphere(0, 0, 0, 1), 0, 0, 1);
  ASSERT_EQ(registry->sceneActors.size(), 2u);
  EXPECT_EQ(registry->sceneActors[0].view, first.view());
  EXPECT_EQ(registry->sceneActors[0].actor, ofFirst);
  EXPECT_EQ(registry->sceneActors[1].view, second.view());
  EXPECT_EQ(registry->sceneActors[1].actor, ofSecond);

  clearSceneObjects(second.view(), registry);
  EXPECT_FALSE(shows(second.view(), ofSecond));
  EXPECT_TRUE(registry->actorsOf(second.view()).empty());
  EXPECT_TRUE(shows(first.view(), ofFirst));
  ASSERT_EQ(registry->actorsOf(first.view()).size(), 1u);

  clearSceneObjects(first.view(), registry);
  EXPECT_FALSE(shows(first.view(), ofFirst));
  EXPECT_TRUE(registry->sceneActors.empty());
}

// A loads, B loads, A loads again: each view shows exactly its own last mesh.
TEST_F(SceneRegistryTest, TwoViewersLoadingInTurnKeepTheirOwnMeshes)
{
  Host a;
  Host b;
  const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  ASSERT_TRUE(a.viewer->setVtkMesh({triangle}, {{0, 1, 2}}, 1.0f, false));
  ASSERT_TRUE(b.viewer->setVtkMesh({triangle}, {{0, 1, 2}}, 1.0f, false));
  const auto ofB = registry->actorsOf(b.view());
  ASSERT_TRUE(a.viewer->setVtkMesh({triangle}, {{0, 1, 2}}, 1.0f, true));

  const auto ofA = registry->actorsOf(a.view());
  ASSERT_EQ(ofA.size(), 1u);
  EXPECT_EQ(a.view()->getRenderer()->GetActors()->GetNumberOfItems(), 1);
  EXPECT_TRUE(shows(a.view(), ofA[0]));
  EXPECT_DOUBLE_EQ(ofA[0]->GetMapper()->GetInput()->GetBounds()[1], 1000.0); // the scaled one
  EXPECT_EQ(registry->actorsOf(b.view()), ofB);
  EXPECT_EQ(b.view()->getRenderer()->GetActors()->GetNumberOfItems(), 1);
  EXPECT_TRUE(shows(b.view(), ofB[0]));
}

// A load in one viewer leaves the pose paths and trajectories of the other on screen and
// recorded, so that the other viewer's own next load still replaces them.
TEST_F(SceneRegistryTest, LoadInOneViewerLeavesTheOthersPathsAlone)
{
  Host a;
  Host b;
  Scenovis::PoseList poses(2, Eigen::Isometry3d::Identity());
  poses[1].translation() = Eigen::Vector3d(5, 0, 0);
  tova_path_planning::TrajectoryInfo trajectory;
  trajectory.pathPoints.resize(2);
  trajectory.pathPoints[1].y = 5;
  b.viewer->renderGrindingSurfacing(poses);
  b.viewer->renderContourTrajectory(trajectory);
  const auto ofB = registry->actorsOf(b.view());
  ASSERT_EQ(ofB.size(), 2u);

  ASSERT_TRUE(a.viewer->setVtkMesh({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, {{0, 1, 2}}, 1.0f, false));
  EXPECT_EQ(registry->actorsOf(b.view()), ofB);
  for (const auto& actor : ofB)
  {
    EXPECT_TRUE(shows(b.view(), actor));
  }
  QImage image = grab(b.view());
  EXPECT_GT(countColour(image, QColor(0, 219, 219), 60), 20); // the cyan lines

  ASSERT_TRUE(b.viewer->setVtkMesh({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, {{0, 1, 2}}, 1.0f, false));
  for (const auto& actor : ofB)
  {
    EXPECT_FALSE(shows(b.view(), actor));
  }
  EXPECT_EQ(registry->actorsOf(b.view()).size(), 1u);
  EXPECT_EQ(registry->actorsOf(a.view()).size(), 1u);
}
