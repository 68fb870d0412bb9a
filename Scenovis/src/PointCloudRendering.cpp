/*
 * Turns a list of points into a coloured cloud in the view and registers it as a scene item. A
 * draw call checks the input, builds the poly data and a plain actor, adds the actor to the view
 * and moves the record into the scene. Values are coloured last, because the colour map functions
 * work on the record the scene holds. An outer function turns exceptions into a warning and the id
 * 0.
 */
#include "PointCloudRendering.h"

#include "DrawnText.h"
#include "ItemValues.h"
#include "PolyDataPrimitives.h"
#include "SceneColours.h"
#include "SceneItems.h"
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
    // Sized by the point count while the copy below runs over the values, so there must not be
    // more values than points; drawPointCloudUnguarded rejects unequal counts before it calls
    // this.
    scalars->SetNumberOfValues(n);
    std::copy(values.begin(), values.end(), scalars->GetPointer(0));
    cloud->GetPointData()->SetScalars(scalars);
  }
  return cloud;
}

// Without a range the actor ignores any scalars and takes the plain colour. In the shader
// gl_PointCoord is mapped from 0..1 to -1..1: at the centre r2 is 0 and the colour keeps factor
// 1.0, at the rim r2 is 1 and the factor falls to 0.6, and the corners beyond are discarded.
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
    // The table's own range maps the values; otherwise the mapper's separate scalar range would
    // apply, which is not set here.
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
  const auto& props = view->getProps();
  // Searched from the back, so the bar added last is found first; the cast gives null for props of
  // other types.
  for (auto it = props.rbegin(); it != props.rend(); ++it)
  {
    if (auto* bar = vtkScalarBarActor::SafeDownCast(*it))
    {
      return bar;
    }
  }
  return nullptr;
}

namespace
{

int drawPointCloudUnguarded(VTKWidget* view, const std::vector<QVector3D>& points,
                            const std::vector<float>& values, const QString& valueTitle,
                            const ValueRange* givenRange)
{
  if (points.empty())
  {
    return 0;
  }
  // An empty value list is valid and means a plain cloud; otherwise 3 points with 2 values, for
  // example, are refused before anything is added to the view.
  if (!values.empty() && values.size() != points.size())
  {
    qWarning("Scenovis::renderPointCloud: %zu values for %zu points; nothing drawn", values.size(),
             points.size());
    return 0;
  }
  vtkSmartPointer<vtkPolyData> cloud = buildPointCloud(points, values);
  ItemRecord record;
  record.kind = ItemKind::PointCloud;
  record.name = values.empty() ? QStringLiteral("point cloud")
                               : QStringLiteral("point cloud: %1").arg(valueTitle);
  record.data = cloud;
  // Built plain even when there are values: their colouring is applied further down, once the
  // scene holds the record.
  record.actor = makePointCloudActor(cloud, nullptr);
  record.props = {record.actor};
  view->addViewProp(record.actor);
  // The local record is moved from here, so the steps below use the scene's own entry, which also
  // carries the id to return.
  ItemRecord& added = view->scene().add(std::move(record));
  if (values.empty())
  {
    return added.id;
  }
  added.hasValues = true;
  added.valueTitle = valueTitle;
  if (givenRange)
  {
    // The host's range with the end colours beyond it, as this call has always drawn it.
    BuiltColourMap built;
    // The table and the ColourMap passed below both come from givenRange, so the drawn colours and
    // the map handed over for the item describe the same low and high ends.
    built.table = buildValueLookupTable(*givenRange);
    const auto kind =
        givenRange->diverging ? ColourMap::Kind::Diverging : ColourMap::Kind::Sequential;
    applyBuiltColourMap(view, added, ColourMap::range(kind, givenRange->low, givenRange->high),
                        built);
  }
  else
  {
    applyColourMap(view, added, ColourMap());
  }
  return added.id;
}

} // namespace

int drawPointCloud(VTKWidget* view, const std::vector<QVector3D>& points,
                   const std::vector<float>& values, const QString& valueTitle,
                   const ValueRange* givenRange)
{
  // No exception leaves the viewer: a cloud too large for the memory left is not drawn.
  try
  {
    return drawPointCloudUnguarded(view, points, values, valueTitle, givenRange);
  }
  catch (const std::exception& e)
  {
    qWarning("Scenovis::renderPointCloud: %s; %zu points not drawn", e.what(), points.size());
    return 0;
  }
}

} // namespace scenovis
