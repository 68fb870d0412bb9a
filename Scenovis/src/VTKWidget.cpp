#include "VTKWidget.h"

#include "SceneRegistry.h"

#include <QMetaObject>
#include <vtkCamera.h>
#include <vtkMath.h>
#include <vtkPolyDataMapper.h>
#include <vtkPropCollection.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>

#include <algorithm>
#include <cmath>

VTKWidget::VTKWidget(QWidget* parent) : QVTKOpenGLNativeWidget(parent, Qt::WindowFlags())
{
  // The base has made the widget's own vtkGenericOpenGLRenderWindow already.
  renderer = vtkSmartPointer<vtkRenderer>::New();
  renderer->GradientBackgroundOn();
  renderer->SetBackground2(0.99, 0.99, 0.99); // top
  renderer->SetBackground(0.7, 0.7, 0.7);     // bottom
  renderWindow()->AddRenderer(renderer);

  style = vtkSmartPointer<vtkMyInteractorStyle>::New();
  style->SetDefaultRenderer(renderer);
  interactor()->SetInteractorStyle(style);

  requestRepaint();
}

// The registry is shared by every viewer of the process; what it recorded for this widget must
// not outlive it, or a later load would hand these actors to a widget that is gone.
VTKWidget::~VTKWidget()
{
  SceneRegistry::instance()->forget(this);
}

void VTKWidget::addActor(const vtkSmartPointer<vtkActor>& actor)
{
  renderer->AddActor(actor);
  actors.push_back(actor);
  requestRepaint();
}

void VTKWidget::addViewProp(const vtkSmartPointer<vtkProp>& prop)
{
  renderer->AddViewProp(prop);
  props.push_back(prop);
  requestRepaint();
}

void VTKWidget::removeActor(const vtkSmartPointer<vtkActor>& actor)
{
  renderer->RemoveActor(actor);
  // Unlisted too: a host that only ever loads meshes would otherwise keep every replaced mesh
  // alive in this list until the next clearView.
  actors.erase(std::remove(actors.begin(), actors.end(), actor), actors.end());
}

namespace
{

// VTK reports the extent of data with infinite coordinates with its VTK_DOUBLE_MAX markers.
bool finite(const double* v, int n)
{
  for (int i = 0; i < n; ++i)
  {
    if (!(std::abs(v[i]) < VTK_DOUBLE_MAX))
    {
      return false;
    }
  }
  return true;
}

/// The union of the bounds of the visible props whose bounds are finite. A drawing with a NaN
/// or infinite coordinate has no finite extent and is left out of the fit.
bool finiteVisibleBounds(vtkRenderer* renderer, double bounds[6])
{
  vtkMath::UninitializeBounds(bounds);
  bool found = false;
  vtkPropCollection* props = renderer->GetViewProps();
  vtkCollectionSimpleIterator it;
  props->InitTraversal(it);
  while (vtkProp* prop = props->GetNextProp(it))
  {
    const double* b = prop->GetVisibility() && prop->GetUseBounds() ? prop->GetBounds() : nullptr;
    if (!b || !finite(b, 6) || b[0] > b[1] || b[2] > b[3] || b[4] > b[5])
    {
      continue;
    }
    for (int i = 0; i < 3; ++i)
    {
      bounds[2 * i] = found ? std::min(bounds[2 * i], b[2 * i]) : b[2 * i];
      bounds[2 * i + 1] = found ? std::max(bounds[2 * i + 1], b[2 * i + 1]) : b[2 * i + 1];
    }
    found = true;
  }
  return found;
}

/// A camera whose direction of view was lost (position on the focal point, non-finite values,
/// a view up along the view) cannot be fitted: the fit keeps the direction it has.
bool hasViewDirection(vtkCamera* camera)
{
  const double* position = camera->GetPosition();
  const double* focal = camera->GetFocalPoint();
  const double* up = camera->GetViewUp();
  if (!finite(position, 3) || !finite(focal, 3) || !finite(up, 3))
  {
    return false;
  }
  double direction[3] = {focal[0] - position[0], focal[1] - position[1], focal[2] - position[2]};
  const double length = vtkMath::Norm(direction);
  const double scale = std::max({vtkMath::Norm(position), vtkMath::Norm(focal), 1.0});
  if (!(length > 1e-9 * scale))
  {
    return false;
  }
  double side[3];
  vtkMath::Cross(direction, up, side);
  return vtkMath::Norm(side) > 1e-6 * length * vtkMath::Norm(up);
}

} // namespace

void VTKWidget::resetCamera()
{
  double bounds[6];
  if (!finiteVisibleBounds(renderer, bounds))
  {
    return;
  }
  vtkCamera* camera = renderer->GetActiveCamera();
  if (!hasViewDirection(camera))
  {
    camera->SetFocalPoint(0.0, 0.0, 0.0);
    camera->SetPosition(0.0, 0.0, 1.0);
    camera->SetViewUp(0.0, 1.0, 0.0);
  }
  renderer->ResetCamera(bounds);
}

void VTKWidget::clearView()
{
  for (const auto& prop : props)
  {
    renderer->RemoveViewProp(prop);
  }
  props.clear();
  for (const auto& actor : actors)
  {
    renderer->RemoveActor(actor);
  }
  actors.clear();
  requestRepaint();
}

vtkSmartPointer<vtkActor> VTKWidget::addPolyData(const vtkSmartPointer<vtkPolyData>& polyData)
{
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputData(polyData);

  auto actor = vtkSmartPointer<vtkActor>::New();
  vtkProperty* property = actor->GetProperty();
  property->SetAmbient(0.2);
  property->SetDiffuse(0.6);
  property->SetSpecular(0.3);
  actor->SetMapper(mapper);
  property->SetInterpolationToFlat();
  property->SetColor(0.7, 0.7, 0.7);

  addActor(actor);
  return actor;
}

void VTKWidget::setActorColor(const vtkSmartPointer<vtkActor>& actor, double red, double green,
                              double blue)
{
  actor->GetProperty()->SetColor(red, green, blue);
  actor->GetMapper()->SetScalarVisibility(0);
}

void VTKWidget::requestRepaint()
{
  // QWidget::update alone only re-shows the last frame; VTK has to render the scene anew.
  update();
  if (renderPending)
  {
    return;
  }
  renderPending = true;
  QMetaObject::invokeMethod(
      this, [this] { renderNow(); }, Qt::QueuedConnection);
}

void VTKWidget::renderNow()
{
  renderPending = false;
  renderWindow()->Render();
}
