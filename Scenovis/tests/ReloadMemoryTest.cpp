// A host that loads a mesh, draws every kind of object, clears and reloads, round after round:
// the resident memory stops growing once warm, and what was cleared is released, not kept alive
// by a stale reference in the registry or the widget's lists.
#include "RenderHelpers.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QFile>
#include <gtest/gtest.h>
#include <vtkActor.h>
#include <vtkProp.h>
#include <vtkWeakPointer.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace testsupport;

namespace
{

long residentKiB()
{
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r"))
  {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
    {
      resident = 0;
    }
    std::fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A 40 x 40 grid of quads as triangles: big enough that a kept copy per round would show.
QString writeGridOff()
{
  const int n = 40;
  std::string off =
      "OFF\n" + std::to_string(n * n) + " " + std::to_string(2 * (n - 1) * (n - 1)) + " 0\n";
  for (int y = 0; y < n; ++y)
  {
    for (int x = 0; x < n; ++x)
    {
      off += std::to_string(x) + " " + std::to_string(y) + " " +
             std::to_string(std::sin(0.3 * x) * std::cos(0.2 * y)) + "\n";
    }
  }
  for (int y = 0; y + 1 < n; ++y)
  {
    for (int x = 0; x + 1 < n; ++x)
    {
      const int a = y * n + x, b = a + 1, c = a + n, d = c + 1;
      off += "3 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(d) + "\n";
      off += "3 " + std::to_string(a) + " " + std::to_string(d) + " " + std::to_string(c) + "\n";
    }
  }
  const QString path = tempPath("grid.off");
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(off.data(), qint64(off.size()));
  return path;
}

struct Drawings
{
  std::vector<QVector3D> polyline;
  std::vector<std::vector<double>> matrices;
  std::vector<double*> poses;
  Scenovis::PoseList toolPoses;
  tova_path_planning::TrajectoryInfo trajectory;
};

Drawings makeDrawings()
{
  Drawings d;
  for (int k = 0; k < 50; ++k)
  {
    const double t = 0.1 * k;
    d.polyline.emplace_back(float(10 + 5 * std::cos(t)), float(10 + 5 * std::sin(t)), 3.0f);
    d.matrices.push_back({1, 0, 0, 4.0 * k / 5, 0, 1, 0, 20, 0, 0, 1, 2});
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    pose.translation() = Eigen::Vector3d(t, 30 - t, 1);
    d.toolPoses.push_back(pose);
    tova_path_planning::PathPoint point;
    point.x = 30 - t;
    point.y = t;
    point.z = 4;
    d.trajectory.pathPoints.push_back(point);
  }
  for (auto& m : d.matrices)
  {
    d.poses.push_back(m.data());
  }
  return d;
}

// One round of the host: a fresh mesh, then every kind of drawing, each scheduled render done.
void drawEverything(Scenovis& viewer, const QString& meshFile, const Drawings& d)
{
  viewer.openVtkFile(meshFile);
  viewer.setVtkMesh({{0, 0, -1, 39, 0, -1, 0, 39, -1}}, {{0, 1, 2}}, 0.5f, false);
  viewer.openVtkFile(meshFile);
  viewer.renderPolyline(d.polyline, true);
  viewer.renderSprayPath(d.poses);
  viewer.renderGrindingSurfacing(d.toolPoses);
  viewer.renderSprayPainting(d.toolPoses);
  viewer.renderTireMachining(d.toolPoses);
  viewer.renderContourTrajectory(d.trajectory);
  viewer.renderZigzagTrajectory(d.trajectory);
  viewer.addAxis(d.poses);
  processEvents(0);
}

} // namespace

TEST(ReloadMemory, TwoHundredRoundsReleaseWhatTheyClearAndStopGrowing)
{
  constexpr int rounds = 200;
  constexpr int warmRound = 20;
  const QString meshFile = writeGridOff();
  const Drawings drawings = makeDrawings();
  SceneRegistry* registry = SceneRegistry::instance();
  registry->sceneActors.clear();

  Host host;
  grab(host.view());
  VTKWidget* view = host.view();

  std::vector<vtkWeakPointer<vtkProp>> previous;
  std::size_t listedAfterFirstRound = 0;
  long warm = 0;
  for (int round = 1; round <= rounds; ++round)
  {
    drawEverything(*host.viewer, meshFile, drawings);
    // After clearVtkView and this load, nothing of the previous round may be alive.
    for (const auto& prop : previous)
    {
      ASSERT_EQ(prop.GetPointer(), nullptr) << "round " << round << " kept an object alive";
    }
    const std::size_t listed = view->getActors().size() + view->getProps().size();
    if (round == 1)
    {
      listedAfterFirstRound = listed;
      ASSERT_GT(listed, 0u);
    }
    ASSERT_EQ(listed, listedAfterFirstRound) << "round " << round;
    // The last mesh and the three pose sequences and two trajectories drawn after it.
    ASSERT_EQ(registry->sceneActors.size(), 6u) << "round " << round;

    previous.clear();
    for (const auto& actor : view->getActors())
    {
      previous.emplace_back(actor.GetPointer());
    }
    for (const auto& prop : view->getProps())
    {
      previous.emplace_back(prop.GetPointer());
    }
    for (const auto& record : registry->sceneActors.records())
    {
      previous.emplace_back(record.actor.GetPointer());
    }

    if (round == warmRound || round == rounds)
    {
      grab(view); // a full render of the round's scene before the figure is taken
    }
    if (round == warmRound)
    {
      warm = residentKiB();
    }
    host.viewer->clearVtkView();
    processEvents(0);
  }
  const long last = residentKiB();
  std::printf("resident memory: %ld KiB after round %d, %ld KiB after round %d (%+ld KiB)\n", warm,
              warmRound, last, rounds, last - warm);
  ASSERT_GT(warm, 0);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed memory in quarantine, so the resident figure grows by design;
  // there LeakSanitizer checks at exit instead, and the released objects were checked above.
#else
  // Heap fragmentation and driver caches may wander a little; a round that kept its mesh, its
  // drawings or its GL buffers would add far more than this over 180 rounds.
  EXPECT_LT(last - warm, 8 * 1024);
#endif
  registry->sceneActors.clear();
}
