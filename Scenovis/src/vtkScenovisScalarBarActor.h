#pragma once

#include <vtkScalarBarActor.h>

/// A scalar bar whose title is centred over the bar itself. VTK centres it over the whole frame,
/// which for a vertical bar with its labels to its left puts the title far left of the bar. The
/// title stays inside the viewport: a title wider than the room right of the bar's centre moves
/// left by the difference.
class vtkScenovisScalarBarActor : public vtkScalarBarActor
{
public:
  vtkTypeMacro(vtkScenovisScalarBarActor, vtkScalarBarActor);
  static vtkScenovisScalarBarActor* New();
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkScenovisScalarBarActor(const vtkScenovisScalarBarActor&) = delete;
  vtkScenovisScalarBarActor& operator=(const vtkScenovisScalarBarActor&) = delete;

protected:
  vtkScenovisScalarBarActor() = default;
  ~vtkScenovisScalarBarActor() override = default;

  void ConfigureTitle() override;
};
