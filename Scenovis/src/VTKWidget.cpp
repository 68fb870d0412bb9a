#include "VTKWidget.h"

#include "SceneItems.h"
#include "SceneRegistry.h"
#include "VboCacheRelease.h"
#include "vtkParallelBoundsPolyDataMapper.h"

#include <QMetaObject>
#include <QScreen>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkCommand.h>
#include <vtkMath.h>
#include <vtkPropCollection.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace scenovis
{

VTKWidget::VTKWidget(QWidget* parent)
    : QVTKOpenGLNativeWidget(parent, Qt::WindowFlags()), items(std::make_unique<ViewScene>())
{
  SceneRegistry::instance()->attach(this);
  // The base has made the widget's own vtkGenericOpenGLRenderWindow already.
  renderer = vtkSmartPointer<vtkRenderer>::New();
  renderer->GradientBackgroundOn();
  renderer->SetBackground2(0.99, 0.99, 0.99); // top
  renderer->SetBackground(0.7, 0.7, 0.7);     // bottom
  renderWindow()->AddRenderer(renderer);

  style = vtkSmartPointer<vtkMyInteractorStyle>::New();
  style->SetDefaultRenderer(renderer);
  interactor()->SetInteractorStyle(style);

  observeRenderWindow();
  requestRepaint();
}

void VTKWidget::observeRenderWindow()
{
  // A host builds its scene first and shows the window after; the camera fitted then saw the
  // widget's placeholder size, and a view of another shape would cut the scene off.
  auto onResize = vtkSmartPointer<vtkCallbackCommand>::New();
  onResize->SetClientData(this);
  onResize->SetCallback(
      [](vtkObject*, unsigned long, void* self, void*)
      {
        auto* widget = static_cast<VTKWidget*>(self);
        if (widget->refitUntilShown)
        {
          widget->resetCamera();
          widget->refitUntilShown = true;
        }
      });
  observerTags[0] = renderWindow()->AddObserver(vtkCommand::WindowResizeEvent, onResize);
  auto onRendered = vtkSmartPointer<vtkCallbackCommand>::New();
  onRendered->SetClientData(this);
  onRendered->SetCallback(
      [](vtkObject*, unsigned long, void* self, void*)
      {
        auto* widget = static_cast<VTKWidget*>(self);
        if (widget->isVisible())
        {
          widget->refitUntilShown = false;
        }
      });
  observerTags[1] = renderWindow()->AddObserver(vtkCommand::EndEvent, onRendered);
}

// The registry answers for every live view of the process; a view that goes must leave it, or
// it would be asked about a widget that is gone.
VTKWidget::~VTKWidget()
{
  SceneRegistry::instance()->detach(this);
  // The base class finalizes the render window after this object is gone.
  for (unsigned long tag : observerTags)
  {
    renderWindow()->RemoveObserver(tag);
  }
}

namespace
{

/// Line widths and point sizes are given in pixels of a screen of ordinary density; on a
/// high-DPI screen (or under QT_SCALE_FACTOR) they scale with the device pixels, as text does.
void scaleToDevicePixels(vtkProp* prop, double ratio)
{
  auto* actor = vtkActor::SafeDownCast(prop);
  if (!actor || ratio == 1.0)
  {
    return;
  }
  vtkProperty* property = actor->GetProperty();
  property->SetLineWidth(static_cast<float>(property->GetLineWidth() * ratio));
  property->SetPointSize(static_cast<float>(property->GetPointSize() * ratio));
}

} // namespace

double VTKWidget::screenPixelRatio() const
{
  // QOpenGLWidget reports a ratio of 1 until it is shown; the screen knows it before.
  const QScreen* where = screen();
  return where ? where->devicePixelRatio() : devicePixelRatioF();
}

namespace
{

// vtkViewport::AddViewProp first looks for the prop among all those it holds, which makes a
// drawing of thousands of parts quadratic in their number. The prop's own list of consumers,
// one or two long, answers the same question.
void addToRenderer(vtkRenderer* renderer, vtkProp* prop)
{
  if (prop->IsConsumer(renderer))
  {
    return;
  }
  renderer->GetViewProps()->AddItem(prop);
  prop->AddConsumer(renderer);
}

// vtkViewport::RemoveViewProp searches the list for each prop it lets go, so replacing thousands
// of parts was quadratic too. One pass keeps the others in their order and lets these go as
// VTK's own removal does: their GL resources released, the renderer no longer their consumer.
void removeFromRenderer(vtkRenderer* renderer, const std::unordered_set<const vtkProp*>& gone)
{
  if (gone.empty())
  {
    return;
  }
  vtkPropCollection* held = renderer->GetViewProps();
  std::vector<vtkSmartPointer<vtkProp>> kept;
  kept.reserve(static_cast<std::size_t>(held->GetNumberOfItems()));
  {
    // Their buffers leave the window's cache in one pass, not in a walk over it per buffer.
    const BatchedVboRelease release(renderer->GetVTKWindow());
    vtkCollectionSimpleIterator position;
    held->InitTraversal(position);
    while (vtkProp* prop = held->GetNextProp(position))
    {
      if (gone.count(prop) > 0)
      {
        prop->ReleaseGraphicsResources(renderer->GetVTKWindow());
        prop->RemoveConsumer(renderer);
      }
      else
      {
        kept.emplace_back(prop);
      }
    }
  }
  held->RemoveAllItems();
  for (const auto& prop : kept)
  {
    held->AddItem(prop);
  }
  // The renderer's list of actors is a cache of the props, rebuilt here so that it holds on to
  // none of those that went.
  renderer->GetActors();
}

} // namespace

void VTKWidget::addActor(const vtkSmartPointer<vtkActor>& actor)
{
  scaleToDevicePixels(actor, screenPixelRatio());
  addToRenderer(renderer, actor);
  actors.push_back(actor);
  placeFirstCamera();
  requestRepaint();
}

void VTKWidget::addViewProp(const vtkSmartPointer<vtkProp>& prop)
{
  scaleToDevicePixels(prop, screenPixelRatio());
  addToRenderer(renderer, prop);
  props.push_back(prop);
  placeFirstCamera();
  requestRepaint();
}

void VTKWidget::placeFirstCamera()
{
  // VTK's own first camera looks straight down the z axis, where a box is a flat square. A
  // direction the host chose before its first drawing stands.
  if (cameraPlaced)
  {
    return;
  }
  setViewDirection(-1.0, -1.0, -1.0, 0.0, 0.0, 1.0);
  resetCamera();
}

void VTKWidget::removeActor(const vtkSmartPointer<vtkActor>& actor)
{
  removeActors({actor});
}

void VTKWidget::removeProps(const std::vector<vtkSmartPointer<vtkProp>>& gone)
{
  std::unordered_set<const vtkProp*> removed;
  removed.reserve(gone.size());
  for (const auto& prop : gone)
  {
    removed.insert(prop.GetPointer());
  }
  removeFromRenderer(renderer, removed);
  const auto isGone = [&removed](const auto& prop) { return removed.count(prop.GetPointer()) > 0; };
  actors.erase(std::remove_if(actors.begin(), actors.end(), isGone), actors.end());
  props.erase(std::remove_if(props.begin(), props.end(), isGone), props.end());
}

void VTKWidget::removeActors(const std::vector<vtkSmartPointer<vtkActor>>& gone)
{
  std::unordered_set<const vtkProp*> removed;
  removed.reserve(gone.size());
  for (const auto& actor : gone)
  {
    removed.insert(actor.GetPointer());
  }
  removeFromRenderer(renderer, removed);
  // Unlisted too: a host that only ever loads meshes would otherwise keep every replaced mesh
  // alive in this list until the next clearView.
  actors.erase(std::remove_if(actors.begin(), actors.end(),
                              [&removed](const vtkSmartPointer<vtkActor>& actor)
                              { return removed.count(actor.GetPointer()) > 0; }),
               actors.end());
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
  refitUntilShown = !isVisible();
}

bool VTKWidget::setViewDirection(double dx, double dy, double dz, double ux, double uy, double uz)
{
  double direction[3] = {dx, dy, dz};
  double up[3] = {ux, uy, uz};
  if (!finite(direction, 3) || !finite(up, 3))
  {
    return false;
  }
  const double length = vtkMath::Normalize(direction);
  const double upLength = vtkMath::Normalize(up);
  double side[3];
  vtkMath::Cross(direction, up, side);
  if (!(length > 0.0) || !(upLength > 0.0) || !(vtkMath::Norm(side) > 1e-6))
  {
    return false;
  }
  cameraPlaced = true;
  vtkCamera* camera = renderer->GetActiveCamera();
  double focal[3];
  camera->GetFocalPoint(focal);
  double distance = camera->GetDistance();
  if (!hasViewDirection(camera) || !(distance > 0.0) || !std::isfinite(distance))
  {
    focal[0] = focal[1] = focal[2] = 0.0;
    distance = 1.0;
  }
  camera->SetFocalPoint(focal);
  camera->SetPosition(focal[0] - distance * direction[0], focal[1] - distance * direction[1],
                      focal[2] - distance * direction[2]);
  camera->SetViewUp(up);
  camera->OrthogonalizeViewUp();
  return true;
}

Camera VTKWidget::camera() const
{
  vtkCamera* active = renderer->GetActiveCamera();
  Camera placement;
  active->GetPosition(placement.position.data());
  active->GetFocalPoint(placement.focalPoint.data());
  active->GetViewUp(placement.viewUp.data());
  placement.parallelProjection = active->GetParallelProjection() != 0;
  placement.viewAngle = active->GetViewAngle();
  placement.parallelScale = active->GetParallelScale();
  return placement;
}

namespace
{

/// Whether the camera can be placed: finite, a direction of view, an up across it, and a
/// projection that spans something.
bool placeable(const Camera& c)
{
  if (!finite(c.position.data(), 3) || !finite(c.focalPoint.data(), 3) ||
      !finite(c.viewUp.data(), 3) || !(c.viewAngle > 0.0 && c.viewAngle < 180.0) ||
      !(c.parallelScale > 0.0 && c.parallelScale < VTK_DOUBLE_MAX))
  {
    return false;
  }
  double direction[3] = {c.focalPoint[0] - c.position[0], c.focalPoint[1] - c.position[1],
                         c.focalPoint[2] - c.position[2]};
  double up[3] = {c.viewUp[0], c.viewUp[1], c.viewUp[2]};
  // Overflow in the difference of two huge coordinates leaves no direction either.
  if (!finite(direction, 3) || !(vtkMath::Normalize(direction) > 0.0) ||
      !(vtkMath::Normalize(up) > 0.0))
  {
    return false;
  }
  double side[3];
  vtkMath::Cross(direction, up, side);
  return vtkMath::Norm(side) > 1e-6;
}

} // namespace

bool VTKWidget::setCamera(const Camera& placement)
{
  if (!placeable(placement))
  {
    return false;
  }
  vtkCamera* active = renderer->GetActiveCamera();
  active->SetPosition(placement.position.data());
  active->SetFocalPoint(placement.focalPoint.data());
  active->SetViewUp(placement.viewUp.data());
  active->OrthogonalizeViewUp();
  active->SetViewAngle(placement.viewAngle);
  active->SetParallelScale(placement.parallelScale);
  active->SetParallelProjection(placement.parallelProjection ? 1 : 0);
  // Fitted to the finite extents only: a drawing at infinity would put the far plane there.
  double bounds[6];
  if (finiteVisibleBounds(renderer, bounds))
  {
    renderer->ResetCameraClippingRange(bounds);
  }
  // The host's camera stands: neither the first drawing nor the first show fits over it.
  cameraPlaced = true;
  refitUntilShown = false;
  requestRepaint();
  return true;
}

void VTKWidget::clearView()
{
  std::unordered_set<const vtkProp*> removed;
  removed.reserve(props.size() + actors.size());
  for (const auto& prop : props)
  {
    removed.insert(prop.GetPointer());
  }
  for (const auto& actor : actors)
  {
    removed.insert(actor.GetPointer());
  }
  removeFromRenderer(renderer, removed);
  props.clear();
  actors.clear();
  // The drawings' items go with their props; the scene objects stay recorded, off the screen,
  // for the next load to replace or for remove() to free.
  auto& records = items->all();
  for (auto it = records.begin(); it != records.end();)
  {
    if (it->second.sceneObject)
    {
      it->second.shown = false;
      ++it;
    }
    else
    {
      it = records.erase(it);
    }
  }
  requestRepaint();
}

vtkSmartPointer<vtkActor> VTKWidget::addPolyData(const vtkSmartPointer<vtkPolyData>& polyData)
{
  // The camera fit and every render ask for the mapper's bounds; on a large mesh VTK's serial
  // computation of them would cost a fifth of its read.
  auto mapper = vtkSmartPointer<vtkParallelBoundsPolyDataMapper>::New();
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

} // namespace scenovis
