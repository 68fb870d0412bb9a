/*
 * Waits until a widget is on screen, turns the event loop and copies the widget's area out of the
 * window as displayed.
 */
#include "ScreenGrab.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOpenGLWidget>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace testsupport
{

QImage grabFromScreen(QWidget* widget)
{
  QWidget* top = widget->window();
  QScreen* screen = top->screen();
  // grabWindow counts from the window's origin, so the widget's corner is mapped into the
  // top-level widget first.
  const QPoint at = widget->mapTo(top, QPoint(0, 0));
  const QPixmap shot =
      screen->grabWindow(top->winId(), at.x(), at.y(), widget->width(), widget->height());
  return shot.toImage().convertToFormat(QImage::Format_RGB32);
}

void oneTurn()
{
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool waitUntilShown(QWidget* widget, int timeoutMs)
{
  QElapsedTimer timer;
  timer.start();
  // For a widget without OpenGL the cast is null, and exposure alone ends the wait.
  auto* gl = qobject_cast<QOpenGLWidget*>(widget);
  while (timer.elapsed() < timeoutMs)
  {
    QWindow* window = widget->window()->windowHandle();
    if (window && window->isExposed() && (!gl || gl->isValid()))
    {
      return true;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return false;
}

} // namespace testsupport
