#include "VTKWidget.h"

#include <QMetaObject>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>

VTKWidget::VTKWidget(QWidget* parent)
  : QVTKOpenGLNativeWidget(parent, Qt::WindowFlags())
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

VTKWidget::~VTKWidget() = default;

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
}

void VTKWidget::resetCamera()
{
  renderer->ResetCamera();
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
  QMetaObject::invokeMethod(this, [this] { renderNow(); }, Qt::QueuedConnection);
}

void VTKWidget::renderNow()
{
  renderPending = false;
  renderWindow()->Render();
}
