#pragma once
// The line a measurement draws between its two points, with its length as a label at its
// middle that always faces the camera.

#include <QVector3D>
#include <vtkActor.h>
#include <vtkBillboardTextActor3D.h>
#include <vtkSmartPointer.h>

namespace scenovis
{

struct MeasureLine
{
  vtkSmartPointer<vtkActor> line;
  vtkSmartPointer<vtkBillboardTextActor3D> label;
};

/// The label's text: the length in host units with up to six significant digits.
QString measureLabel(double length);

/// A line from `from` to `to`, 2 pixels wide, and its label, in the device pixels of `pixelRatio`.
MeasureLine buildMeasureLine(const QVector3D& from, const QVector3D& to, double length,
                             double pixelRatio);

} // namespace scenovis
