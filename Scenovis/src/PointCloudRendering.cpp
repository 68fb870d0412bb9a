#include "PointCloudRendering.h"

#include "DrawnText.h"
#include "PolyDataPrimitives.h"
#include "SceneColours.h"
#include "VTKWidget.h"
#include "ValueColouring.h"

#include <QDebug>
#include <vtkActor.h>
#include <vtkFloatArray.h>
#include <vtkLookupTable.h>
#include <vtkPointData.h>
#include <vtkPointGaussianMapper.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkScalarBarActor.h>
#include <vtkShaderProperty.h>
#include <vtkTextProperty.h>

#include <exception>

namespace scenovis
{

vtkSmartPointer<vtkPolyData> buildPointCloud(const std::vector<QVector3D>& points,
                                             const std::vector<float>& values)
{
  const auto n = static_cast<vtkIdType>(points.size());
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(buildFloatPoints(points));

  if (!values.empty())
  {
    auto scalars = vtkSmartPointer<vtkFloatArray>::New();
    scalars->SetName("values");
    scalars->SetNumberOfValues(n);
    std::copy(values.begin(), values.end(), scalars->GetPointer(0));
    cloud->GetPointData()->SetScalars(scalars);
  }
  return cloud;
}

vtkSmartPointer<vtkActor> makePointCloudActor(const vtkSmartPointer<vtkPolyData>& cloud,
                                              const ValueRange* range)
{
  // The point mapper draws every point of the data set without cells, so a cloud costs its
  // coordinates and values only; a scale factor of 0 makes it draw plain GL points.
  auto mapper = vtkSmartPointer<vtkPointGaussianMapper>::New();
  mapper->SetInputData(cloud);
  mapper->SetScaleFactor(0.0);
  mapper->EmissiveOff();
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);
  vtkProperty* property = actor->GetProperty();
  property->SetPointSize(pointCloudPointSize);
  // This mapper ignores RenderPointsAsSpheres; the fragment shader rounds the points instead
  // and shades them as small spheres lit from the viewer, full colour at the centre.
  actor->GetShaderProperty()->AddFragmentShaderReplacement(
      "//VTK::Light::Impl", true,
      "//VTK::Light::Impl\n"
      "  {\n"
      "    vec2 fromCentre = 2.0 * gl_PointCoord - vec2(1.0);\n"
      "    float r2 = dot(fromCentre, fromCentre);\n"
      "    if (r2 > 1.0) { discard; }\n"
      "    gl_FragData[0].rgb *= 0.6 + 0.4 * sqrt(1.0 - r2);\n"
      "  }\n",
      false);

  if (range)
  {
    mapper->SetLookupTable(buildValueLookupTable(*range));
    mapper->SetScalarModeToUsePointData();
    mapper->SetColorModeToMapScalars();
    mapper->UseLookupTableScalarRangeOn();
    mapper->ScalarVisibilityOn();
  }
  else
  {
    mapper->ScalarVisibilityOff();
    property->SetColor(plainCloudColour[0], plainCloudColour[1], plainCloudColour[2]);
  }
  return actor;
}

vtkScalarBarActor* findScalarBar(VTKWidget* view)
{
  for (const auto& prop : view->getProps())
  {
    if (auto* bar = vtkScalarBarActor::SafeDownCast(prop))
    {
      return bar;
    }
  }
  return nullptr;
}

void showInScalarBar(VTKWidget* view, vtkActor* actor, const QString& title)
{
  vtkScalarBarActor* bar = findScalarBar(view);
  const bool added = !bar;
  vtkSmartPointer<vtkScalarBarActor> made;
  if (added)
  {
    made = vtkSmartPointer<vtkScalarBarActor>::New();
    bar = made;
    // A slim bar along the right edge, its numbers to its left, clear of the scene's middle.
    bar->SetOrientationToVertical();
    bar->SetTextPositionToPrecedeScalarBar();
    bar->GetPositionCoordinate()->SetCoordinateSystemToNormalizedViewport();
    // The title is centred over the whole frame: a frame reaching well to the left of the
    // bar keeps a long title inside the view.
    bar->GetPositionCoordinate()->SetValue(0.58, 0.08);
    bar->SetWidth(0.4);
    bar->SetHeight(0.8);
    bar->SetBarRatio(0.1);
    bar->SetNumberOfLabels(5);
    bar->SetLabelFormat("%-#6.3g");
    bar->UnconstrainedFontSizeOn();
    for (vtkTextProperty* text : {bar->GetTitleTextProperty(), bar->GetLabelTextProperty()})
    {
      text->SetColor(0.1, 0.1, 0.1);
      text->SetFontSize(14);
      text->ShadowOff();
      text->ItalicOff();
      text->BoldOff();
    }
    bar->GetTitleTextProperty()->BoldOn();
  }
  bar->SetLookupTable(actor->GetMapper()->GetLookupTable());
  bar->SetTitle(drawnTextUtf8(title).constData());
  if (added)
  {
    view->addViewProp(made);
  }
  else
  {
    view->requestRepaint();
  }
}

namespace
{

void drawPointCloudUnguarded(VTKWidget* view, const std::vector<QVector3D>& points,
                             const std::vector<float>& values, const QString& valueTitle,
                             const ValueRange* givenRange)
{
  if (points.empty())
  {
    return;
  }
  if (!values.empty() && values.size() != points.size())
  {
    qWarning("Scenovis::renderPointCloud: %zu values for %zu points; nothing drawn", values.size(),
             points.size());
    return;
  }
  vtkSmartPointer<vtkPolyData> cloud = buildPointCloud(points, values);
  if (values.empty())
  {
    view->addViewProp(makePointCloudActor(cloud, nullptr));
    return;
  }
  const ValueRange range = givenRange ? *givenRange : robustValueRange(values);
  vtkSmartPointer<vtkActor> actor = makePointCloudActor(cloud, &range);
  view->addViewProp(actor);
  showInScalarBar(view, actor, valueTitle);
}

} // namespace

void drawPointCloud(VTKWidget* view, const std::vector<QVector3D>& points,
                    const std::vector<float>& values, const QString& valueTitle,
                    const ValueRange* givenRange)
{
  // No exception leaves the viewer: a cloud too large for the memory left is not drawn.
  try
  {
    drawPointCloudUnguarded(view, points, values, valueTitle, givenRange);
  }
  catch (const std::exception& e)
  {
    qWarning("Scenovis::renderPointCloud: %s; %zu points not drawn", e.what(), points.size());
  }
}

} // namespace scenovis
