// Application set-up shared by every viewer test: the viewer's surface format, a real
// QApplication on the xcb platform, and no multisampling so that pixels are exact.
#include <Scenovis/Scenovis.h>

#include <QApplication>
#include <gtest/gtest.h>
#include <vtkOpenGLRenderWindow.h>

int main(int argc, char** argv)
{
  Scenovis::setDefaultSurfaceFormat();
  vtkOpenGLRenderWindow::SetGlobalMaximumNumberOfMultiSamples(0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
