#include <Scenovis/Scenovis.h>

#include "AxisGlyphs.h"
#include "LastError.h"
#include "MeshLoading.h"
#include "PointCloudRendering.h"
#include "PolylineRendering.h"
#include "PoseSequenceRendering.h"
#include "SceneColours.h"
#include "SceneRegistry.h"
#include "Screenshot.h"
#include "TrajectoryRendering.h"
#include "VTKWidget.h"
#include "ValueColouring.h"

#include <QImage>
#include <QSurfaceFormat>
#include <QVTKOpenGLNativeWidget.h>
#include <QVariant>
#include <QWidget>

#include <exception>

// A host built against an earlier header allocates this many bytes for every viewer it
// constructs; a data member added to the class would be written beyond them. New per-viewer
// state lives outside the class, as the last error does.
static_assert(sizeof(Scenovis) == sizeof(QObject) + 2 * sizeof(void*),
              "the viewer keeps the size of the published class");

using namespace scenovis;

namespace
{
// A dynamic property: it lives and dies with the viewer and adds nothing to its layout.
constexpr const char* lastErrorProperty = "scenovisLastError";

/// Records the reason of a failed call with the viewer and gives the host's message handler
/// its one line.
bool fail(Scenovis& viewer, const QString& reason)
{
  setLastError(viewer, reason);
  qWarning("Scenovis: %s", qUtf8Printable(reason));
  return false;
}
} // namespace

void scenovis::setLastError(QObject& viewer, const QString& reason)
{
  viewer.setProperty(lastErrorProperty, reason.isEmpty() ? QVariant() : QVariant(reason));
}

QString scenovis::lastErrorOf(const QObject& viewer)
{
  return viewer.property(lastErrorProperty).toString();
}

Scenovis::Scenovis(QObject* parent) : QObject(parent)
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

bool Scenovis::openVtkFile(const QString& path)
{
  if (!view)
  {
    return fail(*this,
                QStringLiteral("openVtkFile: the viewer has no widget; nothing was loaded."));
  }
  if (path.isEmpty())
  {
    return fail(*this, QStringLiteral("openVtkFile: the path is empty; nothing was loaded."));
  }
  // Read first: a file that cannot be shown leaves the scene as it was.
  const MeshRead read = readMeshFile(path);
  if (!read.mesh)
  {
    return fail(*this, read.error);
  }
  clearSceneObjects(view, registry);
  addSceneObject(view, registry, read.mesh, meshColour[0], meshColour[1], meshColour[2]);
  setLastError(*this, QString());
  return true;
}

bool Scenovis::setVtkMesh(const std::vector<std::vector<float>>& vertices,
                          const std::vector<std::vector<int>>& faces, float opacity,
                          bool scaleBy1000)
{
  if (!view)
  {
    return fail(*this, QStringLiteral("setVtkMesh: the viewer has no widget; nothing was shown."));
  }
  if (vertices.empty() || faces.empty())
  {
    return fail(*this, QStringLiteral("setVtkMesh: no parts were given (%1 vertex lists, %2 face "
                                      "lists); nothing was shown.")
                           .arg(vertices.size())
                           .arg(faces.size()));
  }
  if (faces.size() != vertices.size())
  {
    return fail(*this, QStringLiteral("setVtkMesh: %1 vertex lists but %2 face lists, one of each "
                                      "per part; the scene was left as it was.")
                           .arg(vertices.size())
                           .arg(faces.size()));
  }
  clearSceneObjects(view, registry);
  addMeshParts(view, registry, vertices, faces, opacity, scaleBy1000);
  setLastError(*this, QString());
  return true;
}

void Scenovis::renderPolyline(const std::vector<QVector3D>& points, bool showPointIds)
{
  if (!view)
  {
    return;
  }
  drawPolyline(view, points, showPointIds);
}

void Scenovis::renderSprayPath(const std::vector<double*>& poses)
{
  if (!view || poses.empty())
  {
    return;
  }
  drawPoseAxes(view, poses);
  drawPosePositionLine(view, poses);
}

void Scenovis::renderGrindingSurfacing(const PoseList& poses)
{
  if (!view)
  {
    return;
  }
  addPoseSequence(view, registry, poses);
}

void Scenovis::renderSprayPainting(const PoseList& poses)
{
  if (!view)
  {
    return;
  }
  addPoseSequence(view, registry, poses);
}

void Scenovis::renderTireMachining(const PoseList& poses)
{
  if (!view)
  {
    return;
  }
  addPoseSequence(view, registry, poses);
}

void Scenovis::renderContourTrajectory(const tova_path_planning::TrajectoryInfo& trajectory)
{
  if (!view)
  {
    return;
  }
  addTrajectory(view, registry, trajectory);
}

void Scenovis::renderZigzagTrajectory(const tova_path_planning::TrajectoryInfo& trajectory)
{
  if (!view)
  {
    return;
  }
  addTrajectory(view, registry, trajectory);
}

void Scenovis::addAxis(const std::vector<double*>& poses)
{
  if (!view)
  {
    return;
  }
  drawPoseAxes(view, poses);
  view->resetCamera();
}

void Scenovis::renderPointCloud(const std::vector<QVector3D>& points,
                                const std::vector<float>& values, const QString& valueTitle)
{
  if (!view)
  {
    return;
  }
  drawPointCloud(view, points, values, valueTitle, nullptr);
}

void Scenovis::renderPointCloud(const std::vector<QVector3D>& points,
                                const std::vector<float>& values, const QString& valueTitle,
                                float rangeLow, float rangeHigh)
{
  if (!view)
  {
    return;
  }
  ValueRange range;
  drawPointCloud(view, points, values, valueTitle,
                 givenValueRange(rangeLow, rangeHigh, range) ? &range : nullptr);
}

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

bool Scenovis::saveScreenshot(const QString& path, const QSize& size)
{
  if (!view)
  {
    setLastError(*this,
                 QStringLiteral("the viewer has no view (it was made without a widget parent, "
                                "or its widget was deleted)"));
    return false;
  }
  QString error;
  try
  {
    const QImage picture = renderViewImage(view, size, &error);
    if (!picture.isNull() && writePng(picture, path, &error))
    {
      setLastError(*this, QString());
      return true;
    }
  }
  catch (const std::exception& e)
  {
    error = QStringLiteral("cannot make the picture: %1").arg(QString::fromLocal8Bit(e.what()));
  }
  setLastError(*this, error);
  return false;
}
