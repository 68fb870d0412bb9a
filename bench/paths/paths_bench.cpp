// Drawing speed of axis triads, pose sequences, polylines and point clouds, and the cost of the
// tool's step and the time its playback takes, each against what it replaces or what it is
// compared with, measured in the same run.
#include "AppendPerArrowReference.h"
#include "AxisGlyphs.h"
#include "FrameComparison.h"
#include "PolylineRendering.h"
#include "PoseSequenceRendering.h"
#include "SceneItems.h"
#include "ToolMotion.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMatrix4x4>
#include <QString>
#include <QSurfaceFormat>
#include <QVBoxLayout>
#include <QVTKOpenGLNativeWidget.h>
#include <QWidget>
#include <vtkActor.h>
#include <vtkActor2D.h>
#include <vtkCamera.h>
#include <vtkCutter.h>
#include <vtkMapper.h>
#include <vtkMatrix4x4.h>
#include <vtkOpenGLRenderWindow.h>
#include <vtkPlane.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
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

// Wall time of one call, from the steady clock so that a change of the system time can't distort
// it. It covers work on this thread until the call returns; GL work still queued at that point
// isn't waited for.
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
  // Starts far above any real time, so the first run replaces it. With `runs` at 0 this value
  // would be returned as it is.
  double best = 1e300;
  for (int i = 0; i < runs; ++i)
  {
    // Runs before each measurement and outside the clock, so clearing the view costs the figure
    // nothing.
    setUp();
    best = std::min(best, millisecondsOf(work));
  }
  return best;
}

/// Row-major [R | t] matrices with random rotations and translations.
std::vector<std::array<double, 16>> randomPoseMatrices(int count)
{
  // A fixed seed gives the same poses on each run of the program, which keeps its figures
  // comparable.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<std::array<double, 16>> poses(count);
  for (auto& m : poses)
  {
    QMatrix4x4 r;
    // An angle between -180 and 180 degrees about a random axis. The axis needn't have unit
    // length, since QMatrix4x4::rotate normalises it.
    r.rotate(float(180 * unit(random)), float(unit(random)), float(unit(random)),
             float(unit(random)));
    for (int row = 0; row < 4; ++row)
    {
      for (int c = 0; c < 4; ++c)
      {
        // Qt's operator takes row and column, while its storage is column-major. Writing element
        // by element gives the row-major layout, in which entries 3, 7 and 11 are the translation
        // set below.
        m[4 * row + c] = r(row, c);
      }
    }
    m[3] = 500 * unit(random);
    m[7] = 500 * unit(random);
    m[11] = 500 * unit(random);
  }
  return poses;
}

// The one viewer window that the benchmarks here share. Qt's parent links own the viewer and the
// view through `host`, so the raw pointers are valid as long as this object is. Each benchmark
// clears the view when it ends, so the next one starts without its drawing.
struct Window
{
  QWidget host;
  Scenovis* viewer;
  VTKWidget* view;
  Window()
  {
    // The same 800 x 600 for all figures, because frame times depend on the number of pixels
    // drawn. pickPixels also relies on this size.
    host.setFixedSize(800, 600);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    viewer = new Scenovis(&host);
    view = static_cast<VTKWidget*>(viewer->getVtkView());
    layout->addWidget(view);
    host.show();
    // The window must have been shown and its GL context set up before the first timed render.
    settle();
  }
  /// Runs the event loop until the scheduled render and repaints are done.
  static void settle()
  {
    // A fixed number of passes, each given at most 5 ms for the events it finds, so settling takes
    // about a tenth of a second at worst and doesn't test whether anything is still pending.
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
  // Renders at once on this thread, without going through the event loop, and returns the
  // milliseconds taken.
  double render()
  {
    return millisecondsOf([this] { view->renderWindow()->Render(); });
  }
  /// Mean of a few renders after the first.
  double laterRender(int frames = 5)
  {
    // The caller must have rendered the scene once already, or the upload of the geometry would
    // enter the mean. `frames` must be above 0, as it is the divisor.
    double total = 0;
    for (int i = 0; i < frames; ++i)
    {
      total += render();
    }
    return total / frames;
  }
};

// Compares three costs for the same poses: building the axes' data alone, the whole addAxis call,
// and the reference that appends one poly data per arrow. The scene left by the last addAxis run
// is then rendered for the frame figures.
void benchAxes(Window& window)
{
  std::printf("addAxis: one poly data against one poly data per arrow (best of 3 builds)\n");
  std::printf("%8s %10s %12s %12s %9s %14s %16s\n", "poses", "build ms", "addAxis ms", "append ms",
              "ratio", "1st render ms", "later render ms");
  for (int count : {1000, 10000, 100000})
  {
    // `poses` below holds pointers into this vector, so it must stay alive and unresized until the
    // last call that takes them.
    auto matrices = randomPoseMatrices(count);
    std::vector<double*> poses;
    for (auto& m : matrices)
    {
      poses.push_back(m.data());
    }
    const double build = bestOf(
        3, [] {}, [&] { buildPoseAxes(poses); });
    // Each run starts from a cleared view, so the calls don't pile up triads and the last run
    // leaves exactly one set on screen.
    const double ours = bestOf(
        3, [&] { window.clear(); }, [&] { window.viewer->addAxis(poses); });
    // Taken straight after the last call with no event loop pass between, so a render the viewer
    // has queued can't take the first frame's one-time cost away from this figure.
    const double first = window.render();
    const double later = window.laterRender();
    // The reference gets three runs at 1000 and 10000 poses and a single one at 100000, so its
    // largest figure is one sample and not a best of several.
    const int appendRuns = count > 10000 ? 1 : 3;
    const double appended = bestOf(
        appendRuns, [] {}, [&] { testsupport::appendedTriads(poses); });
    // The ratio is the reference over addAxis: 50 ms against 2 ms prints 25x, and more means
    // addAxis is faster.
    std::printf("%8d %10.2f %12.2f %12.2f %8.0fx %14.2f %16.2f\n", count, build, ours, appended,
                appended / ours, first, later);
  }
  window.clear();
}

// Sends one curve through two entry points, as poses and as bare points, and times for each the
// data build alone, the full call, the first frame and later frames.
void benchMillionPoints(Window& window)
{
  const int count = 1000000;
  // The poses keep the identity rotation; just their translations are set, to the same positions
  // as the points.
  Scenovis::PoseList poses(count, Eigen::Isometry3d::Identity());
  std::vector<QVector3D> points(count);
  for (int i = 0; i < count; ++i)
  {
    // A helix of radius 100: the angle grows by 0.001 radian a point, about 159 turns over the
    // million, while z climbs to 100.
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
  // The last timed call left its line in the view, so this is that line's first frame and the next
  // figure is the mean of five more.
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
    // The remainder is the column and the integer division the row: point 250 lies at x 50, y 2.
    // Counts below 100 give a single unfinished row.
    points[i] = QVector3D(float(i % 100), float(i / 100), 0.0f);
  }
  return points;
}

// Milliseconds of one pair of drawings, as frameTimes returns them.
struct FrameTimes
{
  // The order matters: frameTimes fills these by position and benchLabels unpacks them by
  // position, so a swap would compile and mislabel the table.
  double plain, labelledFirst, labelled;
};

/// The first and the best later frame time of the labelled drawing, and the best frame time of
/// the plain one, each fitted to the view.
FrameTimes frameTimes(Window& window, const std::function<void()>& plain,
                      const std::function<void()>& labelled)
{
  // Indexed by the bool of the loop: 0 is the plain drawing, 1 the labelled one.
  double first[2], best[2];
  for (bool withLabels : {false, true})
  {
    // Both drawings start from an empty view and are fitted to it afterwards, so the line covers
    // comparable pixels in each.
    window.clear();
    (withLabels ? labelled : plain)();
    window.view->resetCamera();
    // The first render is timed apart, as it includes the one-time set-up; the best of ten more
    // then stands for a settled frame. The plain drawing's first time is measured but not
    // returned.
    first[withLabels] = window.render();
    best[withLabels] = bestOf(
        10, [] {}, [&] { window.render(); });
  }
  return {best[0], first[1], best[1]};
}

// Prints two tables. The first forces a label onto each point whatever the count, to show how the
// cost grows. The second asks renderPolyline for labels and so measures the viewer's own choice
// between labelling all points and placing some.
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
          // The labels are added as a separate prop beside the same bare line, so the ratio shows
          // what the labels add. Building them happens before the timed renders.
          window.view->addViewProp(buildAllIndexLabels(buildPolylineGrid(points)));
        });
    std::printf("%8d %16.2f %16.2f %8.1fx\n", count, plain, labelled, labelled / plain);
  }

  std::printf("\nrenderPolyline(points, true) against renderPolyline(points, false)\n");
  std::printf("%8s %8s %16s %16s %16s %9s\n", "points", "labels", "plain frame ms",
              "1st labelled ms", "labelled ms", "ratio");
  for (int count : {50, 51, 1000, 10000, 100000})
  {
    // Built anew for each count and captured by reference, which works because frameTimes has
    // finished with both drawings before the loop goes on.
    const auto points = gridPoints(count);
    const auto [plain, first, labelled] = frameTimes(
        window, [&] { window.viewer->renderPolyline(points, false); },
        [&] { window.viewer->renderPolyline(points, true); });
    // A count equal to the limit is still reported as "all"; one point more is reported as
    // "placed".
    std::printf("%8d %8s %16.2f %16.2f %16.2f %8.1fx\n", count,
                count <= allIndexLabelsLimit ? "all" : "placed", plain, first, labelled,
                labelled / plain);
  }
  window.clear();
}

/// Resident memory of the process, MB.
double residentMegabytes()
{
  // The first two numbers of statm are the total and the resident size, both in pages. With pages
  // of 4096 bytes, 25600 resident pages come to 100 MB. If the file can't be opened the result is
  // 0.
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r"))
  {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
    {
      // A partial read may have left something in the variable, so it's set back to the same 0 as
      // a file that didn't open.
      resident = 0;
    }
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

// Times the cloud call with and without values against a plain copy of the same data, then
// measures memory twice over: what the data sets report about themselves, and how far the process
// grew.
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
    // The same grid as the frame comparison's cloud: 2500 points a row, 2000 rows.
    const float x = float(i % 2500) * 0.12f, y = float(i / 2500) * 0.08f;
    points[i] = QVector3D(x, y, 5.0f * std::sin(x * 0.02f) * std::cos(y * 0.03f));
    // Noise around a slope along x, from about -0.3 at x 0 to about 0.3 at the far end.
    values[i] = deviation(random) + 0.002f * (x - 150.0f);
  }
  // The floor: copying the same coordinates and values once, as VTK's own arrays hold them.
  const double copy = bestOf(
      3, [] {},
      [&]
      {
        // The floor includes allocating both arrays and zero-filling `xyz` before the copy. The
        // memcpy needs QVector3D to be three packed floats. The size is widened before the product
        // is formed.
        std::vector<float> xyz(3 * std::size_t(count)), v(values);
        std::memcpy(xyz.data(), points.data(), xyz.size() * sizeof(float));
      });
  const double call = bestOf(
      3, [&] { window.clear(); }, [&] { window.viewer->renderPointCloud(points, values, "mm"); });
  const double plain = bestOf(
      3, [&] { window.clear(); }, [&] { window.viewer->renderPointCloud(points); });

  // The timed runs left a cloud in the view. It has to go before the baseline is read, or the
  // growth would be measured from a process that still shows one.
  window.clear();
  const double residentBefore = residentMegabytes();
  window.viewer->renderPointCloud(points, values, "mm");
  // Read before any render, so this is the call's own growth; the reading after the first frame
  // adds what rendering allocates.
  const double residentBuilt = residentMegabytes();
  window.view->resetCamera();
  const double first = window.render();
  const double residentRendered = residentMegabytes();
  const double later = window.laterRender(3);

  // What the cloud holds: its data set, against VTK float points plus one float per value.
  const double reference = (3.0 * sizeof(float) + sizeof(float)) * count / 1048576.0;
  // Sums the data behind the 3D actors in the view; other props are skipped by the cast.
  // GetActualMemorySize reports kibibytes, hence the division by 1024. The reference for 5M points
  // is 16 bytes each, about 76.3 MB.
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
  // Growth is a difference of two readings, so memory the allocator kept from the timed runs and
  // hands out again doesn't show in it.
  std::printf("%-34s %10.1f %9.2fx\n", "resident growth of the call",
              residentBuilt - residentBefore, (residentBuilt - residentBefore) / reference);
  std::printf("%-34s %10.1f %9.2fx\n", "resident growth after first frame",
              residentRendered - residentBefore, (residentRendered - residentBefore) / reference);
  window.clear();
}

/// A height field of n x n quads, two triangles each, as setVtkMesh takes it.
void heightField(int n, std::vector<float>& vertices, std::vector<int>& faces)
{
  // The output vectors are emptied first, so a caller may pass ones already used.
  vertices.clear();
  faces.clear();
  // Starting the product with a size_t makes the whole multiplication run in that type, so a large
  // `n` doesn't overflow int here.
  vertices.reserve(std::size_t(3) * (n + 1) * (n + 1));
  for (int j = 0; j <= n; ++j)
  {
    for (int i = 0; i <= n; ++i)
    {
      vertices.insert(vertices.end(),
                      {float(i), float(j), 20.0f * std::sin(i * 0.01f) * std::cos(j * 0.013f)});
    }
  }
  faces.reserve(std::size_t(6) * n * n);
  for (int j = 0; j < n; ++j)
  {
    for (int i = 0; i < n; ++i)
    {
      // Vertex (i, j) has index j * (n + 1) + i, because a row holds one vertex more than it has
      // quads. With n = 1000 the first quad has a = 0 and gives the triangles (0, 1, 1002) and (0,
      // 1002, 1001), both wound the same way.
      const int a = j * (n + 1) + i;
      faces.insert(faces.end(), {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1});
    }
  }
}

/// The world ray through a widget pixel, as the viewer's pick makes it.
void rayThrough(VTKWidget* view, const QPoint& at, double near[3], double far[3])
{
  vtkRenderer* renderer = view->getRenderer();
  const double x = at.x();
  // Widget pixels count down from the top, VTK's display pixels up from the bottom. In a view 600
  // high, widget row 0 becomes 599 and row 599 becomes 0.
  const double y = renderer->GetSize()[1] - at.y() - 1.0;
  for (int end = 0; end < 2; ++end)
  {
    // The depth is 0 for the near plane and 1 for the far plane, so the two passes give the two
    // ends of the ray.
    renderer->SetDisplayPoint(x, y, end);
    renderer->DisplayToWorld();
    const double* w = renderer->GetWorldPoint();
    double* out = end ? far : near;
    for (int k = 0; k < 3; ++k)
    {
      // DisplayToWorld yields homogeneous coordinates; without the division by the fourth one a
      // perspective view would give wrong points.
      out[k] = w[k] / w[3];
    }
  }
}

/// The reference a locator replaces: the ray against every triangle (Moeller-Trumbore).
double bruteForceTriangleHit(const std::vector<float>& v, const std::vector<int>& f,
                             const double o[3], const double e[3])
{
  // The direction keeps its full length from near to far, so a hit's parameter is a fraction of
  // that stretch: 0 on the near plane, 1 on the far plane.
  const double dir[3] = {e[0] - o[0], e[1] - o[1], e[2] - o[2]};
  // Doubles as the "no hit" answer: a result of 2.0 means no triangle was struck, and callers test
  // for less than that.
  double best = 2.0;
  for (std::size_t t = 0; t < f.size(); t += 3)
  {
    const float* a = &v[3 * std::size_t(f[t])];
    const float* b = &v[3 * std::size_t(f[t + 1])];
    const float* c = &v[3 * std::size_t(f[t + 2])];
    // Two edges from corner a. The cross product of the ray with the second edge, dotted with the
    // first, gives the determinant all three unknowns are divided by.
    const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double p[3] = {dir[1] * e2[2] - dir[2] * e2[1], dir[2] * e2[0] - dir[0] * e2[2],
                         dir[0] * e2[1] - dir[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    // A determinant near 0 means the ray runs parallel to the triangle or the triangle has no
    // area. Skipping it avoids dividing by almost nothing.
    if (std::abs(det) < 1e-12)
    {
      continue;
    }
    const double s[3] = {o[0] - a[0], o[1] - a[1], o[2] - a[2]};
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2],
                         s[0] * e1[1] - s[1] * e1[0]};
    const double w = (dir[0] * q[0] + dir[1] * q[1] + dir[2] * q[2]) / det;
    const double tHit = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    // `u` and `w` are the hit's weights for corners b and c: it lies inside when neither is
    // negative and they sum to at most 1. The sign of the determinant isn't tested, so both sides
    // of a triangle count. Keeping the smallest parameter leaves the hit closest to the viewer.
    if (u >= 0 && w >= 0 && u + w <= 1 && tHit >= 0 && tHit < best)
    {
      best = tHit;
    }
  }
  return best;
}

/// The reference for clouds: the distance of every point to the ray.
long long bruteForceNearestPoint(const std::vector<QVector3D>& points, const double o[3],
                                 const double e[3], double tolerance)
{
  // Works in float, as the points themselves are stored.
  const QVector3D origin{float(o[0]), float(o[1]), float(o[2])};
  const QVector3D dir = QVector3D(float(e[0] - o[0]), float(e[1] - o[1]), float(e[2] - o[2]));
  const float length2 = dir.lengthSquared();
  // Stays -1 when no point lies within the tolerance, which the caller reads as a miss.
  long long best = -1;
  float bestT = 2.0f;
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    const QVector3D r = points[i] - origin;
    // The fraction along the ray at which it passes closest to the point; `t * dir` below is that
    // foot, and the remaining vector is the distance to the ray.
    const float t = QVector3D::dotProduct(r, dir) / length2;
    // Among the points close enough to the ray, the one first met along it wins, not the one with
    // the smallest distance. A point behind the near plane has a negative `t` and is left out.
    if (t >= 0 && t < bestT && (r - t * dir).length() <= tolerance)
    {
      bestT = t;
      best = static_cast<long long>(i);
    }
  }
  return best;
}

/// Pixels spread over the middle of the view, the same for every run.
std::vector<QPoint> pickPixels(int count)
{
  // A fixed seed, so mesh and cloud are picked at the same pixels. Both ranges include their ends
  // and sit around the centre (400, 300) of the window.
  std::mt19937 random(5);
  std::uniform_int_distribution<int> x(250, 550), y(200, 400);
  std::vector<QPoint> pixels;
  for (int i = 0; i < count; ++i)
  {
    pixels.emplace_back(x(random), y(random));
  }
  return pixels;
}

// Does the same for a mesh and then a cloud: one pick to build the index, twenty timed picks, and
// for each of them a brute-force pass over the same ray. The brute-force result also checks the
// answer, so the table shows how often both agree.
void benchPicking(Window& window)
{
  std::printf("\npickAt: a static locator per item against a pass over every element (20 picks)\n");
  std::printf("%-22s %12s %14s %14s %9s %6s\n", "", "index ms", "pick ms (max)", "all cells ms",
              "ratio", "hits");
  std::vector<float> vertices;
  std::vector<int> faces;
  heightField(1000, vertices, faces); // 2M triangles
  window.viewer->setVtkMesh({vertices}, {faces}, 1.0f, false);
  // The id of the mesh just added. Picks are compared with it to tell a hit on this mesh from a
  // miss.
  const int mesh = window.viewer->lastItem();
  // The picks and rayThrough need a camera and a view size that no longer change, so pending
  // events are handled and a frame is drawn first.
  window.settle();
  window.render();
  const std::vector<QPoint> pixels = pickPixels(20);
  // The first pick builds the index.
  const double build = millisecondsOf([&] { window.viewer->pickAt(pixels[0]); });
  double worst = 0.0, total = 0.0, brute = 0.0;
  int hits = 0, agree = 0;
  for (const QPoint& at : pixels)
  {
    Pick pick;
    const double ms = millisecondsOf([&] { pick = window.viewer->pickAt(at); });
    worst = std::max(worst, ms);
    total += ms;
    // The comparison adds 1 or 0.
    hits += pick.item == mesh;
    double o[3], e[3];
    rayThrough(window.view, at, o, e);
    double t = 2.0;
    // `t` is set inside the timed call and read after it; the ray itself is computed outside the
    // clock.
    brute += millisecondsOf([&] { t = bruteForceTriangleHit(vertices, faces, o, e); });
    // Counts a pixel when both sides say hit or both say miss. The positions of the hits aren't
    // compared.
    agree += (t < 2.0) == (pick.item == mesh);
  }
  // Both sums run over the same pixels, so their quotient is the speed-up. The index figure
  // includes the one pick that triggered the build.
  std::printf("%-22s %12.1f %8.3f (%.2f) %14.1f %8.0fx %3d/%d (%d agree)\n", "mesh, 2M triangles",
              build, total / pixels.size(), worst, brute / pixels.size(), brute / total, hits,
              int(pixels.size()), agree);
  // The mesh must leave the scene before the cloud is measured, or it could be picked in the
  // cloud's place and would be drawn with it.
  window.viewer->remove(mesh);
  window.settle();

  const int count = 5000000;
  std::vector<QVector3D> points(count);
  for (int i = 0; i < count; ++i)
  {
    const float x = float(i % 2500) * 0.4f, y = float(i / 2500) * 0.5f;
    points[i] = QVector3D(x, y, 20.0f * std::sin(x * 0.01f) * std::cos(y * 0.013f));
  }
  window.viewer->renderPointCloud(points);
  const int cloud = window.viewer->lastItem();
  // The cloud covers about 1000 x 1000 units; the camera is fitted to it before the rays and the
  // pixel size are worked out.
  window.viewer->resetCamera();
  window.settle();
  window.render();
  const double cloudBuild = millisecondsOf([&] { window.viewer->pickAt(pixels[0]); });
  // The accumulators are shared with the mesh part and start again from 0.
  worst = total = brute = 0.0;
  hits = agree = 0;
  // World height of one pixel at the camera's focal distance. The view angle is in degrees and its
  // half is needed, hence pi / 360. At a distance of 1000, an angle of 30 degrees and 600 rows
  // this is 2 * 1000 * tan(15 deg) / 600, about 0.89 units.
  const double perPixel = [&]
  {
    vtkCamera* camera = window.view->getRenderer()->GetActiveCamera();
    return 2.0 * camera->GetDistance() * std::tan(camera->GetViewAngle() * M_PI / 360.0) /
           window.view->getRenderer()->GetSize()[1];
  }();
  for (const QPoint& at : pixels)
  {
    Pick pick;
    const double ms = millisecondsOf([&] { pick = window.viewer->pickAt(at); });
    worst = std::max(worst, ms);
    total += ms;
    hits += pick.item == cloud;
    double o[3], e[3];
    rayThrough(window.view, at, o, e);
    long long nearest = -1;
    // The tolerance is five pixels at the focal distance, one value for the whole cloud, though a
    // pixel covers less in front of that distance and more behind it.
    brute += millisecondsOf([&] { nearest = bruteForceNearestPoint(points, o, e, 5 * perPixel); });
    agree += (nearest >= 0) == (pick.item == cloud);
  }
  std::printf("%-22s %12.1f %8.3f (%.2f) %14.1f %8.0fx %3d/%d (%d agree)\n", "cloud, 5M points",
              cloudBuild, total / pixels.size(), worst, brute / pixels.size(), brute / total, hits,
              int(pixels.size()), agree);
  window.clear();
  window.viewer->remove(cloud);
}

// Times the first plane, then five moves of it, and cuts the same data with vtkCutter at the same
// planes as the yardstick.
void benchSection(Window& window)
{
  std::printf("\nsetSectionPlane on 2M triangles: the viewer's cut against vtkCutter on the same "
              "mesh and plane (best of 5 moves)\n");
  std::vector<float> vertices;
  std::vector<int> faces;
  heightField(1000, vertices, faces);
  window.viewer->setVtkMesh({vertices}, {faces}, 1.0f, false);
  const int mesh = window.viewer->lastItem();
  window.settle();
  window.render();
  // Timed apart from the moves, because the first plane also has to take the mesh's triangles, as
  // its row in the table says.
  const double first = millisecondsOf(
      [&] {
        window.viewer->setSectionPlane({500, 500, 0}, {1, 0.3f, 0});
      });
  double move = 1e300, frame = 1e300, cutter = 1e300;
  std::size_t outlinePoints = 0;
  // Borrowed from the scene's item, so the mesh has to stay in the scene until the loop is done.
  // The lookup isn't checked and relies on the id being that of the mesh just added.
  vtkDataSet* data = window.view->scene().find(mesh)->data;
  for (int i = 1; i <= 5; ++i)
  {
    // Origins at x 537, 574, 611, 648 and 685: each move is a new plane, so no run can reuse the
    // last result, and each still passes through the 1000-wide mesh.
    const QVector3D origin(500.0f + 37.0f * i, 500.0f, 0.0f);
    move = std::min(move, millisecondsOf(
                              [&] {
                                window.viewer->setSectionPlane(origin, {1, 0.3f, 0});
                              }));
    // Rendered right after the move, so the figure includes whatever the new cut makes the frame
    // do.
    frame = std::min(frame, window.render());
    auto plane = vtkSmartPointer<vtkPlane>::New();
    plane->SetOrigin(origin.x(), origin.y(), origin.z());
    plane->SetNormal(1, 0.3, 0);
    // A new cutter each time, so that Update does the whole cut. Only Update is timed, not the
    // set-up.
    auto cut = vtkSmartPointer<vtkCutter>::New();
    cut->SetCutFunction(plane);
    cut->SetInputData(data);
    cutter = std::min(cutter, millisecondsOf([&] { cut->Update(); }));
  }
  // The outline is that of the last plane, at x 685. Its lines are separate pieces, so their
  // points are summed.
  for (const auto& line : window.viewer->sectionOutline(mesh))
  {
    outlinePoints += line.size();
  }
  std::printf("%-34s %10s %10s\n", "", "ms", "ratio");
  std::printf("%-34s %10.1f %10s\n", "vtkCutter", cutter, "1");
  std::printf("%-34s %10.1f %9.2fx\n", "first plane (takes the triangles)", first, first / cutter);
  std::printf("%-34s %10.1f %9.2fx\n", "each move", move, move / cutter);
  std::printf("%-34s %10.1f %9.2fx\n", "each move's frame (llvmpipe)", frame, frame / cutter);
  std::printf("%-34s %10zu\n", "outline points", outlinePoints);
  window.viewer->clearSectionPlane();
  window.clear();
  window.viewer->remove(mesh);
}

/// A helix of `count` poses turning about z as they go, one turn per 10,000 poses.
Scenovis::PoseList helixPoses(int count)
{
  Scenovis::PoseList poses(count, Eigen::Isometry3d::Identity());
  for (int i = 0; i < count; ++i)
  {
    // Pose 2500 is a quarter turn: it stands at (0, 100, 2.5), turned by 90 degrees.
    const double a = i * 2 * M_PI / 10000;
    poses[i].rotate(Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ()));
    // Applied on the left, so the offset is in world axes. An ordinary translate after the
    // rotation would turn the offset along with the pose.
    poses[i].pretranslate(Eigen::Vector3d(100 * std::cos(a), 100 * std::sin(a), i * 1e-3));
  }
  return poses;
}

// Puts one move of the tool between two yardsticks: writing a single matrix, the least a move
// needs, and rebuilding the trail and the marker from scratch. Frames are timed separately, with
// and without a move, to show how small or large the step is beside them.
void benchToolStep(Window& window)
{
  const int count = 100000;
  const Scenovis::PoseList poses = helixPoses(count);
  window.clear();
  // The path is handed over once, before the clock; the steps below just change the position on
  // it.
  window.viewer->setToolPath(poses);
  window.view->resetCamera();
  window.settle();
  window.render();
  // Indices spread over the path, so that the trail's length changes by thousands each step.
  const auto indexOf = [count](int k) { return int((k * 7919LL) % count); };

  std::printf("\ntool step on a %d-pose path: setToolPosition against bare VTK and a rebuild "
              "(per step, best of 3, render excluded)\n",
              count);
  // As 7919 shares no factor with 100000, these steps visit each pose exactly once. They start 0,
  // 7919, 15838, and step 13 wraps round from 102947 to 2947.
  const int steps = 100000;
  // The best total of three passes divided by the steps, in milliseconds; the table multiplies by
  // 1000 for microseconds.
  const double ours = bestOf(
                          3, [] {},
                          [&]
                          {
                            for (int k = 0; k < steps; ++k)
                            {
                              window.viewer->setToolPosition(indexOf(k));
                            }
                          }) /
                      steps;

  // Bare VTK: an actor's user matrix set from a row-major pose, the least a move can cost.
  auto actor = vtkSmartPointer<vtkActor>::New();
  auto matrix = vtkSmartPointer<vtkMatrix4x4>::New();
  actor->SetUserMatrix(matrix);
  std::vector<std::array<double, 16>> rows(count);
  for (int i = 0; i < count; ++i)
  {
    // Eigen stores matrices by column, VTK reads sixteen doubles by row. Assigning through a
    // row-major map reorders the values; a plain memory copy would transpose the pose.
    Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(rows[i].data()) = poses[i].matrix();
  }
  const double bare = bestOf(
                          3, [] {},
                          [&]
                          {
                            for (int k = 0; k < steps; ++k)
                            {
                              // Uses the same index sequence as the viewer's steps, so both sides
                              // pay alike for computing indices and jumping about in memory.
                              matrix->DeepCopy(rows[indexOf(k)].data());
                            }
                          }) /
                      steps;

  // A rebuild: the trail as a new poly line of the poses run and a new marker actor each step.
  const int rebuilds = 200;
  const double rebuilt = bestOf(
                             3, [] {},
                             [&]
                             {
                               for (int k = 0; k < rebuilds; ++k)
                               {
                                 const int index = indexOf(k);
                                 // The end is exclusive, so the + 1 keeps the current pose as the
                                 // trail's last point. Index 0 gives a run of one pose.
                                 Scenovis::PoseList run(poses.begin(), poses.begin() + index + 1);
                                 auto trail = vtkSmartPointer<vtkPolyDataMapper>::New();
                                 trail->SetInputData(buildPosePolyline(run));
                                 auto marker = vtkSmartPointer<vtkActor>::New();
                                 auto pose = vtkSmartPointer<vtkMatrix4x4>::New();
                                 pose->DeepCopy(rows[index].data());
                                 marker->SetUserMatrix(pose);
                               }
                             }) /
                         rebuilds;

  // The frame that shows a step, for scale: the trail's cells go to the GPU again.
  double frame = 1e300;
  for (int k = 0; k < 10; ++k)
  {
    // The move is made outside the clock; the render after it carries the cost of showing it.
    window.viewer->setToolPosition(indexOf(k));
    frame = std::min(frame, window.render());
  }
  double still = 1e300;
  // The same scene with nothing changed in between. The gap between this and the figure above is
  // what a move adds to a frame.
  for (int k = 0; k < 5; ++k)
  {
    still = std::min(still, window.render());
  }
  std::printf("%-40s %12s %10s\n", "", "us a step", "ratio");
  std::printf("%-40s %12.3f %10s\n", "bare VTK: vtkMatrix4x4::DeepCopy", 1000 * bare, "1");
  std::printf("%-40s %12.3f %9.1fx\n", "tool step: setToolPosition", 1000 * ours, ours / bare);
  std::printf("%-40s %12.1f %9.0fx\n", "rebuild: new trail line and marker", 1000 * rebuilt,
              rebuilt / bare);
  std::printf("%-40s %12.1f %9.0fx\n", "its frame (llvmpipe), for scale", 1000 * frame,
              frame / bare);
  std::printf("%-40s %12.1f %9.0fx\n", "a frame without a step", 1000 * still, still / bare);
  window.clear();
}

// Plays the path in real time and listens to the position signal to learn when the last pose was
// reached, how many moves it took and the longest wait between two of them.
void benchToolPlayback(Window& window)
{
  std::printf("\nplayToolPath: the time the tool takes over the path against the duration asked "
              "for (real timer, rendered frames)\n");
  std::printf("%8s %10s %10s %9s %8s %16s %14s\n", "poses", "asked s", "took s", "ratio", "moves",
              "poses a move", "longest ms");
  // Two durations for one path and two path lengths for one duration, so the effects of both can
  // be told apart.
  for (const auto& [count, seconds] :
       {std::pair<int, double>{100000, 2.0}, {100000, 5.0}, {1000000, 2.0}})
  {
    window.clear();
    window.viewer->setToolPath(helixPoses(count));
    window.view->resetCamera();
    window.settle();
    int moves = 0;
    // All in seconds since the start. `ended` stays 0 if the last pose is never reported, and
    // `previous` starting at 0 makes the wait before the first move count as a gap.
    double ended = 0.0, worstGap = 0.0, previous = 0.0;
    QElapsedTimer took;
    // The time of the move onto the last pose: the end as the host sees it, before its frame.
    const auto connection = QObject::connect(window.viewer, &Scenovis::toolPositionChanged,
                                             [&, last = count - 1](int index)
                                             {
                                               ++moves;
                                               const double now = took.nsecsElapsed() * 1e-9;
                                               worstGap = std::max(worstGap, now - previous);
                                               previous = now;
                                               // Keeps its value on all moves except the one onto
                                               // the last pose.
                                               ended = index == last ? now : ended;
                                             });
    // The clock has to run before playback starts, since the handler reads it on the first move.
    took.start();
    window.viewer->playToolPath(seconds);
    // The timer that drives playback needs the event loop, so it's pumped here. The limit of 60000
    // ms ends the wait if playback never finishes.
    while (window.viewer->toolPathPlaying() && took.elapsed() < 60000)
    {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // The handler refers to variables of this loop pass, while the viewer lives on. Left
    // connected, it would write to variables that no longer exist.
    QObject::disconnect(connection);
    // Playback may skip poses: 99999 steps in 100 moves print as 1000 poses a move. The lower
    // bound of 1 avoids a division by zero when nothing moved.
    std::printf("%8d %10.2f %10.3f %8.3fx %8d %16.0f %14.1f\n", count, seconds, ended,
                ended / seconds, moves, double(count - 1) / std::max(1, moves), 1000 * worstGap);
  }
  window.clear();
}
} // namespace

/// Resident memory per pose of addAxis (instanced triads) and of the same arrows drawn as lines
/// by a poly data mapper, as addAxis drew them before; each after its first two frames, so that
/// the GL buffers count. The instanced side runs first: the lines' side may reuse what it freed.
void benchTriadMemory(Window& window)
{
  std::printf("\nTriads of 1M poses: resident memory and frame, instanced against lines\n");
  const int count = 1000000;
  auto matrices = randomPoseMatrices(count);
  std::vector<double*> poses;
  for (auto& m : matrices)
  {
    poses.push_back(m.data());
  }
  window.clear();
  // Baseline taken with the view empty and the pose matrices already allocated, so neither counts
  // as growth.
  const double before = residentMegabytes();
  window.viewer->addAxis(poses);
  // Growth in bytes a pose before anything is rendered. With a million poses, 100 MB of growth is
  // about 105 bytes each.
  const double oursData = (residentMegabytes() - before) * 1048576.0 / count;
  window.render();
  const double frameOurs = window.laterRender(3);
  // Read after the first render and three later ones, so it includes what rendering allocates.
  const double ours = (residentMegabytes() - before) * 1048576.0 / count;
  window.clear();

  // A new baseline after the instanced triads are cleared, so each side is measured against its
  // own start.
  const double beforeLines = residentMegabytes();
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputData(buildPoseAxes(poses));
  const double linesData = (residentMegabytes() - beforeLines) * 1048576.0 / count;
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);
  // This actor goes straight to the renderer and not through the viewer, so it's also taken out by
  // hand below.
  window.view->getRenderer()->AddActor(actor);
  window.render();
  const double frameLines = window.laterRender(3);
  const double lines = (residentMegabytes() - beforeLines) * 1048576.0 / count;
  window.view->getRenderer()->RemoveActor(actor);
  // Dropping both references lets the million poses' lines be freed; the mapper holds the data and
  // the actor holds the mapper.
  actor = nullptr;
  mapper = nullptr;
  window.clear();
  std::printf("%12s %14s %20s %10s\n", "", "bytes a pose", "of it before a frame", "frame ms");
  std::printf("%12s %14.0f %20.0f %10.1f\n", "instanced", ours, oursData, frameOurs);
  std::printf("%12s %14.0f %20.0f %10.1f\n", "lines", lines, linesData, frameLines);
  std::printf("lines / instanced: memory %.1fx, frame %.1fx\n", lines / ours,
              frameLines / frameOurs);
}

/// Frames of a camera drag synthesised through the interactor: press, `moves` mouse moves (each
/// one rendered by the trackball style and timed to the GL's completion), release (the still
/// frame, timed the same way). Returns the median move frame; `still` gets the release's.
double dragFrames(Window& window, int moves, double& still)
{
  // The events are sent to the interactor directly, so the interactor style reacts as to a real
  // mouse while the pace is set by this loop.
  vtkRenderWindowInteractor* interactor = window.view->interactor();
  auto* gl = vtkOpenGLRenderWindow::SafeDownCast(window.view->renderWindow());
  int x = 300, y = 300;
  // The position must be set before the press, because the style measures the first movement from
  // it.
  interactor->SetEventInformation(x, y);
  interactor->InvokeEvent(vtkCommand::LeftButtonPressEvent);
  std::vector<double> frames;
  for (int i = 0; i < moves; ++i)
  {
    x += 6;
    // Each move shifts the pointer by 6 across and 2 up or down, so no move leaves it in place.
    // Twenty moves go from (300, 300) to (420, 300).
    y += i % 2 ? 2 : -2;
    frames.push_back(millisecondsOf(
        [&]
        {
          interactor->SetEventInformation(x, y);
          interactor->InvokeEvent(vtkCommand::MouseMoveEvent);
          // Render can return while the GL is still working. Waiting inside the timed part charges
          // that work to the frame that caused it.
          gl->WaitForCompletion();
        }));
  }
  // The release ends the drag, and the frame it triggers is the one the user is left looking at.
  still = millisecondsOf(
      [&]
      {
        interactor->InvokeEvent(vtkCommand::LeftButtonReleaseEvent);
        gl->WaitForCompletion();
      });
  // Handles what the drag left queued, so it can't run into the next drag's timing.
  Window::settle();
  std::sort(frames.begin(), frames.end());
  // For 20 moves this is the upper of the two middle values. At least one move is needed for the
  // index to be valid.
  return frames[frames.size() / 2];
}

/// A scene of a 2M-triangle mesh, a 5M-point cloud and 100k triads at 800 x 600, dragged with
/// the reduction on and off.
void benchInteraction(Window& window)
{
  std::printf("\nDrag frames: 2M triangles, 5M points, 100k triads at 800 x 600 (median of 20 "
              "moves)\n");
  window.clear();
  std::vector<float> vertices;
  std::vector<int> faces;
  heightField(1000, vertices, faces);
  window.viewer->setVtkMesh({vertices}, {faces}, 1.0f, false);
  std::vector<QVector3D> cloud(5000000);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(0.0f, 1000.0f);
  for (QVector3D& p : cloud)
  {
    // Heights from 30 to 50, above the mesh, whose waves reach 20 at most, so both stay visible.
    p = QVector3D(unit(random), unit(random), 30.0f + 0.02f * unit(random));
  }
  window.viewer->renderPointCloud(cloud);
  auto matrices = randomPoseMatrices(100000);
  std::vector<double*> poses;
  for (auto& m : matrices)
  {
    // The random translations run from -500 to 500; this shifts them onto the mesh's 0 to 1000
    // square and squeezes z to between 35 and 85.
    m[3] = 500 + m[3];
    m[7] = 500 + m[7];
    m[11] = 60 + 0.05 * m[11];
    poses.push_back(m.data());
  }
  window.viewer->addAxis(poses);
  Window::settle();
  // Draws the full scene once, so that the first upload of its data doesn't fall into a drag.
  window.render();

  std::printf("%10s %16s %12s\n", "reduction", "drag frame ms", "still ms");
  double stillOn = 0, stillOff = 0;
  window.viewer->setInteractiveReduction(true);
  // The first drag builds the proxies; the second shows the frames a user sees from then on.
  double firstStill = 0;
  const double first = dragFrames(window, 20, firstStill);
  const double on = dragFrames(window, 20, stillOn);
  window.viewer->setInteractiveReduction(false);
  const double off = dragFrames(window, 20, stillOff);
  std::printf("%10s %16.1f %12.1f\n", "on", on, stillOn);
  std::printf("%10s %16.1f %12.1f\n", "off", off, stillOff);
  std::printf("first drag with the reduction (proxies built): %.1f ms median\n", first);
  std::printf("drag frame off / on: %.1fx\n", off / on);
  // The window is shared, so the reduction is switched on again for the benchmarks that follow.
  window.viewer->setInteractiveReduction(true);
  window.clear();
}

// Sets up Qt and VTK, then runs either one side of a frame comparison, one named group of figures,
// or everything. The child's branch and "frames" come before the shared window is made, so a child
// process holds no viewer but the one it measures. The groups after that share one window.
int main(int argc, char** argv)
{
  // The default format has to be in place before the application and its first GL widget exist, or
  // the widgets would be created without it.
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  // Set before any render window is made, as it's the default that new windows take up; the child
  // sets the same.
  vtkOpenGLRenderWindow::SetGlobalMaximumNumberOfMultiSamples(0);
  QApplication app(argc, argv);
  // "frame KIND PATH" is one side of the frame comparison, started by this program itself.
  if (argc > 3 && QString(argv[1]) == "frame")
  {
    // Needs both arguments, which is why the test asks for more than three entries including the
    // program's name.
    return runFrameChild(argv[2], argv[3]);
  }
  if (argc > 1 && QString(argv[1]) == "frames")
  {
    // The program's own name as it was started is used to launch the children, so it must still
    // resolve from the current directory.
    benchFrames(argv[0]);
    return 0;
  }
  Window window;
  // The first lines name the GL vendor, renderer and version; the extension list is left out.
  const QString capabilities =
      vtkOpenGLRenderWindow::SafeDownCast(window.view->renderWindow())->ReportCapabilities();
  // Sections 0 to 2 are the first three lines of the report.
  std::printf("%s\n\n", qPrintable(capabilities.section('\n', 0, 2)));
  // "pick" runs the picking and section figures alone.
  if (argc > 1 && QString(argv[1]) == "pick")
  {
    benchPicking(window);
    benchSection(window);
    return 0;
  }
  // "tool" runs the tool's step and playback figures alone.
  if (argc > 1 && QString(argv[1]) == "tool")
  {
    benchToolStep(window);
    benchToolPlayback(window);
    return 0;
  }
  // "big" runs the triads' memory and the drag frames alone.
  if (argc > 1 && QString(argv[1]) == "big")
  {
    benchTriadMemory(window);
    benchInteraction(window);
    return 0;
  }
  // "cloud" runs the point-cloud figures alone.
  if (argc > 1 && QString(argv[1]) == "cloud")
  {
    benchPointCloud(window);
    return 0;
  }
  // Without a known word all groups run in turn on the same window. Each starts from or clears to
  // an empty view, so their order affects what the allocator and the GL have already set up but
  // not what is drawn.
  benchAxes(window);
  benchTriadMemory(window);
  benchInteraction(window);
  benchMillionPoints(window);
  benchLabels(window);
  benchPointCloud(window);
  benchFrames(argv[0]);
  benchPicking(window);
  benchSection(window);
  benchToolStep(window);
  benchToolPlayback(window);
  return 0;
}
