#include <Scenovis/Scenovis.h>

#include "LastError.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"

#include <QSurfaceFormat>
#include <QVariant>
#include <QVTKOpenGLNativeWidget.h>
#include <QWidget>

// A host built against an earlier header allocates this many bytes for every viewer it
// constructs; a data member added to the class would be written beyond them. New per-viewer
// state lives outside the class, as the last error does.
static_assert(sizeof(Scenovis) == sizeof(QObject) + 2 * sizeof(void*),
              "the viewer keeps the size of the published class");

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
