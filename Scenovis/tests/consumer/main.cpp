// A minimal host of the installed viewer: the viewer's surface format, a window with the
// viewer's widget in it and a short run of the event loop. It exits 0 when the widget shows its
// background, which only happens when the library brought up VTK's OpenGL rendering itself, and
// when a load that cannot succeed says so.
#include <Scenovis/Scenovis.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QOpenGLWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
  Scenovis::setDefaultSurfaceFormat();
  QApplication app(argc, argv);

  QWidget window;
  window.resize(240, 240);
  auto* layout = new QVBoxLayout(&window);
  auto* viewer = new Scenovis(&window);
  QWidget* view = viewer->getVtkView();
  if (!view)
  {
    std::fprintf(stderr, "no view for a widget parent\n");
    return 1;
  }
  layout->addWidget(view);
  if (viewer->openVtkFile(QStringLiteral("no-such-part.off")) || viewer->lastError().isEmpty())
  {
    std::fprintf(stderr, "a missing file was not reported\n");
    return 1;
  }
  window.show();
  QTimer::singleShot(300, &app, &QApplication::quit);
  app.exec();

  auto* gl = qobject_cast<QOpenGLWidget*>(view);
  QImage image = gl ? gl->grabFramebuffer() : QImage();
  if (image.isNull())
  {
    std::fprintf(stderr, "the view is not an OpenGL widget\n");
    return 1;
  }
  const int top = QColor(image.pixel(image.width() / 2, 0)).red();
  const int bottom = QColor(image.pixel(image.width() / 2, image.height() - 1)).red();
  std::printf("background: top %d, bottom %d\n", top, bottom);
  return std::abs(top - 251) <= 6 && std::abs(bottom - 179) <= 6 ? 0 : 1;
}
