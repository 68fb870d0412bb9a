#include <Scenovis/Scenovis.h>

#include "LastError.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"

#include <QSurfaceFormat>
#include <QVariant>
#include <QVTKOpenGLNativeWidget.h>
#include <QWidget>

namespace
{
// A dynamic property: it lives and dies with the viewer and adds nothing to its layout.
constexpr const char* lastErrorProperty = "scenovisLastError";
} // namespace

void setLastError(QObject& viewer, const QString& reason)
{
  viewer.setProperty(lastErrorProperty, reason.isEmpty() ? QVariant() : QVariant(reason));
}

QString lastErrorOf(const QObject& viewer)
{
  return viewer.property(lastErrorProperty).toString();
}

Scenovis::Scenovis(QObject* parent)
  : QObject(parent)
{
  if (parent && parent->isWidgetType())
  {
    view = new VTKWidget(static_cast<QWidget*>(parent));
    // Hosts delete widgets (a closed tab, a rebuilt layout) while the viewer lives on. The
    // viewer is the connection's context, so the connection goes when the viewer goes first.
    connect(view, &QObject::destroyed, this, [this] { view = nullptr; });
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
  return lastErrorOf(*this);
}

void Scenovis::setDefaultSurfaceFormat()
{
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
}

void Scenovis::clearVtkView()
{
  if (!view)
  {
    return;
  }
  view->clearView();
}
