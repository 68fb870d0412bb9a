/*
 * Puts the viewer in a real window, lets Qt and VTK draw it, and examines the resulting pixels.
 * grab shows the window, turns the event loop while it waits for the GL context and returns the
 * framebuffer as an image for the colour functions. sphere and flatActor supply geometry of a
 * predictable colour, and RenderCounter counts finished renders. The helpers that show widgets or
 * turn the event loop belong on the GUI thread.
 */
#include "RenderHelpers.h"

#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkSphereSource.h>

#include <cstdlib>

namespace testsupport
{

Host::Host(int width, int height)
{
  window.setFixedSize(width, height);
  auto* layout = new QVBoxLayout(&window);
  // Without margins the view fills the window, so a 300 by 300 host gives a 300 by 300 view.
  layout->setContentsMargins(0, 0, 0, 0);
  viewer = new Scenovis(&window);
  if (QWidget* w = viewer->getVtkView())
  {
    layout->addWidget(w);
  }
}

Host::~Host() = default;

VTKWidget* Host::view() const
{
  return static_cast<VTKWidget*>(viewer->getVtkView());
}

void processEvents(int milliseconds)
{
  QElapsedTimer timer;
  timer.start();
  do
  {
    // The body runs before the time test, so even 0 ms gives one turn.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  } while (timer.elapsed() < milliseconds);
}

QImage grab(QWidget* widget)
{
  QWidget* top = widget->window();
  if (!top->isVisible())
  {
    top->show();
  }
  // The first show creates the GL context, which a loaded machine may take long over; the
  // scheduled render and the repaints follow within a few turns of the event loop.
  auto* gl = static_cast<QVTKOpenGLNativeWidget*>(widget);
  QElapsedTimer timer;
  timer.start();
  while (!gl->isValid() && timer.elapsed() < 10000)
  {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  processEvents(150);
  return gl->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
}

RenderCounter::RenderCounter(VTKWidget* v) : view(v)
{
  auto callback = vtkSmartPointer<vtkCallbackCommand>::New();
  // The callback holds a raw pointer to the counter, which stays valid because the destructor
  // removes the observer before renders is released; the view must therefore outlive this object.
  callback->SetClientData(renders.get());
  callback->SetCallback([](vtkObject*, unsigned long, void* data, void*)
                        { ++*static_cast<int*>(data); });
  tag = view->renderWindow()->AddObserver(vtkCommand::EndEvent, callback);
}

RenderCounter::~RenderCounter()
{
  view->renderWindow()->RemoveObserver(tag);
}

// The tolerance is inclusive and applies per channel: with 12, a red of 243 matches 255 and 242
// does not.
static bool near(const QColor& a, const QColor& b, int tolerance)
{
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

bool containsColour(const QImage& image, const QColor& colour, int tolerance, QRect region)
{
  // The default must be applied before clipping: a region wholly outside the image clips to a null
  // rectangle, which has to find nothing instead of searching the whole image.
  if (region.isNull())
  {
    region = image.rect();
  }
  region = region.intersected(image.rect());
  for (int y = region.top(); y <= region.bottom(); ++y)
  {
    for (int x = region.left(); x <= region.right(); ++x)
    {
      if (near(QColor(image.pixel(x, y)), colour, tolerance))
      {
        return true;
      }
    }
  }
  return false;
}

int countColour(const QImage& image, const QColor& colour, int tolerance)
{
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
  {
    for (int x = 0; x < image.width(); ++x)
    {
      n += near(QColor(image.pixel(x, y)), colour, tolerance) ? 1 : 0;
    }
  }
  return n;
}

QColor rowAverage(const QImage& image, int row)
{
  long r = 0, g = 0, b = 0;
  for (int x = 0; x < image.width(); ++x)
  {
    QColor c(image.pixel(x, row));
    r += c.red();
    g += c.green();
    b += c.blue();
  }
  // Integer division drops the fraction: reds of 10 and 11 average to 10. The image must be at
  // least one pixel wide.
  const int n = image.width();
  return QColor(int(r / n), int(g / n), int(b / n));
}

int countPixels(const QImage& image, const std::function<bool(const QColor&)>& test)
{
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
  {
    for (int x = 0; x < image.width(); ++x)
    {
      n += test(QColor(image.pixel(x, y))) ? 1 : 0;
    }
  }
  return n;
}

vtkSmartPointer<vtkPolyData> sphere(double x, double y, double z, double radius)
{
  auto source = vtkSmartPointer<vtkSphereSource>::New();
  source->SetCenter(x, y, z);
  source->SetRadius(radius);
  source->SetThetaResolution(24);
  source->SetPhiResolution(24);
  // GetOutput does not run the pipeline, so the source is updated first.
  source->Update();
  return source->GetOutput();
}

vtkSmartPointer<vtkActor> flatActor(const vtkSmartPointer<vtkPolyData>& polyData,
                                    const QColor& colour)
{
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputData(polyData);
  // Scalars in the poly data would otherwise replace the actor's colour.
  mapper->ScalarVisibilityOff();
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);
  actor->GetProperty()->SetColor(colour.redF(), colour.greenF(), colour.blueF());
  actor->GetProperty()->SetAmbient(1.0);
  actor->GetProperty()->SetDiffuse(0.0);
  actor->GetProperty()->SetSpecular(0.0);
  return actor;
}

// The folder is made on the first call and shared by later ones, so the same name gives the same
// path again.
QString tempPath(const QString& name)
{
  // Removed with everything in it when the program exits, whether its tests passed or failed.
  static const QTemporaryDir dir(QDir::tempPath() + "/scenovis-test-XXXXXX");
  if (!dir.isValid())
  {
    qFatal("cannot create a temporary folder: %s", qPrintable(dir.errorString()));
  }
  return dir.filePath(name);
}

} // namespace testsupport
