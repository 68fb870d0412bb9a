#pragma once

#include <vtkInteractorStyleTrackballCamera.h>

#include <chrono>
#include <functional>

/// The viewer's mouse interaction: VTK's trackball camera, with the mouse handlers taken over as
/// the one place where the viewer's own picking or editing would start. Each hands its event
/// straight to the trackball camera, so the user drives the camera exactly as with it.
/// It declares no VTK type information of its own, so VTK reports it as the trackball camera.
///
/// A left press and release close together in place and time is a click: the handler set with
/// SetClickHandler is called with the release's display position (device pixels, origin at the
/// bottom left). A drag still rotates and is no click.
class vtkMyInteractorStyle : public vtkInteractorStyleTrackballCamera
{
public:
  static vtkMyInteractorStyle* New();

  void OnMouseMove() override;
  void OnLeftButtonDown() override;
  void OnLeftButtonUp() override;
  void OnMiddleButtonDown() override;
  void OnRightButtonDown() override;

  /// `slop` is the farthest a click may travel, in device pixels.
  void SetClickHandler(std::function<void(int x, int y)> handler, double slop);

  vtkMyInteractorStyle(const vtkMyInteractorStyle&) = delete;
  vtkMyInteractorStyle& operator=(const vtkMyInteractorStyle&) = delete;

protected:
  vtkMyInteractorStyle() = default;
  ~vtkMyInteractorStyle() override = default;

private:
  std::function<void(int, int)> clickHandler;
  double clickSlop = 4.0;
  int pressPosition[2] = {0, 0};
  bool pressed = false;
  std::chrono::steady_clock::time_point pressTime;
};
