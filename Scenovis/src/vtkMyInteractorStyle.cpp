#include "vtkMyInteractorStyle.h"

#include <vtkObjectFactory.h>

vtkStandardNewMacro(vtkMyInteractorStyle);

void vtkMyInteractorStyle::OnMouseMove()
{
  vtkInteractorStyleTrackballCamera::OnMouseMove();
}

void vtkMyInteractorStyle::OnLeftButtonDown()
{
  vtkInteractorStyleTrackballCamera::OnLeftButtonDown();
}

void vtkMyInteractorStyle::OnLeftButtonUp()
{
  vtkInteractorStyleTrackballCamera::OnLeftButtonUp();
}

void vtkMyInteractorStyle::OnMiddleButtonDown()
{
  vtkInteractorStyleTrackballCamera::OnMiddleButtonDown();
}

void vtkMyInteractorStyle::OnRightButtonDown()
{
  vtkInteractorStyleTrackballCamera::OnRightButtonDown();
}
