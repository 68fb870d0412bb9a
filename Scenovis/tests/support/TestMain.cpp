// Application set-up shared by every viewer test: the surface format VTK asks for, a real
// QApplication on the xcb platform, and no multisampling so that pixels are exact.
#include <QApplication>
#include <QSurfaceFormat>
#include <QVTKOpenGLNativeWidget.h>
#include <gtest/gtest.h>
#include <vtkOpenGLRenderWindow.h>

int main(int argc, char** argv)
{
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  vtkOpenGLRenderWindow::SetGlobalMaximumNumberOfMultiSamples(0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
