#include <Scenovis/Scenovis.h>

#include "SceneRegistry.h"
#include "VTKWidget.h"

#include <QWidget>

Scenovis::Scenovis(QObject* parent)
  : QObject(parent)
{
  if (parent && parent->isWidgetType())
  {
    view = new VTKWidget(static_cast<QWidget*>(parent));
  }
  registry = SceneRegistry::instance();
}

// The widget belongs to its Qt parent and outlives the viewer with its scene.
Scenovis::~Scenovis() = default;

QWidget* Scenovis::getVtkView()
{
  return view;
}

QString Scenovis::lastError() const
{
  return lastErrorText;
}

void Scenovis::clearVtkView()
{
  if (!view)
  {
    return;
  }
  view->clearView();
}
