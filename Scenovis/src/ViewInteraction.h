#pragma once
// What the user does with a view beyond moving its camera: clicks that pick, measurements
// between two picks, and the section plane that clips the view's meshes and clouds and outlines
// its cut. One per view, a Qt child of its widget; it reports to its viewer's signals.

#include "MeasureLine.h"
#include "vtkMyInteractorStyle.h"

#include <Scenovis/Pick.h>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QVector3D>
#include <vtkActor.h>
#include <vtkNew.h>
#include <vtkPlane.h>
#include <vtkRenderWindow.h>
#include <vtkSmartPointer.h>
#include <vtkWeakPointer.h>

#include <map>
#include <vector>

class Scenovis;

namespace scenovis
{

class VTKWidget;

class ViewInteraction : public QObject
{
  Q_OBJECT

public:
  /// Makes the view's interaction, reporting clicks to `viewer`'s signals.
  static ViewInteraction* attach(Scenovis* viewer, VTKWidget* view);
  /// The view's interaction; null when attach() was not called for it.
  static ViewInteraction* of(const VTKWidget* view);
  ~ViewInteraction() override;

  /// What lies under the widget position (logical pixels, origin at the top left).
  Pick pickAt(const QPoint& position);

  void setMeasureMode(bool on);
  bool measureMode() const { return measuring; }

  /// False, changing nothing, for a zero or non-finite vector.
  bool setSectionPlane(const QVector3D& origin, const QVector3D& normal);
  void clearSectionPlane();
  bool hasSectionPlane() const { return sectionActive; }
  /// The outline of the cut on the mesh item `id`; empty without a plane or for another item.
  std::vector<std::vector<QVector3D>> sectionOutline(int id);

private:
  ViewInteraction(Scenovis* viewer, VTKWidget* view);
  /// A click at the display position (device pixels, origin at the bottom left).
  void click(int x, int y);
  /// Brings every item in step with the plane: its clipping, its outline and the outline's
  /// visibility; runs before each render, so items drawn after the plane was set are cut too.
  void syncSection();
  void dropMeasureLine();

  QPointer<Scenovis> viewer;
  VTKWidget* view;
  bool measuring = false;
  bool hasFirstPoint = false;
  QVector3D firstPoint;
  MeasureLine shownMeasure;

  vtkNew<vtkPlane> plane;
  bool sectionActive = false;
  unsigned planeGeneration = 0;
  struct Outline
  {
    vtkSmartPointer<vtkActor> actor;
    unsigned generation = 0;
  };
  std::map<int, Outline> outlines;
  // Qt deletes this object after the widget has let go of its render window and style.
  vtkSmartPointer<vtkRenderWindow> renderWindow;
  unsigned long renderObserver = 0;
  vtkWeakPointer<vtkMyInteractorStyle> style;
};

} // namespace scenovis
