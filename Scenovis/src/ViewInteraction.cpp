/*
 * Handles clicks, measurements and the section plane of one view. attach() connects two sources of
 * events: the interactor style, whose clicks reach the viewer's signals through click(), and the
 * render window's StartEvent, which runs syncSection() ahead of each frame. setSectionPlane() and
 * clearSectionPlane() change the shared plane state and then sync at once; picks and outline
 * queries sync first too, so they answer for the current plane without waiting for a render.
 */
#include "ViewInteraction.h"

#include "SceneReduction.h"

#include "ItemPicking.h"
#include "SceneItems.h"
#include "SectionPlane.h"
#include "VTKWidget.h"

#include <Scenovis/Scenovis.h>

#include <vtkCallbackCommand.h>
#include <vtkMapper.h>
#include <vtkPlaneCollection.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>

#include <QtGlobal>

#include <cmath>
#include <exception>

namespace scenovis
{

namespace
{
/// How far from a dot or path point a click still hits it, in pixels of an ordinary screen:
/// a cloud's dots are 6 across.
constexpr double pointPickTolerance = 5.0;
/// How far a click may travel and still be one, in pixels of an ordinary screen.
constexpr double clickSlop = 4.0;
/// The outline of a cut: magenta, a colour no other drawing uses, 3 pixels wide.
constexpr double outlineColour[3] = {1.0, 0.0, 1.0};
constexpr double outlineWidth = 3.0;

/// Runs `work`; memory that runs out on a huge item (a locator, a cut) costs the result, with one
/// warning, never an exception through the caller's event loop.
template <typename Result, typename Work>
Result guarded(const char* what, Result fallback, Work&& work)
{
  try
  {
    return work();
  }
  catch (const std::exception& e)
  {
    // Only what derives from std::exception, std::bad_alloc included, ends here; anything else
    // passes through to the caller.
    qWarning("Scenovis::%s: %s", what, e.what());
    return fallback;
  }
}

// Once this holds, syncSection() uses the record's actor and mapper without testing them again.
bool clippedBySection(const ItemRecord& record)
{
  return (record.kind == ItemKind::Mesh || record.kind == ItemKind::PointCloud) && record.actor &&
         record.actor->GetMapper();
}
} // namespace

ViewInteraction::ViewInteraction(Scenovis* viewer, VTKWidget* view)
    : QObject(view), viewer(viewer), view(view)
{
}

ViewInteraction* ViewInteraction::attach(Scenovis* viewer, VTKWidget* view)
{
  // Lets a Pick travel through queued signal connections, which copy their arguments by meta type.
  qRegisterMetaType<Pick>();
  auto* interaction = new ViewInteraction(viewer, view);
  const double ratio = view->screenPixelRatio();
  // The style declares no VTK type of its own, so VTK's SafeDownCast cannot tell it.
  interaction->style =
      dynamic_cast<vtkMyInteractorStyle*>(view->interactor()->GetInteractorStyle());
  if (interaction->style)
  {
    interaction->style->SetClickHandler([interaction](int x, int y) { interaction->click(x, y); },
                                        clickSlop * ratio);
  }
  auto onRender = vtkSmartPointer<vtkCallbackCommand>::New();
  // A plain pointer that keeps nothing alive, so the destructor has to remove the observer before
  // this object goes.
  onRender->SetClientData(interaction);
  onRender->SetCallback(
      [](vtkObject*, unsigned long, void* self, void*)
      {
        auto* interaction = static_cast<ViewInteraction*>(self);
        guarded("render", false,
                [interaction]
                {
                  // StartEvent comes before anything is drawn, so clipping and outlines changed
                  // here show in this same frame.
                  interaction->syncSection();
                  // The style raises the window's rate from a press to its release.
                  vtkRenderWindow* window = interaction->renderWindow;
                  vtkRenderWindowInteractor* interactor = window->GetInteractor();
                  const bool moving = interactor && window->GetDesiredUpdateRate() >
                                                        interactor->GetStillUpdateRate();
                  applySceneReduction(interaction->view, moving);
                  return true;
                });
      });
  interaction->renderWindow = view->renderWindow();
  interaction->renderObserver =
      interaction->renderWindow->AddObserver(vtkCommand::StartEvent, onRender);
  return interaction;
}

// The observer and the click handler both hold a raw pointer to this object; either one left in
// place would call into freed memory. The style is held weakly and may have died earlier, hence
// the test.
ViewInteraction::~ViewInteraction()
{
  renderWindow->RemoveObserver(renderObserver);
  if (style)
  {
    style->SetClickHandler(nullptr, clickSlop);
  }
}

// Works because the constructor makes the interaction a direct Qt child of its view; no separate
// registry has to be kept in step.
ViewInteraction* ViewInteraction::of(const VTKWidget* view)
{
  return view ? view->findChild<ViewInteraction*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

Pick ViewInteraction::pickAt(const QPoint& position)
{
  // VTK's display coordinates count device pixels from the bottom left, as the interactor
  // turns Qt's events into them.
  const double ratio = view->devicePixelRatioF();
  const int* size = view->renderWindow()->GetSize();
  const double x = position.x() * ratio;
  // Flips the y axis, with 1 taken off because rows count from 0: at ratio 2 in a window 600
  // device pixels high, widget y 10 becomes 600 - 20 - 1 = 579.
  const double y = size[1] - position.y() * ratio - 1.0;
  return guarded("pickAt", Pick(),
                 [&]
                 {
                   syncSection();
                   return pickAtDisplay(view, x, y, pointPickTolerance * ratio,
                                        sectionActive ? plane.GetPointer() : nullptr);
                 });
}

void ViewInteraction::click(int x, int y)
{
  const double ratio = view->devicePixelRatioF();
  const Pick pick = guarded("picked", Pick(),
                            [&]
                            {
                              syncSection();
                              return pickAtDisplay(view, x, y, pointPickTolerance * ratio,
                                                   sectionActive ? plane.GetPointer() : nullptr);
                            });
  // Item 0 counts as a miss, so a click that hits nothing, or whose pick failed, emits no signal
  // and is not taken as a measuring point.
  if (pick.item == 0 || !viewer)
  {
    return;
  }
  // A slot of picked() may delete the viewer, and this object with it. The guard is a local and is
  // tested first, so that no member is read after that.
  QPointer<Scenovis> guard = viewer;
  emit viewer->picked(pick);
  if (!guard || !measuring)
  {
    return;
  }
  // Picks pair up: the first is only stored, the second completes the measurement and clears the
  // flag, and a third starts a new pair. The finished line stays on screen until the next pair is
  // complete.
  if (!hasFirstPoint)
  {
    hasFirstPoint = true;
    firstPoint = pick.point;
    return;
  }
  hasFirstPoint = false;
  const QVector3D from = firstPoint;
  const QVector3D to = pick.point;
  // The differences are taken in double, not in the float of QVector3D; (0, 0, 0) to (3, 4, 0)
  // gives 5.
  const double length = std::sqrt(double(from.x() - to.x()) * (from.x() - to.x()) +
                                  double(from.y() - to.y()) * (from.y() - to.y()) +
                                  double(from.z() - to.z()) * (from.z() - to.z()));
  dropMeasureLine();
  shownMeasure = buildMeasureLine(from, to, length, view->screenPixelRatio());
  view->getRenderer()->AddActor(shownMeasure.line);
  view->getRenderer()->AddActor(shownMeasure.label);
  view->requestRepaint();
  // Comes last, with the line and the flags already settled, so a slot may call back, for instance
  // to leave measure mode.
  emit viewer->measured(from, to, length);
}

void ViewInteraction::dropMeasureLine()
{
  // Line and label are added and removed together, so the line alone tells whether a measurement
  // is shown.
  if (shownMeasure.line)
  {
    view->getRenderer()->RemoveActor(shownMeasure.line);
    view->getRenderer()->RemoveActor(shownMeasure.label);
    shownMeasure = MeasureLine();
    view->requestRepaint();
  }
}

void ViewInteraction::setMeasureMode(bool on)
{
  measuring = on;
  // A pending first point is forgotten either way; otherwise the first click after switching back
  // on would finish an old pair.
  hasFirstPoint = false;
  if (!on)
  {
    dropMeasureLine();
  }
}

bool ViewInteraction::setSectionPlane(const QVector3D& origin, const QVector3D& normal)
{
  const double n[3] = {normal.x(), normal.y(), normal.z()};
  const double o[3] = {origin.x(), origin.y(), origin.z()};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // Everything is checked before the plane is touched, so a refused call leaves the old section as
  // it was. One NaN or infinite coordinate makes the whole sum non-finite, so a single test covers
  // the origin.
  if (!std::isfinite(length) || !(length > 0.0) || !std::isfinite(o[0] + o[1] + o[2]))
  {
    return false;
  }
  plane->SetOrigin(o[0], o[1], o[2]);
  plane->SetNormal(n[0] / length, n[1] / length, n[2] / length);
  sectionActive = true;
  // Marks every existing outline as out of date. An active plane has a generation of at least 1
  // and a new Outline starts at 0, so a first cut is never skipped.
  ++planeGeneration;
  view->requestRepaint();
  // Returns false as well when the sync throws, but the plane then stays set and the next render
  // tries again.
  return guarded("setSectionPlane", false,
                 [this]
                 {
                   syncSection();
                   return true;
                 });
}

void ViewInteraction::clearSectionPlane()
{
  if (!sectionActive)
  {
    return;
  }
  sectionActive = false;
  guarded("clearSectionPlane", false,
          [this]
          {
            syncSection();
            return true;
          });
  view->requestRepaint();
}

std::vector<std::vector<QVector3D>> ViewInteraction::sectionOutline(int id)
{
  using Lines = std::vector<std::vector<QVector3D>>;
  return guarded("sectionOutline", Lines(),
                 [&]
                 {
                   syncSection();
                   const ItemRecord* record = view->scene().find(id);
                   // Items that are not shown are not cut by syncSection(), so their cached
                   // outline may belong to an earlier plane; they give an empty result instead.
                   if (!sectionActive || !record || record->kind != ItemKind::Mesh ||
                       !record->shown || !record->section)
                   {
                     return Lines();
                   }
                   return record->section->outline;
                 });
}

void ViewInteraction::syncSection()
{
  vtkRenderer* renderer = view->getRenderer();
  for (auto& [id, record] : view->scene().all())
  {
    if (!clippedBySection(record))
    {
      continue;
    }
    vtkMapper* mapper = record.actor->GetMapper();
    vtkPlaneCollection* planes = mapper->GetClippingPlanes();
    // All mappers share the one vtkPlane, so moving it needs no new entry. The presence test keeps
    // repeated syncs from adding it twice.
    const bool clipped = planes && planes->IsItemPresent(plane);
    if (sectionActive && !clipped)
    {
      mapper->AddClippingPlane(plane);
    }
    else if (!sectionActive && clipped)
    {
      mapper->RemoveClippingPlane(plane);
    }
    auto* mesh = vtkPolyData::SafeDownCast(record.data);
    // Clipping above also applies to clouds and to items not shown; the costlier cut is made only
    // for shown meshes.
    if (!sectionActive || record.kind != ItemKind::Mesh || !mesh || !record.shown)
    {
      continue;
    }
    if (!record.section)
    {
      record.section = std::make_shared<SectionCache>();
    }
    Outline& outline = outlines[id];
    const vtkMTimeType before = record.section->builtAt;
    prepareSection(*record.section, mesh);
    // Cuts again only when the plane has moved or prepareSection() has changed builtAt; otherwise
    // a frame reuses the outline it has.
    if (outline.generation != planeGeneration || record.section->builtAt != before)
    {
      cutSection(*record.section, plane->GetOrigin(), plane->GetNormal());
      outline.generation = planeGeneration;
      if (!outline.actor)
      {
        outline.actor = vtkSmartPointer<vtkActor>::New();
        outline.actor->SetMapper(vtkSmartPointer<vtkPolyDataMapper>::New());
        vtkProperty* property = outline.actor->GetProperty();
        property->SetColor(outlineColour[0], outlineColour[1], outlineColour[2]);
        property->SetLighting(false);
        property->SetLineWidth(static_cast<float>(outlineWidth * view->screenPixelRatio()));
        // Drawn a little in front of the surface it lies on, so the surface never hides it.
        outline.actor->GetMapper()->SetResolveCoincidentTopologyToPolygonOffset();
        outline.actor->GetMapper()->SetRelativeCoincidentTopologyLineOffsetParameters(0, -66000);
        // Keeps the outline out of the renderer's bounds, so it has no effect on a camera reset.
        outline.actor->UseBoundsOff();
        renderer->AddActor(outline.actor);
      }
      vtkPolyDataMapper::SafeDownCast(outline.actor->GetMapper())
          ->SetInputData(outlinePolyData(*record.section));
    }
    // Set on every sync, not only after a cut: a hidden item keeps its outline up to date and
    // shows it again without cutting.
    outline.actor->SetVisibility(record.visible);
  }
  // Outlines of items that are gone, off the screen, or of a plane that was cleared.
  for (auto it = outlines.begin(); it != outlines.end();)
  {
    const ItemRecord* record = view->scene().find(it->first);
    if (sectionActive && record && record->shown)
    {
      ++it;
      continue;
    }
    if (it->second.actor)
    {
      renderer->RemoveActor(it->second.actor);
    }
    // An item shown again later gets a new Outline, whose generation 0 forces a fresh cut.
    it = outlines.erase(it);
  }
}

} // namespace scenovis
