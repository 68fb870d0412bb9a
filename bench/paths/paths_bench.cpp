// Drawing speed of axis triads, pose sequences, polylines and point clouds, each against what it
// replaces or what it is compared with, measured in the same run.
#include "AppendPerArrowReference.h"
#include "AxisGlyphs.h"
#include "FrameComparison.h"
#include "PolylineRendering.h"
#include "PoseSequenceRendering.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMatrix4x4>
#include <QString>
#include <QSurfaceFormat>
#include <QVBoxLayout>
#include <QVTKOpenGLNativeWidget.h>
#include <QWidget>
#include <vtkActor.h>
#include <vtkActor2D.h>
#include <vtkMapper.h>
#include <vtkOpenGLRenderWindow.h>
#include <vtkPolyData.h>
#include <vtkRenderWindow.h>
#include <vtkUnstructuredGrid.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <unistd.h>
#include <vector>

// The viewer's internals being measured.
using namespace scenovis;

namespace
{

double millisecondsOf(const std::function<void()>& work)
{
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

/// Best of `runs`: the figure least disturbed by the rest of the machine.
double bestOf(int runs, const std::function<void()>& setUp, const std::function<void()>& work)
{
  double best = 1e300;
  for (int i = 0; i < runs; ++i)
  {
    setUp();
    best = std::min(best, millisecondsOf(work));
  }
  return best;
}

/// Row-major [R | t] matrices with random rotations and translations.
std::vector<std::array<double, 16>> randomPoseMatrices(int count)
{
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<std::array<double, 16>> poses(count);
  for (auto& m : poses)
  {
    QMatrix4x4 r;
    r.rotate(float(180 * unit(random)), float(unit(random)), float(unit(random)),
             float(unit(random)));
    for (int row = 0; row < 4; ++row)
    {
      for (int c = 0; c < 4; ++c)
      {
        m[4 * row + c] = r(row, c);
      }
    }
    m[3] = 500 * unit(random);
    m[7] = 500 * unit(random);
    m[11] = 500 * unit(random);
  }
  return poses;
}

struct Window
{
  QWidget host;
  Scenovis* viewer;
  VTKWidget* view;
  Window()
  {
    host.setFixedSize(800, 600);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    viewer = new Scenovis(&host);
    view = static_cast<VTKWidget*>(viewer->getVtkView());
    layout->addWidget(view);
    host.show();
    settle();
  }
  /// Runs the event loop until the scheduled render and repaints are done.
  static void settle()
  {
    for (int i = 0; i < 20; ++i)
    {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }
  /// Clears the view and lets it render empty, so the next drawing starts from nothing.
  void clear()
  {
    viewer->clearVtkView();
    settle();
  }
  double render()
  {
    return millisecondsOf([this] { view->renderWindow()->Render(); });
  }
  /// Mean of a few renders after the first.
  double laterRender(int frames = 5)
  {
    double total = 0;
    for (int i = 0; i < frames; ++i)
    {
      total += render();
    }
    return total / frames;
  }
};

void benchAxes(Window& window)
{
  std::printf("addAxis: one poly data against one poly data per arrow (best of 3 builds)\n");
  std::printf("%8s %10s %12s %12s %9s %14s %16s\n", "poses", "build ms", "addAxis ms", "append ms",
              "ratio", "1st render ms", "later render ms");
  for (int count : {1000, 10000, 100000})
  {
    auto matrices = randomPoseMatrices(count);
    std::vector<double*> poses;
    for (auto& m : matrices)
    {
      poses.push_back(m.data());
    }
    const double build = bestOf(
        3, [] {}, [&] { buildPoseAxes(poses); });
    const double ours = bestOf(
        3, [&] { window.clear(); }, [&] { window.viewer->addAxis(poses); });
    const double first = window.render();
    const double later = window.laterRender();
    const int appendRuns = count > 10000 ? 1 : 3;
    const double appended = bestOf(
        appendRuns, [] {}, [&] { testsupport::appendedTriads(poses); });
    std::printf("%8d %10.2f %12.2f %12.2f %8.0fx %14.2f %16.2f\n", count, build, ours, appended,
                appended / ours, first, later);
  }
  window.clear();
}

void benchMillionPoints(Window& window)
{
  const int count = 1000000;
  Scenovis::PoseList poses(count, Eigen::Isometry3d::Identity());
  std::vector<QVector3D> points(count);
  for (int i = 0; i < count; ++i)
  {
    const double a = i * 1e-3;
    poses[i].translation() = Eigen::Vector3d(100 * std::cos(a), 100 * std::sin(a), i * 1e-4);
    points[i] = QVector3D(float(100 * std::cos(a)), float(100 * std::sin(a)), float(i * 1e-4));
  }
  std::printf("\n1M points (best of 3)\n");
  std::printf("%-26s %10s %14s %14s %14s\n", "", "build ms", "call ms", "1st render ms",
              "later render ms");

  const double poseBuild = bestOf(
      3, [] {}, [&] { buildPosePolyline(poses); });
  const double poseCall = bestOf(
      3, [&] { window.clear(); }, [&] { window.viewer->renderGrindingSurfacing(poses); });
  const double poseFirst = window.render();
  const double poseLater = window.laterRender();
  std::printf("%-26s %10.2f %14.2f %14.2f %14.2f\n", "renderGrindingSurfacing", poseBuild, poseCall,
              poseFirst, poseLater);

  const double gridBuild = bestOf(
      3, [] {}, [&] { buildPolylineGrid(points); });
  const double gridCall = bestOf(
      3, [&] { window.clear(); }, [&] { window.viewer->renderPolyline(points, false); });
  window.view->resetCamera();
  const double gridFirst = window.render();
  const double gridLater = window.laterRender();
  std::printf("%-26s %10.2f %14.2f %14.2f %14.2f\n", "renderPolyline", gridBuild, gridCall,
              gridFirst, gridLater);
  window.clear();
}

/// Points on a square grid 100 wide, one unit apart, in rows.
std::vector<QVector3D> gridPoints(int count)
{
  std::vector<QVector3D> points(count);
  for (int i = 0; i < count; ++i)
  {
    points[i] = QVector3D(float(i % 100), float(i / 100), 0.0f);
  }
  return points;
}

struct FrameTimes
{
  double plain, labelledFirst, labelled;
};

/// The first and the best later frame time of the labelled drawing, and the best frame time of
/// the plain one, each fitted to the view.
FrameTimes frameTimes(Window& window, const std::function<void()>& plain,
                      const std::function<void()>& labelled)
{
  double first[2], best[2];
  for (bool withLabels : {false, true})
  {
    window.clear();
    (withLabels ? labelled : plain)();
    window.view->resetCamera();
    first[withLabels] = window.render();
    best[withLabels] = bestOf(
        10, [] {}, [&] { window.render(); });
  }
  return {best[0], first[1], best[1]};
}

void benchLabels(Window& window)
{
  // Where every label stops being affordable: the threshold of renderPolyline is the largest
  // count whose labels stay within twice the frame time of the bare line.
  std::printf("\nevery point-id label (vtkLabeledDataMapper) against the bare line; "
              "all labels up to %lld points\n",
              static_cast<long long>(allIndexLabelsLimit));
  std::printf("%8s %16s %16s %9s\n", "points", "plain frame ms", "all labels ms", "ratio");
  for (int count : {25, 40, 50, 60, 70, 100, 200, 1000})
  {
    const auto points = gridPoints(count);
    const auto [plain, first, labelled] = frameTimes(
        window, [&] { window.viewer->renderPolyline(points, false); },
        [&]
        {
          window.viewer->renderPolyline(points, false);
          window.view->addViewProp(buildAllIndexLabels(buildPolylineGrid(points)));
        });
    std::printf("%8d %16.2f %16.2f %8.1fx\n", count, plain, labelled, labelled / plain);
  }

  std::printf("\nrenderPolyline(points, true) against renderPolyline(points, false)\n");
  std::printf("%8s %8s %16s %16s %16s %9s\n", "points", "labels", "plain frame ms",
              "1st labelled ms", "labelled ms", "ratio");
  for (int count : {50, 51, 1000, 10000, 100000})
  {
    const auto points = gridPoints(count);
    const auto [plain, first, labelled] = frameTimes(
        window, [&] { window.viewer->renderPolyline(points, false); },
        [&] { window.viewer->renderPolyline(points, true); });
    std::printf("%8d %8s %16.2f %16.2f %16.2f %8.1fx\n", count,
                count <= allIndexLabelsLimit ? "all" : "placed", plain, first, labelled,
                labelled / plain);
  }
  window.clear();
}

/// Resident memory of the process, MB.
double residentMegabytes()
{
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r"))
  {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
    {
      resident = 0;
    }
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

void benchPointCloud(Window& window)
{
  std::printf("\nrenderPointCloud, 5M points with one value each (best of 3 calls)\n");
  const int count = 5000000;
  std::vector<QVector3D> points(count);
  std::vector<float> values(count);
  std::mt19937 random(11);
  std::normal_distribution<float> deviation(0.0f, 0.4f);
  for (int i = 0; i < count; ++i)
  {
    const float x = float(i % 2500) * 0.12f, y = float(i / 2500) * 0.08f;
    points[i] = QVector3D(x, y, 5.0f * std::sin(x * 0.02f) * std::cos(y * 0.03f));
    values[i] = deviation(random) + 0.002f * (x - 150.0f);
  }
  // The floor: copying the same coordinates and values once, as VTK's own arrays hold them.
  const double copy = bestOf(
      3, [] {},
      [&]
      {
        std::vector<float> xyz(3 * std::size_t(count)), v(values);
        std::memcpy(xyz.data(), points.data(), xyz.size() * sizeof(float));
      });
  const double call = bestOf(
      3, [&] { window.clear(); }, [&] { window.viewer->renderPointCloud(points, values, "mm"); });
  const double plain = bestOf(
      3, [&] { window.clear(); }, [&] { window.viewer->renderPointCloud(points); });

  window.clear();
  const double residentBefore = residentMegabytes();
  window.viewer->renderPointCloud(points, values, "mm");
  const double residentBuilt = residentMegabytes();
  window.view->resetCamera();
  const double first = window.render();
  const double residentRendered = residentMegabytes();
  const double later = window.laterRender(3);

  // What the cloud holds: its data set, against VTK float points plus one float per value.
  const double reference = (3.0 * sizeof(float) + sizeof(float)) * count / 1048576.0;
  double held = 0;
  for (const auto& prop : window.view->getProps())
  {
    if (auto* actor = vtkActor::SafeDownCast(prop))
    {
      held += actor->GetMapper()->GetInput()->GetActualMemorySize() / 1024.0;
    }
  }
  std::printf("%-34s %10s %10s\n", "", "ms", "ratio");
  std::printf("%-34s %10.1f %10s\n", "copy of coordinates and values", copy, "1");
  std::printf("%-34s %10.1f %9.2fx\n", "with values (range, map, bar)", call, call / copy);
  std::printf("%-34s %10.1f %9.2fx\n", "without values", plain, plain / copy);
  std::printf("%-34s %10.1f\n%-34s %10.1f\n", "first frame (llvmpipe)", first,
              "later frames (llvmpipe)", later);
  std::printf("%-34s %10s %10s\n", "memory", "MB", "ratio");
  std::printf("%-34s %10.1f %10s\n", "float points + one float per value", reference, "1");
  std::printf("%-34s %10.1f %9.2fx\n", "cloud data set", held, held / reference);
  std::printf("%-34s %10.1f %9.2fx\n", "resident growth of the call",
              residentBuilt - residentBefore, (residentBuilt - residentBefore) / reference);
  std::printf("%-34s %10.1f %9.2fx\n", "resident growth after first frame",
              residentRendered - residentBefore, (residentRendered - residentBefore) / reference);
  window.clear();
}

} // namespace

int main(int argc, char** argv)
{
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  vtkOpenGLRenderWindow::SetGlobalMaximumNumberOfMultiSamples(0);
  QApplication app(argc, argv);
  // "frame KIND PATH" is one side of the frame comparison, started by this program itself.
  if (argc > 3 && QString(argv[1]) == "frame")
  {
    return runFrameChild(argv[2], argv[3]);
  }
  if (argc > 1 && QString(argv[1]) == "frames")
  {
    benchFrames(argv[0]);
    return 0;
  }
  Window window;
  // The first lines name the GL vendor, renderer and version; the extension list is left out.
  const QString capabilities =
      vtkOpenGLRenderWindow::SafeDownCast(window.view->renderWindow())->ReportCapabilities();
  std::printf("%s\n\n", qPrintable(capabilities.section('\n', 0, 2)));
  // "cloud" runs the point-cloud figures alone.
  if (argc > 1 && QString(argv[1]) == "cloud")
  {
    benchPointCloud(window);
    return 0;
  }
  benchAxes(window);
  benchMillionPoints(window);
  benchLabels(window);
  benchPointCloud(window);
  benchFrames(argv[0]);
  return 0;
}
