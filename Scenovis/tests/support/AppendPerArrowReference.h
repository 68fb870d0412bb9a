#pragma once
// The construction of axis triads that the viewer's single poly data replaces: one poly data per
// arrow, merged by an append filter, written out step by step. The tests compare the viewer's
// arrays with it and the benchmark times it, so it is header-only and free of gtest.

#include <QMatrix4x4>
#include <QVector3D>
#include <vtkAppendPolyData.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkLine.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <array>
#include <utility>
#include <vector>

namespace testsupport
{

/// One arrow from o along d, of length l, its two barbs in the plane of d and r; lines 0-1, 1-2
/// and 1-3, each with the RGBA colour.
inline vtkSmartPointer<vtkPolyData> appendedArrow(QVector3D o, QVector3D d, QVector3D r, float l,
                                                  const std::array<double, 4>& colour)
{
  const QVector3D t = o + l * d;
  const QVector3D n = QVector3D::crossProduct(d, r).normalized();
  QMatrix4x4 plus;
  plus.rotate(45.0f, n);
  QMatrix4x4 minus;
  minus.rotate(-45.0f, n);
  const QVector3D p2 = t - ((d * plus).normalized() * 0.3f) * l;
  const QVector3D p3 = t - ((d * minus).normalized() * 0.3f) * l;

  auto points = vtkSmartPointer<vtkPoints>::New();
  int id = 0;
  for (const QVector3D& p : {o, t, p2, p3})
  {
    points->InsertPoint(id++, double(p.x()), double(p.y()), double(p.z()));
  }
  auto lines = vtkSmartPointer<vtkCellArray>::New();
  for (auto [a, b] : {std::pair{0, 1}, std::pair{1, 2}, std::pair{1, 3}})
  {
    auto line = vtkSmartPointer<vtkLine>::New();
    line->GetPointIds()->SetId(0, a);
    line->GetPointIds()->SetId(1, b);
    lines->InsertNextCell(line);
  }
  auto arrow = vtkSmartPointer<vtkPolyData>::New();
  arrow->SetPoints(points);
  arrow->SetLines(lines);
  auto colours = vtkSmartPointer<vtkUnsignedCharArray>::New();
  colours->SetNumberOfComponents(4);
  colours->SetNumberOfTuples(arrow->GetNumberOfCells());
  for (vtkIdType i = 0; i < arrow->GetNumberOfCells(); ++i)
  {
    colours->SetTuple(i, colour.data());
  }
  arrow->GetCellData()->SetScalars(colours);
  return arrow;
}

/// Red X, green Y and blue Z arrows of length 10 for every row-major [R | t] pose; null poses
/// are skipped.
inline vtkSmartPointer<vtkPolyData> appendedTriads(const std::vector<double*>& poses)
{
  auto append = vtkSmartPointer<vtkAppendPolyData>::New();
  for (const double* m : poses)
  {
    if (!m)
    {
      continue;
    }
    const QVector3D o{float(m[3]), float(m[7]), float(m[11])};
    const QVector3D x = QVector3D(float(m[0]), float(m[4]), float(m[8])).normalized();
    const QVector3D y{float(m[1]), float(m[5]), float(m[9])};
    const QVector3D z = QVector3D::crossProduct(x, y).normalized();
    append->AddInputData(appendedArrow(o, x, y, 10.0f, {255, 0, 0, 255}));
    append->AddInputData(appendedArrow(o, y, x, 10.0f, {0, 255, 0, 255}));
    append->AddInputData(appendedArrow(o, z, x, 10.0f, {0, 0, 255, 255}));
  }
  append->Update();
  return append->GetOutput();
}

} // namespace testsupport
