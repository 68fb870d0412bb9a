#include "vtkScenovisScalarBarActor.h"

#include <vtkObjectFactory.h>
#include <vtkScalarBarActorInternal.h>
#include <vtkTextActor.h>
#include <vtkViewport.h>

#include <algorithm>

vtkStandardNewMacro(vtkScenovisScalarBarActor);

void vtkScenovisScalarBarActor::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "TitleCentredOverBar: 1\n";
}

void vtkScenovisScalarBarActor::ConfigureTitle()
{
  // The base sets the vertical place; the title is centre-justified at its x.
  this->Superclass::ConfigureTitle();
  if (this->Orientation != VTK_ORIENT_VERTICAL || !this->P->Viewport)
  {
    return;
  }
  const vtkScalarBarBox& bar = this->P->ScalarBarBox;
  const double centre = bar.Posn[0] + bar.Size[this->P->TL[0]] / 2.0;
  const double halfTitle = this->P->TitleBox.Size[this->P->TL[0]] / 2.0;
  // Positions are relative to the bar's position coordinate; the viewport's right edge is there.
  const int* origin = this->PositionCoordinate->GetComputedViewportValue(this->P->Viewport);
  const double rightEdge = this->P->Viewport->GetSize()[0] - origin[0] - 2.0;
  const double leftEdge = 2.0 - origin[0];
  double x = std::min(centre, rightEdge - halfTitle);
  x = std::max(x, leftEdge + halfTitle);
  this->TitleActor->SetPosition(x, this->TitleActor->GetPosition()[1]);
}
