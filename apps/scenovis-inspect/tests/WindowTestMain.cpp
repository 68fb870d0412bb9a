// The window tests' application: the viewer's surface format and a real QApplication, as the
// application's own main() sets them up; settings kept apart from the user's.
#include <Scenovis/Scenovis.h>

#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  QStandardPaths::setTestModeEnabled(true);
  Scenovis::setDefaultSurfaceFormat();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
