#pragma once

#include "vtkMyInteractorStyle.h"

#include <Scenovis/Camera.h>

#include <QVTKOpenGLNativeWidget.h>
#include <vtkActor.h>
#include <vtkPolyData.h>
#include <vtkProp.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <memory>
#include <vector>

namespace scenovis
{

class ViewScene;

/// The viewer's render widget: one renderer with a grey-to-white gradient background and the
/// trackball interaction style. Everything the viewer draws enters through these operations,
/// which list what they add so that clearView can take it out again.
///
/// Line widths and point sizes of what is added are scaled by the screen's device pixel ratio,
/// so a high-DPI screen shows the same picture in more pixels.
///
/// The view also owns its scene: the item records (ViewScene) of everything the viewer drew
/// into it, which live and die with the widget.
///
/// No operation renders directly. Each change requests a repaint, which schedules one VTK render
/// for the next turn of the event loop; requests made within one turn share that render.
class VTKWidget : public QVTKOpenGLNativeWidget
{
public:
  explicit VTKWidget(QWidget* parent);
  ~VTKWidget() override;

  void addActor(const vtkSmartPointer<vtkActor>& actor);
  void addViewProp(const vtkSmartPointer<vtkProp>& prop);
  /// Takes the actor out of the renderer and off the actors list; nothing is repainted.
  void removeActor(const vtkSmartPointer<vtkActor>& actor);
  /// removeActor for each of them, in one pass over the actors list: a mesh of thousands of
  /// parts would otherwise cost a pass over the list per part.
  void removeActors(const std::vector<vtkSmartPointer<vtkActor>>& gone);
  /// Takes the props out of the renderer and off both lists, in one pass over each list; nothing
  /// is repainted.
  void removeProps(const std::vector<vtkSmartPointer<vtkProp>>& gone);
  /// Fits the camera to all visible props; requests no repaint.
  void resetCamera();
  /// Turns the camera about its focal point to look along the direction with the up vector
  /// (made perpendicular) up on screen; requests no repaint. False, camera unchanged, for a zero
  /// or non-finite vector or an up parallel to the direction.
  bool setViewDirection(double dx, double dy, double dz, double ux, double uy, double uz);
  /// The active camera's placement and projection.
  Camera camera() const;
  /// Places the camera as given, without a fit, and keeps it there when the widget is first
  /// shown; requests a repaint. False, camera unchanged, for a camera that cannot be placed (see
  /// Scenovis::setCamera()).
  bool setCamera(const Camera& placement);
  /// Removes and forgets everything listed, and the items of the drawings; the scene objects'
  /// items stay recorded, marked as off the screen. Camera, background and style stay.
  void clearView();

  /// Builds a scene object's actor with the fixed surface material and adds it like addActor.
  vtkSmartPointer<vtkActor> addPolyData(const vtkSmartPointer<vtkPolyData>& polyData);
  /// Colours the actor; the poly data's own scalars never colour it.
  void setActorColor(const vtkSmartPointer<vtkActor>& actor, double red, double green, double blue);

  /// Schedules one render for the next turn of the event loop (coalesced) and a Qt repaint.
  void requestRepaint();

  vtkRenderer* getRenderer() const { return renderer; }
  const std::vector<vtkSmartPointer<vtkProp>>& getProps() const { return props; }
  const std::vector<vtkSmartPointer<vtkActor>>& getActors() const { return actors; }

  /// The items of this view.
  ViewScene& scene() { return *items; }
  const ViewScene& scene() const { return *items; }

  /// Device pixels per pixel of the screen the widget is on, also before it is first shown.
  double screenPixelRatio() const;
  /// Whether a fit made before the first show is to be made again (see refitUntilShown).
  bool fitsAgainWhenShown() const { return refitUntilShown; }

private:
  void renderNow();
  void observeRenderWindow();
  /// The first drawing into the view looks at it from above a corner, isometric, z up, unless
  /// a view direction was set before.
  void placeFirstCamera();

  vtkSmartPointer<vtkRenderer> renderer;
  vtkSmartPointer<vtkMyInteractorStyle> style;
  std::vector<vtkSmartPointer<vtkProp>> props;
  std::vector<vtkSmartPointer<vtkActor>> actors;
  bool renderPending = false;
  bool cameraPlaced = false; // by the first drawing or by setViewDirection
  // A fit made before the widget was first shown used the placeholder size; it is made again
  // at each resize until the first render on screen.
  bool refitUntilShown = false;
  unsigned long observerTags[2] = {0, 0};
  std::unique_ptr<ViewScene> items;
};

} // namespace scenovis
