// The camera as the host steers it: fit to the scene, and look from a given side.
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

void Scenovis::resetCamera()
{
  if (!view)
  {
    return;
  }
  view->resetCamera();
  view->requestRepaint();
}

void Scenovis::setViewDirection(const QVector3D& direction, const QVector3D& up)
{
  if (!view)
  {
    return;
  }
  if (view->setViewDirection(direction.x(), direction.y(), direction.z(), up.x(), up.y(), up.z()))
  {
    view->resetCamera();
    view->requestRepaint();
  }
}
