// The reduced scene of frames during interaction, with budgets small enough for small fixtures.
#include "SceneReduction.h"
#include "RenderHelpers.h"
#include "SceneItems.h"
#include "VTKWidget.h"
#include "vtkScenovisTriadMapper.h"
#include <Scenovis/Scenovis.h>

#include <gtest/gtest.h>
#include <vtkMapper.h>
#include <vtkPointData.h>

#include <array>
#include <vector>

using namespace scenovis;
using namespace testsupport;

namespace
{

// Compares what a view draws during interaction with what it draws at rest. One scene holds a
// coloured cloud of 1000 points and an item of 500 axis poses, and a picture taken before any
// reduction is the reference. Each case switches the viewer's setting, applies the interactive
// state, inspects the mappers, then applies the still state, so the next case starts from the full
// scene. The helpers lay the cloud out in rows of 40 points in the plane z = 0 and look up an
// item's triad mapper by id, giving null for an unknown item or another mapper type.
std::vector<QVector3D> cloudPoints(int n)
{
  std::vector<QVector3D> points;
  for (int i = 0; i < n; ++i)
  {
    points.emplace_back(float(i % 40), float(i / 40), 0.0f);
  }
  return points;
}

vtkScenovisTriadMapper* triadMapperOf(VTKWidget* view, int id)
{
  const ItemRecord* record = view->scene().find(id);
  return record ? vtkScenovisTriadMapper::SafeDownCast(record->actor->GetMapper()) : nullptr;
}

} // namespace

TEST(SceneReduction, InteractiveFramesDrawLessAndTheStillFrameIsTheFullScene)
{
  Host host;
  VTKWidget* view = host.view();
  std::vector<float> values(1000);
  for (std::size_t i = 0; i < values.size(); ++i)
  {
    values[i] = float(i);
  }
  host.viewer->renderPointCloud(cloudPoints(1000), values, QStringLiteral("height"));
  const int cloud = host.viewer->lastItem();
  // A pose is three rows of four numbers with the translation at indices 3, 7 and 11. Pose 137
  // lands at x = 137 % 25 = 12, y = 137 / 25 = 5.
  std::vector<std::array<double, 12>> poses(500, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
  std::vector<double*> list;
  for (std::size_t i = 0; i < poses.size(); ++i)
  {
    poses[i][3] = double(i % 25);
    poses[i][7] = double(i / 25);
    // The list points into the poses, so that vector must not grow or go away while the list is in
    // use.
    list.push_back(poses[i].data());
  }
  host.viewer->addAxis(list);
  const int axes = host.viewer->lastItem();
  const QImage before = grab(view);

  vtkActor* cloudActor = view->scene().find(cloud)->actor;
  vtkMapper* fullCloud = cloudActor->GetMapper();
  // Both budgets lie below the item sizes, 100 of 1000 and 50 of 500, so a reduction that does
  // nothing fails the first case.
  ReductionBudget budget;
  budget.cloudPoints = 100;
  budget.triads = 50;

  struct Case
  {
    const char* name;
    bool on;
    vtkIdType cloudPoints; // drawn by the cloud's mapper during interaction
    vtkIdType triads;
  };
  for (const Case& c :
       {Case{"reduction on", true, 100, 50}, Case{"reduction off", false, 1000, 500}})
  {
    SCOPED_TRACE(c.name);
    host.viewer->setInteractiveReduction(c.on);
    EXPECT_EQ(host.viewer->interactiveReduction(), c.on);
    applySceneReduction(view, true, budget);
    vtkMapper* drawn = cloudActor->GetMapper();
    EXPECT_EQ(drawn->GetInputAsDataSet()->GetNumberOfPoints(), c.cloudPoints);
    // The proxy keeps the cloud's colouring by value: its values go with its points.
    EXPECT_EQ(drawn->GetScalarVisibility(), fullCloud->GetScalarVisibility());
    EXPECT_EQ(drawn->GetLookupTable(), fullCloud->GetLookupTable());
    EXPECT_NE(drawn->GetInputAsDataSet()->GetPointData()->GetArray("values"), nullptr);
    EXPECT_EQ(triadMapperOf(view, axes)->GetNumberOfDrawnPoses(), c.triads);
    // The still frame: the full drawings, the same picture as before, pixel for pixel.
    applySceneReduction(view, false, budget);
    EXPECT_EQ(cloudActor->GetMapper(), fullCloud);
    EXPECT_EQ(triadMapperOf(view, axes)->GetNumberOfDrawnPoses(), 500);
    EXPECT_EQ(grab(view), before);
  }
}
