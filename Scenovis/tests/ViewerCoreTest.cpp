#include "RenderHelpers.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <gtest/gtest.h>
#include <vtkSphereSource.h>

using namespace testsupport;

TEST(ViewerCore, FreshWidgetShowsGradient)
{
  Host host;
  QImage image = grab(host.view());
  ASSERT_FALSE(image.isNull());
  QColor bottom = rowAverage(image, image.height() - 1);
  QColor top = rowAverage(image, 0);
  EXPECT_NEAR(bottom.red(), 179, 4);
  EXPECT_NEAR(top.red(), 251, 4);
}
