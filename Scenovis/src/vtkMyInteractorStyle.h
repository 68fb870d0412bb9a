#pragma once

#include <vtkInteractorStyleTrackballCamera.h>

/// The viewer's mouse interaction: VTK's trackball camera, with the mouse handlers taken over as
/// the one place where the viewer's own picking or editing would start. Each hands its event
/// straight to the trackball camera, so the user drives the camera exactly as with it.
/// It declares no VTK type information of its own, so VTK reports it as the trackball camera.
class vtkMyInteractorStyle : public vtkInteractorStyleTrackballCamera
{
public:
  static vtkMyInteractorStyle* New();

  void OnMouseMove() override;
  void OnLeftButtonDown() override;
  void OnLeftButtonUp() override;
  void OnMiddleButtonDown() override;
  void OnRightButtonDown() override;

  vtkMyInteractorStyle(const vtkMyInteractorStyle&) = delete;
  vtkMyInteractorStyle& operator=(const vtkMyInteractorStyle&) = delete;

protected:
  vtkMyInteractorStyle() = default;
  ~vtkMyInteractorStyle() override = default;
};
