// A host's own VTK view, a red sphere on black, beside the viewer's widget in one window. Exits 0
// when both draw: the host's sphere at the centre of its view and the viewer's gradient.
#include <Scenovis/Scenovis.h>

#include <QApplication>
#include <QColor>
#include <QHBoxLayout>
#include <QImage>
#include <QOpenGLWidget>
#include <QTimer>
#include <QVTKOpenGLNativeWidget.h>
#include <QWidget>
#include <vtkActor.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkNew.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
  // Qt gives the default format to contexts created after it is set, so this comes before the
  // application and both widgets.
  Scenovis::setDefaultSurfaceFormat();
  QApplication app(argc, argv);

  QWidget window;
  window.resize(480, 240);
  auto* layout = new QHBoxLayout(&window);
  auto* viewer = new Scenovis(&window);
  layout->addWidget(viewer->getVtkView());

  auto* own = new QVTKOpenGLNativeWidget(&window);
  vtkNew<vtkGenericOpenGLRenderWindow> renderWindow;
  own->setRenderWindow(renderWindow);
  vtkNew<vtkSphereSource> sphere;
  vtkNew<vtkPolyDataMapper> mapper;
  mapper->SetInputConnection(sphere->GetOutputPort());
  vtkNew<vtkActor> actor;
  actor->SetMapper(mapper);
  actor->GetProperty()->SetColor(1, 0, 0);
  // Full ambient and no diffuse light make the shade independent of the lamp, so the centre should
  // read close to 255, 0, 0.
  actor->GetProperty()->SetAmbient(1);
  actor->GetProperty()->SetDiffuse(0);
  vtkNew<vtkRenderer> renderer;
  renderer->SetBackground(0, 0, 0);
  renderer->AddActor(actor);
  renderWindow->AddRenderer(renderer);
  layout->addWidget(own);

  window.show();
  // Without this timer exec would not return while the window stayed open; 300 ms gives the first
  // paints their turn.
  QTimer::singleShot(300, &app, &QApplication::quit);
  app.exec();

  const QImage mine = own->grabFramebuffer();
  // A widget that is not a QOpenGLWidget makes the cast null, and the null image then takes the
  // error exit below.
  auto* view = qobject_cast<QOpenGLWidget*>(viewer->getVtkView());
  const QImage theirs = view ? view->grabFramebuffer() : QImage();
  if (mine.isNull() || theirs.isNull())
  {
    std::fprintf(stderr, "a view is not an OpenGL widget\n");
    return 1;
  }
  // No camera was set, so the first render fits one to the sphere, which puts it over the middle
  // pixel.
  const QColor centre(mine.pixel(mine.width() / 2, mine.height() / 2));
  const int top = QColor(theirs.pixel(theirs.width() / 2, 0)).red();
  std::printf("host sphere: %d %d %d, viewer top: %d\n", centre.red(), centre.green(),
              centre.blue(), top);
  const bool sphereDrawn = centre.red() > 200 && centre.green() < 50 && centre.blue() < 50;
  // A tolerance of 6 around 251 accepts 245 up to the channel's limit of 255.
  const bool viewerDrawn = std::abs(top - 251) <= 6;
  if (sphereDrawn && viewerDrawn)
  {
    std::puts("consumer ok");
    return 0;
  }
  return 1;
}
