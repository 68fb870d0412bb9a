// The viewer's interaction style drives the camera exactly as VTK's trackball camera: the same
// Qt input given to a viewer and to a twin widget running vtkInteractorStyleTrackballCamera
// leaves both cameras in the same place.
#include "RenderHelpers.h"
#include "SceneRegistry.h"
#include "VTKWidget.h"
#include <Scenovis/Scenovis.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <vtkCamera.h>
#include <vtkInteractorStyleTrackballCamera.h>
#include <vtkRenderWindowInteractor.h>

#include <cmath>
#include <vector>

// The viewer's internals under test.
using namespace scenovis;

using namespace testsupport;

namespace
{
// One step of a gesture, kept as plain data so that `send` can build a separate but equal Qt event
// for each widget. Fields a kind doesn't use keep their defaults: `button` matters to presses and
// releases only, `wheelDelta` to the wheel only.
struct Input
{
  enum Kind
  {
    Press,
    Move,
    Release,
    Wheel
  } kind;
  QPoint at;
  Qt::MouseButton button = Qt::NoButton;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  int wheelDelta = 0;
};

// `held` belongs to the caller and carries the pressed buttons from one call to the next, so each
// widget needs its own.
void send(QWidget* widget, const Input& input, Qt::MouseButtons& held)
{
  switch (input.kind)
  {
  case Input::Press:
  {
    // Updated before the event is built, because Qt counts the pressed button among a press
    // event's `buttons()` but leaves the released one out of a release's.
    held |= input.button;
    QMouseEvent e(QEvent::MouseButtonPress, input.at, input.button, held, input.modifiers);
    QCoreApplication::sendEvent(widget, &e);
    break;
  }
  case Input::Move:
  {
    QMouseEvent e(QEvent::MouseMove, input.at, Qt::NoButton, held, input.modifiers);
    QCoreApplication::sendEvent(widget, &e);
    break;
  }
  case Input::Release:
  {
    held &= ~Qt::MouseButtons(input.button);
    QMouseEvent e(QEvent::MouseButtonRelease, input.at, input.button, held, input.modifiers);
    QCoreApplication::sendEvent(widget, &e);
    break;
  }
  case Input::Wheel:
  {
    // The pixel delta stays empty and the turn goes into the vertical angle delta, in eighths of a
    // degree: 120 is 15 degrees, one notch of a common wheel.
    QWheelEvent e(input.at, widget->mapToGlobal(input.at), QPoint(), QPoint(0, input.wheelDelta),
                  held, input.modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &e);
    break;
  }
  }
}

// A drag with the button held, then the mouse moving on with no button: a style that missed the
// release would go on moving the camera.
std::vector<Input> drag(Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
  // The release comes at the last dragged position, (190, 170), so it adds no movement of its own.
  return {{Input::Press, {150, 150}, button, modifiers},
          {Input::Move, {165, 158}, Qt::NoButton, modifiers},
          {Input::Move, {190, 170}, Qt::NoButton, modifiers},
          {Input::Release, {190, 170}, button, modifiers},
          {Input::Move, {230, 120}},
          {Input::Move, {260, 60}}};
}

std::vector<Input> wheel(int delta)
{
  return {{Input::Wheel, {150, 150}, Qt::NoButton, Qt::NoModifier, delta}};
}

// Sums absolute differences, so opposite changes can't cancel out: a pan shows in position and
// focal point, a rotation in position and view up.
double cameraChange(vtkCamera* now, vtkCamera* before)
{
  double change = 0;
  for (int i = 0; i < 3; ++i)
  {
    change += std::fabs(now->GetPosition()[i] - before->GetPosition()[i]) +
              std::fabs(now->GetFocalPoint()[i] - before->GetFocalPoint()[i]) +
              std::fabs(now->GetViewUp()[i] - before->GetViewUp()[i]);
  }
  return change;
}

void expectSameCamera(vtkCamera* a, vtkCamera* b)
{
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_DOUBLE_EQ(a->GetPosition()[i], b->GetPosition()[i]);
    EXPECT_DOUBLE_EQ(a->GetFocalPoint()[i], b->GetFocalPoint()[i]);
    EXPECT_DOUBLE_EQ(a->GetViewUp()[i], b->GetViewUp()[i]);
  }
}
} // namespace

TEST(InteractionStyle, ReportsTheTrackballCameraClassName)
{
  Host host;
  vtkInteractorObserver* style = host.view()->interactor()->GetInteractorStyle();
  ASSERT_NE(style, nullptr);
  // The exact name is compared as well, since `IsA` alone would also accept a subclass reporting a
  // name of its own.
  EXPECT_STREQ(style->GetClassName(), "vtkInteractorStyleTrackballCamera");
  EXPECT_TRUE(style->IsA("vtkInteractorStyleTrackballCamera"));
}

TEST(InteractionStyle, DragsAndWheelMoveCameraAsTrackballCameraDoes)
{
  Host viewer;
  Host twin;
  auto trackball = vtkSmartPointer<vtkInteractorStyleTrackballCamera>::New();
  trackball->SetDefaultRenderer(twin.view()->getRenderer());
  twin.view()->interactor()->SetInteractorStyle(trackball);
  for (Host* host : {&viewer, &twin})
  {
    addSceneObject(host->view(), SceneRegistry::instance(), sphere(0, 0, 0, 1), 1, 0, 0);
    grab(host->view());
  }
  vtkCamera* camera = viewer.view()->getRenderer()->GetActiveCamera();
  vtkCamera* twinCamera = twin.view()->getRenderer()->GetActiveCamera();
  // The gestures prove something about the style only if both cameras start out equal.
  expectSameCamera(camera, twinCamera);

  const struct
  {
    const char* name;
    std::vector<Input> inputs;
  } gestures[] = {
      {"left drag (rotate)", drag(Qt::LeftButton)},
      {"middle drag (pan)", drag(Qt::MiddleButton)},
      {"right drag (dolly)", drag(Qt::RightButton)},
      {"shift left drag (pan)", drag(Qt::LeftButton, Qt::ShiftModifier)},
      {"wheel forward", wheel(120)},
      {"wheel backward", wheel(-120)},
  };
  // The cameras are not reset between gestures, so each starts where the last one ended and an
  // early deviation can show up in later ones too.
  for (const auto& gesture : gestures)
  {
    SCOPED_TRACE(gesture.name);
    auto before = vtkSmartPointer<vtkCamera>::New();
    // A copy is needed because `camera` points to the live camera, which the gesture moves.
    before->DeepCopy(camera);
    Qt::MouseButtons viewerHeld, twinHeld;
    for (const Input& input : gesture.inputs)
    {
      send(viewer.view(), input, viewerHeld);
      send(twin.view(), input, twinHeld);
    }
    processEvents(20);

    // Without this check, two cameras that both ignored the input would pass as equal.
    EXPECT_GT(cameraChange(camera, before), 1e-3);
    expectSameCamera(camera, twinCamera);
  }
  // The registry is reached through a shared instance, so its entries would otherwise outlast this
  // test's hosts.
  SceneRegistry::instance()->sceneActors.clear();
}
