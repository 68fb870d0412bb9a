/*
 * Implements the viewer's public interface as short calls on one VTKWidget, whose scene holds a
 * record for each item drawn. The instance methods start with the viewer-thread macro and then
 * cope with a null view, since the widget may never have existed or may have been deleted. A
 * drawing call first resets the last item, then checks its input, draws and records, which is how
 * lastItem() can hand out the id that setColor, setValues and the other item calls take. Item
 * calls look the record up by id, change its props and ask for a repaint where the picture
 * changes. Picking, measuring, section planes and tool motion are passed on to ViewInteraction and
 * ToolMotion.
 */
#include <Scenovis/Scenovis.h>

#include "AxisGlyphs.h"
#include "ItemValues.h"
#include "LastError.h"
#include "MeshLoading.h"
#include "PointCloudRendering.h"
#include "PolylineRendering.h"
#include "PoseSequenceRendering.h"
#include "SceneColours.h"
#include "SceneItems.h"
#include "SceneRegistry.h"
#include "Screenshot.h"
#include "ToolMotion.h"
#include "TrajectoryRendering.h"
#include "VTKWidget.h"
#include "ValueColouring.h"
#include "ViewInteraction.h"
#include "ViewerThread.h"

#include <QByteArray>
#include <QColor>
#include <QDebug>
#include <QImage>
#include <QSurfaceFormat>
#include <QVTKOpenGLNativeWidget.h>
#include <QVariant>
#include <QWidget>

#include <vtkMapper.h>
#include <vtkProperty.h>

#include <algorithm>
#include <cmath>
#include <exception>

// A host built against an earlier header allocates this many bytes for every viewer it
// constructs; a data member added to the class would be written beyond them. New per-viewer
// state lives in the view (its scene) or outside the class, as the last error does.
static_assert(sizeof(Scenovis) == sizeof(QObject) + 2 * sizeof(void*),
              "the viewer keeps the size of the published class");

using namespace scenovis;

namespace
{
/// The name of the dynamic property that holds the calling thread's last error: it lives and
/// dies with the viewer and adds nothing to its layout. Each thread has its own, as if it were
/// the viewer's only caller; a success removes it.
QByteArray lastErrorProperty()
{
  // The thread number is part of the property name, so threads never overwrite each other's
  // reason: thread 7 uses "scenovisLastError.7".
  return QByteArrayLiteral("scenovisLastError.") +
         QByteArray::number(static_cast<qulonglong>(callingThread()));
}

/// Records the reason of a failed call with the viewer and gives the host's message handler
/// its one line.
bool fail(Scenovis& viewer, const QString& reason)
{
  setLastError(viewer, reason);
  // The reason goes in as an argument and not as the format, so a percent sign in a file name is
  // printed as it is.
  qWarning("Scenovis: %s", qUtf8Printable(reason));
  // The result is false in every case, which lets callers record, report and return in one
  // statement.
  return false;
}

/// A drawing call starts by forgetting the last call's item: a call that draws nothing leaves 0.
void startDrawing(VTKWidget* view)
{
  view->scene().startDrawing();
}

/// Whether `values` fit `count` points; warns once when not.
bool valuesFit(const char* method, std::size_t values, std::size_t count)
{
  // Two empty lists match as well; the drawing functions then deal with the empty point list
  // themselves.
  if (values == count)
  {
    return true;
  }
  qWarning("Scenovis::%s: %zu values for %zu points; nothing drawn", method, values, count);
  return false;
}

/// Colours the item just drawn by the values, under the values' own map.
void colourLastItem(VTKWidget* view, const std::vector<float>& values, const QString& title)
{
  // Works on lastItem, so it has to follow the drawing in the same call, before anything else is
  // added. If nothing was drawn, lastItem is 0, no record is found and nothing happens.
  if (ItemRecord* record = view->scene().find(view->scene().lastItem))
  {
    // The title becomes part of the item's name: "grinding path" with the title "force" is listed
    // as "grinding path: force".
    record->name += QStringLiteral(": ") + title;
    setItemValues(view, *record, values, title, ColourMap());
  }
}
} // namespace

void scenovis::setLastError(QObject& viewer, const QString& reason)
{
  // Setting an invalid QVariant removes a dynamic property, so an empty reason clears the entry
  // instead of storing an empty text.
  viewer.setProperty(lastErrorProperty().constData(),
                     reason.isEmpty() ? QVariant() : QVariant(reason));
}

QString scenovis::lastErrorOf(const QObject& viewer)
{
  // A thread with no recorded error has no such property; the invalid QVariant that comes back
  // then converts to an empty string.
  return viewer.property(lastErrorProperty().constData()).toString();
}

Scenovis::Scenovis(QObject* parent) : QObject(parent)
{
  // The type check is what makes the static_cast below valid. With a null parent or one that is
  // not a widget, no view is made, and the methods take their null-view branches.
  if (parent && parent->isWidgetType())
  {
    view = new VTKWidget(static_cast<QWidget*>(parent));
    // Hosts delete widgets (a closed tab, a rebuilt layout) while the viewer lives on. The
    // viewer is the connection's context, so the connection goes when the viewer goes first.
    connect(view, &QObject::destroyed, this, [this] { view = nullptr; });
    // Clicks pick, measure and report to this viewer's signals.
    ViewInteraction::attach(this, view);
  }
  registry = SceneRegistry::instance();
}

// The widget belongs to its Qt parent and outlives the viewer with its scene.
Scenovis::~Scenovis() = default;

QWidget* Scenovis::getVtkView()
{
  SCENOVIS_ON_VIEWER_THREAD(getVtkView());
  // Null when the viewer was made without a widget parent, and again once the widget has been
  // destroyed.
  return view;
}

QString Scenovis::lastError() const
{
  SCENOVIS_ON_VIEWER_THREAD(lastError());
  return lastErrorOf(*this);
}

void Scenovis::setDefaultSurfaceFormat()
{
  // Qt applies the default format to contexts created later, so this has to be called before the
  // first OpenGL widget is made.
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
}

void Scenovis::clearVtkView()
{
  SCENOVIS_ON_VIEWER_THREAD(clearVtkView());
  if (!view)
  {
    return;
  }
  view->clearView();
  // Clears the entry of every thread, not just the caller's, because the items they refer to have
  // all left the screen. Scene objects can still be found by id afterwards.
  view->scene().forgetLastItems();
}

bool Scenovis::openVtkFile(const QString& path)
{
  SCENOVIS_ON_VIEWER_THREAD(openVtkFile(path));
  if (!view)
  {
    return fail(*this,
                QStringLiteral("openVtkFile: the viewer has no widget; nothing was loaded."));
  }
  // Placed ahead of the path and file checks, so that after a failed load lastItem() gives 0 and
  // not the id of an earlier drawing.
  startDrawing(view);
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
  // The old objects go only once a new mesh is in hand; this also drops pose sequences and
  // trajectories, while polylines, clouds and axes stay.
  clearSceneObjects(view, registry);
  // The item is named after the part of the path behind the last slash: "/parts/door.stl" gives
  // "mesh door.stl".
  addSceneObject(view, registry, read.mesh, meshColour[0], meshColour[1], meshColour[2],
                 ItemKind::Mesh, QStringLiteral("mesh %1").arg(path.section(QLatin1Char('/'), -1)));
  // An empty reason removes this thread's earlier error, so lastError() speaks of the latest load
  // and not of one before it.
  setLastError(*this, QString());
  return true;
}

bool Scenovis::setVtkMesh(const std::vector<std::vector<float>>& vertices,
                          const std::vector<std::vector<int>>& faces, float opacity,
                          bool scaleBy1000)
{
  SCENOVIS_ON_VIEWER_THREAD(setVtkMesh(vertices, faces, opacity, scaleBy1000));
  if (!view)
  {
    return fail(*this, QStringLiteral("setVtkMesh: the viewer has no widget; nothing was shown."));
  }
  startDrawing(view);
  if (vertices.empty() || faces.empty())
  {
    return fail(*this, QStringLiteral("setVtkMesh: no parts were given (%1 vertex lists, %2 face "
                                      "lists); nothing was shown.")
                           .arg(vertices.size())
                           .arg(faces.size()));
  }
  // Vertex and face lists are paired by index, so the counts must agree: 3 vertex lists with 2
  // face lists are refused here, before anything on the screen is touched.
  if (faces.size() != vertices.size())
  {
    return fail(*this, QStringLiteral("setVtkMesh: %1 vertex lists but %2 face lists, one of each "
                                      "per part; the scene was left as it was.")
                           .arg(vertices.size())
                           .arg(faces.size()));
  }
  // Runs after all the count checks above, which is what lets their messages promise an unchanged
  // scene.
  clearSceneObjects(view, registry);
  addMeshParts(view, registry, vertices, faces, opacity, scaleBy1000);
  setLastError(*this, QString());
  return true;
}

void Scenovis::renderPolyline(const std::vector<QVector3D>& points, bool showPointIds)
{
  SCENOVIS_ON_VIEWER_THREAD(renderPolyline(points, showPointIds));
  if (!view)
  {
    return;
  }
  startDrawing(view);
  drawPolyline(view, points, showPointIds);
}

void Scenovis::renderPolyline(const std::vector<QVector3D>& points,
                              const std::vector<float>& values, const QString& valueTitle)
{
  SCENOVIS_ON_VIEWER_THREAD(renderPolyline(points, values, valueTitle));
  if (!view)
  {
    return;
  }
  startDrawing(view);
  // The line drawing relies on its caller for one value per point, so the counts are compared here
  // first: 3 values for 4 points give a warning and no line.
  if (valuesFit("renderPolyline", values.size(), points.size()))
  {
    drawValuePolyline(view, points, values, valueTitle);
  }
}

void Scenovis::renderSprayPath(const std::vector<double*>& poses)
{
  SCENOVIS_ON_VIEWER_THREAD(renderSprayPath(poses));
  if (!view)
  {
    return;
  }
  startDrawing(view);
  if (poses.empty())
  {
    return;
  }
  ItemRecord record;
  record.kind = ItemKind::SprayPath;
  record.name = QStringLiteral("spray path");
  // A spray path is one item made of two actors, the triads at the poses and the line through
  // their positions. Both are kept in one record, so that hiding, removing or fading the item acts
  // on them together.
  vtkSmartPointer<vtkActor> triads = drawPoseAxes(view, poses, view->scene().triadLength);
  vtkSmartPointer<vtkActor> line = drawPosePositionLine(view, poses);
  // The line is preferred as the main actor because setColor paints only this one for spray paths.
  // The triads stand in when there is no line, and with neither there is nothing to record.
  record.actor = line ? line : triads;
  if (!record.actor)
  {
    return;
  }
  // Either pointer may be null, and a null prop must not get into the record, since later loops
  // such as setVisible call each prop without testing it.
  for (const auto& actor : {triads, line})
  {
    if (actor)
    {
      record.props.push_back(actor);
    }
  }
  // Takes the data from the mapper of the main actor, which is the line's point set whenever a
  // line was drawn.
  record.data = record.actor->GetMapper()->GetInputAsDataSet();
  view->scene().add(std::move(record));
}

void Scenovis::renderGrindingSurfacing(const PoseList& poses)
{
  SCENOVIS_ON_VIEWER_THREAD(renderGrindingSurfacing(poses));
  if (!view)
  {
    return;
  }
  startDrawing(view);
  addPoseSequence(view, registry, poses, QStringLiteral("grinding path"));
}

void Scenovis::renderGrindingSurfacing(const PoseList& poses, const std::vector<float>& values,
                                       const QString& valueTitle)
{
  SCENOVIS_ON_VIEWER_THREAD(renderGrindingSurfacing(poses, values, valueTitle));
  if (!view)
  {
    return;
  }
  startDrawing(view);
  // The order of the conditions matters: a count mismatch stops before anything is drawn, and an
  // empty pose list passes the count check with 0 values but returns id 0, so colouring is
  // skipped.
  if (valuesFit("renderGrindingSurfacing", values.size(), poses.size()) &&
      addPoseSequence(view, registry, poses, QStringLiteral("grinding path")) != 0)
  {
    colourLastItem(view, values, valueTitle);
  }
}

void Scenovis::renderSprayPainting(const PoseList& poses)
{
  SCENOVIS_ON_VIEWER_THREAD(renderSprayPainting(poses));
  if (!view)
  {
    return;
  }
  startDrawing(view);
  addPoseSequence(view, registry, poses, QStringLiteral("spray painting path"));
}

void Scenovis::renderSprayPainting(const PoseList& poses, const std::vector<float>& values,
                                   const QString& valueTitle)
{
  SCENOVIS_ON_VIEWER_THREAD(renderSprayPainting(poses, values, valueTitle));
  if (!view)
  {
    return;
  }
  startDrawing(view);
  // Same order as in renderGrindingSurfacing: compare the counts, draw, and colour only when an
  // item was really added.
  if (valuesFit("renderSprayPainting", values.size(), poses.size()) &&
      addPoseSequence(view, registry, poses, QStringLiteral("spray painting path")) != 0)
  {
    colourLastItem(view, values, valueTitle);
  }
}

void Scenovis::renderTireMachining(const PoseList& poses)
{
  SCENOVIS_ON_VIEWER_THREAD(renderTireMachining(poses));
  if (!view)
  {
    return;
  }
  startDrawing(view);
  addPoseSequence(view, registry, poses, QStringLiteral("tire machining path"));
}

void Scenovis::renderTireMachining(const PoseList& poses, const std::vector<float>& values,
                                   const QString& valueTitle)
{
  SCENOVIS_ON_VIEWER_THREAD(renderTireMachining(poses, values, valueTitle));
  if (!view)
  {
    return;
  }
  startDrawing(view);
  // addPoseSequence returns 0 for an empty list, which keeps colourLastItem from running without
  // an item.
  if (valuesFit("renderTireMachining", values.size(), poses.size()) &&
      addPoseSequence(view, registry, poses, QStringLiteral("tire machining path")) != 0)
  {
    colourLastItem(view, values, valueTitle);
  }
}

void Scenovis::renderContourTrajectory(const tova_path_planning::TrajectoryInfo& trajectory)
{
  SCENOVIS_ON_VIEWER_THREAD(renderContourTrajectory(trajectory));
  if (!view)
  {
    return;
  }
  startDrawing(view);
  addTrajectory(view, registry, trajectory, QStringLiteral("contour trajectory"));
}

void Scenovis::renderZigzagTrajectory(const tova_path_planning::TrajectoryInfo& trajectory)
{
  SCENOVIS_ON_VIEWER_THREAD(renderZigzagTrajectory(trajectory));
  if (!view)
  {
    return;
  }
  startDrawing(view);
  addTrajectory(view, registry, trajectory, QStringLiteral("zigzag trajectory"));
}

void Scenovis::addAxis(const std::vector<double*>& poses)
{
  SCENOVIS_ON_VIEWER_THREAD(addAxis(poses));
  if (!view)
  {
    return;
  }
  startDrawing(view);
  // The arrow length is read from the scene at this moment, so a later setTriadLength does not
  // resize these triads.
  if (vtkSmartPointer<vtkActor> triads = drawPoseAxes(view, poses, view->scene().triadLength))
  {
    ItemRecord record;
    record.kind = ItemKind::Axes;
    record.name = QStringLiteral("axes");
    record.actor = triads;
    record.props = {triads};
    // The mapper's own input holds a single triad, so the record takes the origins of the triads
    // as its data instead.
    record.data = triadOrigins(triads);
    view->scene().add(std::move(record));
  }
  // Outside the condition, so the camera is fitted even when no triads were drawn.
  view->resetCamera();
}

void Scenovis::renderPointCloud(const std::vector<QVector3D>& points,
                                const std::vector<float>& values, const QString& valueTitle)
{
  SCENOVIS_ON_VIEWER_THREAD(renderPointCloud(points, values, valueTitle));
  if (!view)
  {
    return;
  }
  startDrawing(view);
  drawPointCloud(view, points, values, valueTitle, nullptr);
}

void Scenovis::renderPointCloud(const std::vector<QVector3D>& points,
                                const std::vector<float>& values, const QString& valueTitle,
                                float rangeLow, float rangeHigh)
{
  SCENOVIS_ON_VIEWER_THREAD(renderPointCloud(points, values, valueTitle, rangeLow, rangeHigh));
  if (!view)
  {
    return;
  }
  startDrawing(view);
  ValueRange range;
  // A null pointer means that no limits were given, as in the overload without them; this happens
  // when givenValueRange turns the pair down. The range is a local variable, so its address is
  // good only for the length of this call.
  drawPointCloud(view, points, values, valueTitle,
                 givenValueRange(rangeLow, rangeHigh, range) ? &range : nullptr);
}

void Scenovis::resetCamera()
{
  SCENOVIS_ON_VIEWER_THREAD(resetCamera());
  if (!view)
  {
    return;
  }
  view->resetCamera();
  view->requestRepaint();
}

void Scenovis::setViewDirection(const QVector3D& direction, const QVector3D& up)
{
  SCENOVIS_ON_VIEWER_THREAD(setViewDirection(direction, up));
  if (!view)
  {
    return;
  }
  // The camera is refitted and the view repainted only when the widget accepts the two vectors;
  // otherwise the picture stays as it was.
  if (view->setViewDirection(direction.x(), direction.y(), direction.z(), up.x(), up.y(), up.z()))
  {
    view->resetCamera();
    view->requestRepaint();
  }
}

Camera Scenovis::camera() const
{
  SCENOVIS_ON_VIEWER_THREAD(camera());
  return view ? view->camera() : Camera();
}

bool Scenovis::setCamera(const Camera& camera)
{
  SCENOVIS_ON_VIEWER_THREAD(setCamera(camera));
  return view && view->setCamera(camera);
}

bool Scenovis::saveScreenshot(const QString& path, const QSize& size)
{
  SCENOVIS_ON_VIEWER_THREAD(saveScreenshot(path, size));
  // The shorter overload is the longer one with overlays left out, so errors and results are the
  // same for both.
  return saveScreenshot(path, size, false);
}

bool Scenovis::saveScreenshot(const QString& path, const QSize& size, bool withOverlays)
{
  SCENOVIS_ON_VIEWER_THREAD(saveScreenshot(path, size, withOverlays));
  if (!view)
  {
    // Unlike the mesh calls, screenshot failures are stored for lastError() without a line to the
    // message handler.
    setLastError(*this,
                 QStringLiteral("the viewer has no view (it was made without a widget parent, "
                                "or its widget was deleted)"));
    return false;
  }
  QString error;
  try
  {
    const QImage picture = renderViewImage(view, size, withOverlays, &error);
    // A null picture skips the writing, and the reason already in error is kept. The same string
    // collects the writer's reason, and both failures fall through to the setLastError call at the
    // end.
    if (!picture.isNull() && writePng(picture, path, &error))
    {
      setLastError(*this, QString());
      return true;
    }
  }
  catch (const std::exception& e)
  {
    // An exception replaces whatever reason was noted before it, so the caller gets false and a
    // text instead of the exception.
    error = QStringLiteral("cannot make the picture: %1").arg(QString::fromLocal8Bit(e.what()));
  }
  setLastError(*this, error);
  return false;
}

namespace
{

/// The record of `id` in the view, or null: no view, or an id it does not know.
ItemRecord* recordIn(VTKWidget* view, int id)
{
  // A non-null result also proves that the view exists, which is why callers use the view without
  // a test of their own once they hold a record. The pointer stays good until that item is erased.
  return view ? view->scene().find(id) : nullptr;
}

/// Applies `change` to the property of every actor of the item.
template <typename Change> void forEachProperty(ItemRecord& record, Change change)
{
  for (const auto& prop : record.props)
  {
    // Props that are not a vtkActor, such as the scalar bar and other 2D props, have no
    // vtkProperty to change and are passed over.
    if (auto* actor = vtkActor::SafeDownCast(prop))
    {
      change(actor->GetProperty());
    }
  }
}

} // namespace

int Scenovis::lastItem() const
{
  SCENOVIS_ON_VIEWER_THREAD(lastItem());
  // Asks for the caller's own last item and not the scene-wide one, so drawing from another thread
  // in between does not change the answer.
  return view ? view->scene().lastItemOfCaller() : 0;
}

std::vector<scenovis::Item> Scenovis::items() const
{
  SCENOVIS_ON_VIEWER_THREAD(items());
  std::vector<Item> out;
  if (!view)
  {
    return out;
  }
  for (const auto& [id, record] : view->scene().all())
  {
    // The visible flag reported here joins two states: an object that clearVtkView took off the
    // screen counts as not visible even if setVisible(true) was its last setting.
    out.push_back({id, record.kind, record.name, boundsOf(record), record.visible && record.shown});
  }
  return out;
}

bool Scenovis::setVisible(int id, bool visible)
{
  SCENOVIS_ON_VIEWER_THREAD(setVisible(id, visible));
  ItemRecord* record = recordIn(view, id);
  if (!record)
  {
    return false;
  }
  record->visible = visible;
  for (const auto& prop : record->props)
  {
    // The scalar bar is not switched here; the bars are laid out anew below, after the item's
    // visible flag has its new value.
    if (prop != record->bar)
    {
      prop->SetVisibility(visible);
    }
  }
  layoutScalarBars(view);
  view->requestRepaint();
  return true;
}

bool Scenovis::remove(int id)
{
  SCENOVIS_ON_VIEWER_THREAD(remove(id));
  ItemRecord* record = recordIn(view, id);
  if (!record)
  {
    return false;
  }
  // A scene object that clearVtkView took off the screen is in no list of the view any more;
  // removing it from them again does nothing.
  view->removeProps(record->props);
  // Comes after removeProps because the record and its list of props are destroyed here; record
  // must not be used from this line on.
  view->scene().erase(id);
  layoutScalarBars(view);
  view->requestRepaint();
  return true;
}

bool Scenovis::setColor(int id, const QColor& colour)
{
  SCENOVIS_ON_VIEWER_THREAD(setColor(id, colour));
  ItemRecord* record = recordIn(view, id);
  if (!record || !colour.isValid())
  {
    return false;
  }
  // Value colouring has to be ended before painting, so that the item's state and its scalar bar
  // agree with the single colour it gets.
  if (record->coloursByValue)
  {
    stopValueColouring(view, *record);
  }
  const auto paint = [&colour](vtkActor* actor)
  {
    // With scalars visible, the mapper would colour from the data and the property colour set on
    // the next line would not show.
    actor->GetMapper()->ScalarVisibilityOff();
    actor->GetProperty()->SetColor(colour.redF(), colour.greenF(), colour.blueF());
  };
  if (record->kind == ItemKind::SprayPath)
  {
    paint(record->actor); // the line; its triads keep their axis colours
  }
  else
  {
    for (const auto& prop : record->props)
    {
      if (auto* actor = vtkActor::SafeDownCast(prop))
      {
        paint(actor);
      }
    }
  }
  view->requestRepaint();
  return true;
}

bool Scenovis::setOpacity(int id, double opacity)
{
  SCENOVIS_ON_VIEWER_THREAD(setOpacity(id, opacity));
  ItemRecord* record = recordIn(view, id);
  if (!record || !std::isfinite(opacity))
  {
    return false;
  }
  // Values outside the range are pulled in and not refused: 1.7 becomes 1 and -0.2 becomes 0. NaN
  // must be rejected above, because clamp would let it through.
  const double clamped = std::clamp(opacity, 0.0, 1.0);
  forEachProperty(*record, [clamped](vtkProperty* property) { property->SetOpacity(clamped); });
  view->requestRepaint();
  return true;
}

bool Scenovis::setPointSize(int id, float size)
{
  SCENOVIS_ON_VIEWER_THREAD(setPointSize(id, size));
  ItemRecord* record = recordIn(view, id);
  // Zero, negative and non-finite sizes are refused and leave the item unchanged.
  if (!record || !std::isfinite(size) || !(size > 0.0f))
  {
    return false;
  }
  // Sizes are given independent of the screen's scaling and turned into device pixels here: size 4
  // at a ratio of 2 is drawn as 8. The ratio is read once, at this call.
  const auto pixels = static_cast<float>(size * view->screenPixelRatio());
  forEachProperty(*record, [pixels](vtkProperty* property) { property->SetPointSize(pixels); });
  view->requestRepaint();
  return true;
}

bool Scenovis::setLineWidth(int id, float width)
{
  SCENOVIS_ON_VIEWER_THREAD(setLineWidth(id, width));
  ItemRecord* record = recordIn(view, id);
  if (!record || !std::isfinite(width) || !(width > 0.0f))
  {
    return false;
  }
  // Converted like the point size: width 1.5 at a ratio of 2 gives 3 device pixels.
  const auto pixels = static_cast<float>(width * view->screenPixelRatio());
  forEachProperty(*record, [pixels](vtkProperty* property) { property->SetLineWidth(pixels); });
  view->requestRepaint();
  return true;
}

bool Scenovis::setName(int id, const QString& name)
{
  SCENOVIS_ON_VIEWER_THREAD(setName(id, name));
  ItemRecord* record = recordIn(view, id);
  if (!record)
  {
    return false;
  }
  record->name = name;
  return true;
}

void Scenovis::setInteractiveReduction(bool on)
{
  SCENOVIS_ON_VIEWER_THREAD(setInteractiveReduction(on));
  if (!view)
  {
    return;
  }
  // The flag takes effect through applySceneReduction before the next render, hence the repaint:
  // once it is off, that frame puts the full drawings back.
  view->scene().reduceWhileInteracting = on;
  view->requestRepaint();
}

bool Scenovis::interactiveReduction() const
{
  SCENOVIS_ON_VIEWER_THREAD_OR(false, interactiveReduction());
  return view && view->scene().reduceWhileInteracting;
}

bool Scenovis::setTriadLength(double length)
{
  SCENOVIS_ON_VIEWER_THREAD(setTriadLength(length));
  if (!view || !std::isfinite(length) || !(length > 0.0))
  {
    return false;
  }
  // Used by later renderSprayPath and addAxis calls only. Triads already in the view keep their
  // length, so no repaint is needed.
  view->scene().triadLength = length;
  return true;
}

double Scenovis::triadLength() const
{
  SCENOVIS_ON_VIEWER_THREAD_OR(axisArrowLength, triadLength());
  return view ? view->scene().triadLength : axisArrowLength;
}

scenovis::Bounds Scenovis::bounds() const
{
  SCENOVIS_ON_VIEWER_THREAD(bounds());
  Bounds all;
  if (!view)
  {
    return all;
  }
  for (const auto& entry : view->scene().all())
  {
    // Hidden items and those taken off the screen do not count. The start value is not valid, and
    // unite then returns the other box, so the first item sets the extent; x from 0 to 10 joined
    // with 5 to 20 gives 0 to 20.
    if (entry.second.visible && entry.second.shown)
    {
      all = unite(all, boundsOf(entry.second));
    }
  }
  return all;
}

scenovis::Bounds Scenovis::bounds(int id) const
{
  SCENOVIS_ON_VIEWER_THREAD(bounds(id));
  const ItemRecord* record = view ? view->scene().find(id) : nullptr;
  // Looks at no visibility flag, so a hidden item still reports its extent; an unknown id gives
  // bounds that are not valid.
  return record ? boundsOf(*record) : Bounds();
}

namespace
{

/// The items whose points a value can be given to: not triads, not spray paths.
bool takesValues(const ItemRecord& record)
{
  // The test for data comes with the kind, so callers may ask the data for its point count right
  // after this returns true.
  return record.kind != ItemKind::Axes && record.kind != ItemKind::SprayPath && record.data;
}

} // namespace

bool Scenovis::setValues(int id, const std::vector<float>& values, const QString& valueTitle)
{
  SCENOVIS_ON_VIEWER_THREAD(setValues(id, values, valueTitle));
  ItemRecord* record = recordIn(view, id);
  // Tested from left to right: the record, then its data, then the count. Values belong to points
  // by index, so an item with 100 points takes exactly 100 values, and any other number changes
  // nothing.
  if (!record || !takesValues(*record) ||
      static_cast<vtkIdType>(values.size()) != record->data->GetNumberOfPoints())
  {
    return false;
  }
  setItemValues(view, *record, values, valueTitle, ColourMap());
  return true;
}

bool Scenovis::setValues(int id, const std::vector<float>& values, const QString& valueTitle,
                         float low, float high)
{
  SCENOVIS_ON_VIEWER_THREAD(setValues(id, values, valueTitle, low, high));
  ValueRange range;
  ItemRecord* record = recordIn(view, id);
  // The range is filled in by givenValueRange during this test and is read only below, once all
  // the conditions have passed.
  if (!record || !takesValues(*record) || !givenValueRange(low, high, range) ||
      static_cast<vtkIdType>(values.size()) != record->data->GetNumberOfPoints())
  {
    return false;
  }
  // The limits decide the kind of map through the diverging flag, while low and high themselves go
  // into the map as the caller gave them.
  const auto kind = range.diverging ? ColourMap::Kind::Diverging : ColourMap::Kind::Sequential;
  setItemValues(view, *record, values, valueTitle, ColourMap::range(kind, low, high));
  return true;
}

bool Scenovis::setColourMap(int id, const scenovis::ColourMap& map)
{
  SCENOVIS_ON_VIEWER_THREAD(setColourMap(id, map));
  ItemRecord* record = recordIn(view, id);
  // Asks for hasValues and not coloursByValue, so an item painted with setColor can go back to its
  // stored values by setting a map.
  if (!record || !record->hasValues || !validColourMap(map))
  {
    return false;
  }
  applyColourMap(view, *record, map);
  return true;
}

scenovis::Pick Scenovis::pickAt(const QPoint& position) const
{
  SCENOVIS_ON_VIEWER_THREAD(pickAt(position));
  ViewInteraction* interaction = ViewInteraction::of(view);
  // Without an interaction object there is nothing to ask, and a default Pick is returned.
  return interaction ? interaction->pickAt(position) : scenovis::Pick();
}

void Scenovis::setMeasureMode(bool on)
{
  SCENOVIS_ON_VIEWER_THREAD(setMeasureMode(on));
  if (ViewInteraction* interaction = ViewInteraction::of(view))
  {
    interaction->setMeasureMode(on);
  }
}

bool Scenovis::measureMode() const
{
  SCENOVIS_ON_VIEWER_THREAD(measureMode());
  const ViewInteraction* interaction = ViewInteraction::of(view);
  return interaction && interaction->measureMode();
}

bool Scenovis::setSectionPlane(const QVector3D& origin, const QVector3D& normal)
{
  SCENOVIS_ON_VIEWER_THREAD(setSectionPlane(origin, normal));
  ViewInteraction* interaction = ViewInteraction::of(view);
  // False covers both a missing interaction object and a plane that it does not accept.
  return interaction && interaction->setSectionPlane(origin, normal);
}

void Scenovis::clearSectionPlane()
{
  SCENOVIS_ON_VIEWER_THREAD(clearSectionPlane());
  if (ViewInteraction* interaction = ViewInteraction::of(view))
  {
    interaction->clearSectionPlane();
  }
}

std::vector<std::vector<QVector3D>> Scenovis::sectionOutline(int id) const
{
  SCENOVIS_ON_VIEWER_THREAD(sectionOutline(id));
  ViewInteraction* interaction = ViewInteraction::of(view);
  return interaction ? interaction->sectionOutline(id) : std::vector<std::vector<QVector3D>>();
}

// The tool's methods: each body is one call on the view's tool (ToolMotion).
bool Scenovis::setToolPath(const PoseList& poses)
{
  SCENOVIS_ON_VIEWER_THREAD(setToolPath(poses));
  if (!view)
  {
    return false;
  }
  // Setting a tool path counts as a drawing call, so the previous last item is forgotten even if
  // the path is then refused.
  startDrawing(view);
  try
  {
    return ToolMotion::obtain(this, view)->setPath(poses);
  }
  catch (const std::exception& e)
  {
    // Memory ran out before the old path was taken away: the scene is as it was.
    qWarning("Scenovis::setToolPath: %s", e.what());
    return false;
  }
}

bool Scenovis::setToolPosition(int index)
{
  SCENOVIS_ON_VIEWER_THREAD(setToolPosition(index));
  ToolMotion* tool = ToolMotion::of(view);
  // This and the other playback calls use ToolMotion::of and accept a null result, whereas
  // setToolPath and setToolMesh go through obtain.
  return tool && tool->setPosition(index);
}

int Scenovis::toolPosition() const
{
  SCENOVIS_ON_VIEWER_THREAD_OR(-1, toolPosition());
  ToolMotion* tool = ToolMotion::of(view);
  // Returns -1 when the view has no tool, the same value that the thread macro above is given as
  // its fallback.
  return tool ? tool->position() : -1;
}

bool Scenovis::playToolPath(double seconds)
{
  SCENOVIS_ON_VIEWER_THREAD(playToolPath(seconds));
  ToolMotion* tool = ToolMotion::of(view);
  return tool && tool->play(seconds);
}

void Scenovis::pauseToolPath()
{
  SCENOVIS_ON_VIEWER_THREAD(pauseToolPath());
  if (ToolMotion* tool = ToolMotion::of(view))
  {
    tool->pause();
  }
}

bool Scenovis::toolPathPlaying() const
{
  SCENOVIS_ON_VIEWER_THREAD(toolPathPlaying());
  ToolMotion* tool = ToolMotion::of(view);
  return tool && tool->playing();
}

bool Scenovis::setToolMesh(const std::vector<float>& vertices, const std::vector<int>& faces)
{
  SCENOVIS_ON_VIEWER_THREAD(setToolMesh(vertices, faces));
  try
  {
    // There is no startDrawing here, so setting the tool's mesh does not reset what lastItem()
    // reports. A null tool is turned into false on the next line.
    ToolMotion* tool = ToolMotion::obtain(this, view);
    return tool && tool->setMesh(vertices, faces);
  }
  catch (const std::exception& e)
  {
    qWarning("Scenovis::setToolMesh: %s", e.what());
    return false;
  }
}

void Scenovis::clearToolMesh()
{
  SCENOVIS_ON_VIEWER_THREAD(clearToolMesh());
  if (ToolMotion* tool = ToolMotion::of(view))
  {
    tool->clearMesh();
  }
}
