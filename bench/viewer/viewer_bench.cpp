// Viewer calls against the size of the host's input, each row against the row of half the
// input in the same run: a call whose cost is linear in its input doubles, not quadruples.
// - setVtkMesh with N parts, into an empty view and replacing N parts, beside one camera fit per
//   part (what each part's own scene object did before) and beside VTK's own release of the
//   replaced parts' buffers, one walk of the window's buffer cache per buffer;
// - renderPointCloud and its first frame with a value title of N characters, which the viewer
//   draws capped at longestDrawnText.
#include "DrawnText.h"
#include "SceneColours.h"
#include "SceneRegistry.h"
#include "TriangleMeshBuilder.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QApplication>
#include <QString>
#include <QSurfaceFormat>
#include <QVBoxLayout>
#include <QVTKOpenGLNativeWidget.h>
#include <QWidget>
#include <vtkOpenGLRenderWindow.h>
#include <vtkRenderWindow.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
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

/// Best of `runs`, each after `setUp`: the figure least disturbed by the rest of the machine.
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
  /// Takes everything out, scene objects and their records too, and lets the view render empty.
  void clear()
  {
    clearSceneObjects(view, SceneRegistry::instance());
    viewer->clearVtkView();
    settle();
  }
};

/// `count` parts of 2 triangles each, in a square grid one unit apart.
void gridOfParts(int count, std::vector<std::vector<float>>& vertices,
                 std::vector<std::vector<int>>& faces)
{
  vertices.assign(count, {});
  faces.assign(count, {0, 1, 2, 0, 2, 3});
  for (int k = 0; k < count; ++k)
  {
    const float x = float(k % 100), y = float(k / 100);
    vertices[k] = {x, y, 0, x + 0.8f, y, 0, x + 0.8f, y + 0.8f, 0, x, y + 0.8f, 0};
  }
}

/// The parts added as the viewer added them before: each its own scene object with its fit.
void addWithAFitPerPart(VTKWidget* view, const std::vector<std::vector<float>>& vertices,
                        const std::vector<std::vector<int>>& faces)
{
  for (std::size_t part = 0; part < vertices.size(); ++part)
  {
    TriangleMesh mesh = buildTriangleMesh(vertices[part], faces[part], false);
    addSceneObject(view, SceneRegistry::instance(), mesh.polyData, meshColour[0], meshColour[1],
                   meshColour[2]);
  }
}

void benchParts(Window& window)
{
  std::printf("setVtkMesh with N parts of 2 triangles (best of 3 calls); x2 = the time against "
              "the row of N / 2\n");
  std::printf("%8s %14s %7s %14s %7s %16s %7s %14s %16s %7s %12s\n", "parts", "into empty ms", "x2",
              "replacing ms", "x2", "fit per part ms", "x2", "per part/ours", "VTK's release ms",
              "x2", "VTK's/ours");
  // The view adds and removes its props without VTK's searches of the renderer's prop list, and
  // lets their buffers leave the render window's VBO cache in one pass. "VTK's release" replaces
  // the parts after releasing each one's buffers as VTK does, each buffer that dies walking the
  // whole cache (vtkOpenGLVertexBufferObjectCache::RemoveVBO): quadratic from a few thousand on.
  double lastEmpty = 0, lastReplacing = 0, lastPerPart = 0, lastVtkRelease = 0;
  constexpr int perPartUpTo = 2000; // 4000 parts took 55 s
  for (int count : {500, 1000, 2000, 4000, 8000})
  {
    std::vector<std::vector<float>> vertices;
    std::vector<std::vector<int>> faces;
    gridOfParts(count, vertices, faces);
    const double empty = bestOf(
        3, [&] { window.clear(); },
        [&] { window.viewer->setVtkMesh(vertices, faces, 1.0f, false); });
    const double replacing = bestOf(
        3,
        [&]
        {
          window.clear();
          window.viewer->setVtkMesh(vertices, faces, 1.0f, false);
          window.settle();
        },
        [&] { window.viewer->setVtkMesh(vertices, faces, 1.0f, false); });
    const double vtkRelease = bestOf(
        3,
        [&]
        {
          window.clear();
          window.viewer->setVtkMesh(vertices, faces, 1.0f, false);
          window.settle();
        },
        [&]
        {
          for (const auto& actor : window.view->getActors())
          {
            actor->ReleaseGraphicsResources(window.view->renderWindow());
          }
          window.viewer->setVtkMesh(vertices, faces, 1.0f, false);
        });
    double perPart = 0;
    if (count <= perPartUpTo)
    {
      perPart = bestOf(
          1, [&] { window.clear(); }, [&] { addWithAFitPerPart(window.view, vertices, faces); });
    }
    auto ratio = [](double now, double last) { return last > 0 ? now / last : 0.0; };
    std::printf("%8d %14.1f %6.2fx %14.1f %6.2fx", count, empty, ratio(empty, lastEmpty), replacing,
                ratio(replacing, lastReplacing));
    if (perPart > 0)
    {
      std::printf(" %16.1f %6.2fx %13.1fx", perPart, ratio(perPart, lastPerPart), perPart / empty);
    }
    else
    {
      std::printf(" %16s %7s %14s", "-", "", "");
    }
    std::printf(" %16.1f %6.2fx %11.1fx\n", vtkRelease, ratio(vtkRelease, lastVtkRelease),
                vtkRelease / replacing);
    lastVtkRelease = vtkRelease;
    lastEmpty = empty;
    lastReplacing = replacing;
    lastPerPart = perPart;
  }
  window.clear();
}

void benchTitles(Window& window)
{
  std::printf("\nrenderPointCloud with a value title of N characters, the call and its first "
              "frame (best of 3); drawn capped at %d characters\n",
              longestDrawnText);
  std::printf("%10s %10s %7s %16s %7s\n", "characters", "call ms", "x2", "first frame ms", "x2");
  const std::vector<QVector3D> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
  const std::vector<float> values = {-1.0f, 0.0f, 0.5f, 1.0f};
  double lastCall = 0, lastFrame = 0;
  for (int length : {128, 256, 512, 1 << 18, 1 << 19, 1 << 20, 1 << 21})
  {
    const QString title(length, QLatin1Char('x'));
    double call = 1e300, frame = 1e300;
    for (int run = 0; run < 3; ++run)
    {
      window.clear();
      call = std::min(
          call, millisecondsOf([&] { window.viewer->renderPointCloud(points, values, title); }));
      frame = std::min(frame, millisecondsOf([&] { window.view->renderWindow()->Render(); }));
    }
    auto ratio = [](double now, double last) { return last > 0 ? now / last : 0.0; };
    std::printf("%10d %10.3f %6.2fx %16.2f %6.2fx\n", length, call, ratio(call, lastCall), frame,
                ratio(frame, lastFrame));
    lastCall = call;
    lastFrame = frame;
  }
  window.clear();
}

} // namespace

int main(int argc, char** argv)
{
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  vtkOpenGLRenderWindow::SetGlobalMaximumNumberOfMultiSamples(0);
  QApplication app(argc, argv);
  Window window;
  // The first lines name the GL vendor, renderer and version; the extension list is left out.
  const QString capabilities =
      vtkOpenGLRenderWindow::SafeDownCast(window.view->renderWindow())->ReportCapabilities();
  std::printf("%s\n\n", qPrintable(capabilities.section('\n', 0, 2)));
  // "parts" or "titles" runs that table alone.
  const QString only = argc > 1 ? QString(argv[1]) : QString();
  if (only.isEmpty() || only == "parts")
  {
    benchParts(window);
  }
  if (only.isEmpty() || only == "titles")
  {
    benchTitles(window);
  }
  return 0;
}
