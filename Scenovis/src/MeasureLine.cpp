/*
 * Builds the two props of a measurement, a line and a billboard text at its midpoint, and returns
 * them without adding them to a renderer.
 */
#include "MeasureLine.h"

#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkTextProperty.h>

namespace scenovis
{

QString measureLabel(double length)
{
  // The 'g' format switches to an exponent for large numbers: 1234.5678 gives 1234.57, and 1234567
  // gives 1.23457e+06.
  return QString::number(length, 'g', 6);
}

// The length is taken as given and not computed from the two points, so the caller keeps them
// consistent.
MeasureLine buildMeasureLine(const QVector3D& from, const QVector3D& to, double length,
                             double pixelRatio)
{
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->InsertNextPoint(from.x(), from.y(), from.z());
  points->InsertNextPoint(to.x(), to.y(), to.z());
  auto lines = vtkSmartPointer<vtkCellArray>::New();
  // The ids follow the insertion order above: 0 is from, 1 is to.
  const vtkIdType ends[2] = {0, 1};
  lines->InsertNextCell(2, ends);
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetLines(lines);
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputData(polyData);

  MeasureLine measure;
  measure.line = vtkSmartPointer<vtkActor>::New();
  measure.line->SetMapper(mapper);
  vtkProperty* property = measure.line->GetProperty();
  // Yellow on the grey background and the grey parts, and unlit so it keeps its colour.
  property->SetColor(1.0, 0.9, 0.0);
  property->SetLighting(false);
  property->SetLineWidth(static_cast<float>(2.0 * pixelRatio));

  measure.label = vtkSmartPointer<vtkBillboardTextActor3D>::New();
  measure.label->SetInput(measureLabel(length).toUtf8().constData());
  const QVector3D middle = (from + to) / 2.0f;
  measure.label->SetPosition(middle.x(), middle.y(), middle.z());
  vtkTextProperty* text = measure.label->GetTextProperty();
  text->SetColor(0.0, 0.0, 0.0);
  // The cast truncates: a ratio of 1.25 gives 17.5 and so size 17.
  text->SetFontSize(static_cast<int>(14 * pixelRatio));
  text->SetJustificationToCentered();
  // The anchor is the text's bottom centre, so the label stands above the midpoint instead of
  // across it.
  text->SetVerticalJustificationToBottom();
  return measure;
}

} // namespace scenovis
