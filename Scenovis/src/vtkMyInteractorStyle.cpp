/*
 * Passes mouse events on to the trackball camera and recognises clicks on the way. The left press
 * stores its position and time, and the release compares itself with them and calls the handler if
 * both limits hold.
 */
#include "vtkMyInteractorStyle.h"

#include <vtkObjectFactory.h>
#include <vtkRenderWindowInteractor.h>

#include <cmath>

vtkStandardNewMacro(vtkMyInteractorStyle);

namespace
{
// Longer than a click, a held button is the start of a drag the user thought better of.
constexpr auto longestClick = std::chrono::milliseconds(500);
} // namespace

void vtkMyInteractorStyle::SetClickHandler(std::function<void(int x, int y)> handler, double slop)
{
  clickHandler = std::move(handler);
  clickSlop = slop;
}

void vtkMyInteractorStyle::OnMouseMove()
{
  vtkInteractorStyleTrackballCamera::OnMouseMove();
}

void vtkMyInteractorStyle::OnLeftButtonDown()
{
  if (this->Interactor)
  {
    // Copied, since the interactor's array changes with the next event.
    const int* at = this->Interactor->GetEventPosition();
    pressPosition[0] = at[0];
    pressPosition[1] = at[1];
    pressed = true;
    pressTime = std::chrono::steady_clock::now();
  }
  vtkInteractorStyleTrackballCamera::OnLeftButtonDown();
}

void vtkMyInteractorStyle::OnLeftButtonUp()
{
  // The camera ends its drag first, so the handler runs with no rotation in progress.
  vtkInteractorStyleTrackballCamera::OnLeftButtonUp();
  if (!pressed || !this->Interactor)
  {
    return;
  }
  pressed = false;
  const int* at = this->Interactor->GetEventPosition();
  // A press at (100, 100) released at (103, 104) travels 5 pixels, more than the default slop of
  // 4.
  const double travel = std::hypot(at[0] - pressPosition[0], at[1] - pressPosition[1]);
  if (clickHandler && travel <= clickSlop &&
      std::chrono::steady_clock::now() - pressTime <= longestClick)
  {
    clickHandler(at[0], at[1]);
  }
}

void vtkMyInteractorStyle::OnMiddleButtonDown()
{
  vtkInteractorStyleTrackballCamera::OnMiddleButtonDown();
}

void vtkMyInteractorStyle::OnRightButtonDown()
{
  vtkInteractorStyleTrackballCamera::OnRightButtonDown();
}
