#include "ItemValues.h"

#include "DrawnText.h"
#include "VTKWidget.h"
#include "ValueColouring.h"
#include "vtkScenovisScalarBarActor.h"

#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkMapper.h>
#include <vtkPointData.h>
#include <vtkScalarsToColors.h>
#include <vtkTextProperty.h>

#include <algorithm>

namespace scenovis
{

namespace
{

// The bars share the right edge between these heights (normalized viewport).
constexpr double barsBottom = 0.08;
constexpr double barsTop = 0.92;
// The frame holds the labels left of the bar; right of it stays room for the swatches' words
// (NaN, below, above), which VTK writes on the bar's other side.
constexpr double barsLeft = 0.54;
constexpr double barsWidth = 0.36;

vtkSmartPointer<vtkScalarBarActor> makeScalarBar()
{
  auto bar = vtkSmartPointer<vtkScenovisScalarBarActor>::New();
  // A slim bar along the right edge, its numbers to its left, clear of the scene's middle.
  bar->SetOrientationToVertical();
  bar->SetTextPositionToPrecedeScalarBar();
  bar->GetPositionCoordinate()->SetCoordinateSystemToNormalizedViewport();
  bar->GetPositionCoordinate()->SetValue(barsLeft, barsBottom);
  bar->SetWidth(barsWidth);
  bar->SetHeight(barsTop - barsBottom);
  bar->SetBarRatio(0.1);
  bar->SetNumberOfLabels(5);
  bar->SetLabelFormat("%-#6.3g");
  bar->UnconstrainedFontSizeOn();
  // Enough colours that a band's edge falls within a pixel of its label on any screen.
  bar->SetMaximumNumberOfColors(2048);
  bar->DrawNanAnnotationOn();
  bar->SetNanAnnotation("NaN");
  bar->SetBelowRangeAnnotation("below");
  bar->SetAboveRangeAnnotation("above");
  for (vtkTextProperty* text :
       {bar->GetTitleTextProperty(), bar->GetLabelTextProperty(), bar->GetAnnotationTextProperty()})
  {
    text->SetColor(0.1, 0.1, 0.1);
    text->SetFontSize(14);
    text->ShadowOff();
    text->ItalicOff();
    text->BoldOff();
  }
  bar->GetTitleTextProperty()->BoldOn();
  return bar;
}

std::vector<float> valuesOf(const ItemRecord& record)
{
  auto* array = vtkFloatArray::SafeDownCast(record.data->GetPointData()->GetArray("values"));
  if (!array)
  {
    return {};
  }
  return std::vector<float>(array->GetPointer(0),
                            array->GetPointer(0) + array->GetNumberOfValues());
}

} // namespace

void setItemValues(VTKWidget* view, ItemRecord& record, const std::vector<float>& values,
                   const QString& title, const ColourMap& map)
{
  auto array = vtkSmartPointer<vtkFloatArray>::New();
  array->SetName("values");
  array->SetNumberOfValues(static_cast<vtkIdType>(values.size()));
  std::copy(values.begin(), values.end(), array->GetPointer(0));
  record.data->GetPointData()->SetScalars(array);
  record.data->Modified();
  record.hasValues = true;
  record.valueTitle = title;
  applyColourMap(view, record, map);
}

void applyColourMap(VTKWidget* view, ItemRecord& record, const ColourMap& map)
{
  applyBuiltColourMap(view, record, map, buildColourMap(map, valuesOf(record)));
}

void applyBuiltColourMap(VTKWidget* view, ItemRecord& record, const ColourMap& map,
                         const BuiltColourMap& built)
{
  vtkMapper* mapper = record.actor->GetMapper();
  mapper->SetLookupTable(built.table);
  mapper->SetScalarModeToUsePointData();
  mapper->SetColorModeToMapScalars();
  mapper->UseLookupTableScalarRangeOn();
  // Through a texture the bands keep their edges inside a triangle or segment; points need none.
  mapper->SetInterpolateScalarsBeforeMapping(record.kind != ItemKind::PointCloud);
  mapper->ScalarVisibilityOn();

  if (!record.bar)
  {
    record.bar = makeScalarBar();
    record.props.push_back(record.bar);
    if (record.shown)
    {
      view->addViewProp(record.bar);
    }
  }
  vtkScalarBarActor* bar = record.bar;
  bar->SetLookupTable(built.table);
  bar->SetTitle(drawnTextUtf8(record.valueTitle).constData());
  bar->SetDrawBelowRangeSwatch(built.rangeSwatches);
  bar->SetDrawAboveRangeSwatch(built.rangeSwatches);
  if (built.labels.empty())
  {
    bar->UseCustomLabelsOff();
  }
  else
  {
    auto labels = vtkSmartPointer<vtkDoubleArray>::New();
    for (double edge : built.labels)
    {
      labels->InsertNextValue(edge);
    }
    bar->SetCustomLabels(labels);
    bar->UseCustomLabelsOn();
  }
  record.colourMap = map;
  record.coloursByValue = true;
  layoutScalarBars(view);
  view->requestRepaint();
}

void stopValueColouring(VTKWidget* view, ItemRecord& record)
{
  record.actor->GetMapper()->ScalarVisibilityOff();
  record.coloursByValue = false;
  layoutScalarBars(view);
}

void layoutScalarBars(VTKWidget* view)
{
  std::vector<vtkScalarBarActor*> stacked;
  for (auto& entry : view->scene().all())
  {
    ItemRecord& record = entry.second;
    if (!record.bar)
    {
      continue;
    }
    const bool showsBar = record.coloursByValue && record.visible && record.shown;
    record.bar->SetVisibility(showsBar);
    if (showsBar)
    {
      stacked.push_back(record.bar);
    }
  }
  if (stacked.empty())
  {
    return;
  }
  const double share = (barsTop - barsBottom) / static_cast<double>(stacked.size());
  for (std::size_t k = 0; k < stacked.size(); ++k)
  {
    // A small gap between neighbours leaves the lower bar's title clear of the upper bar.
    const double gap = stacked.size() > 1 ? 0.03 : 0.0;
    stacked[k]->GetPositionCoordinate()->SetValue(barsLeft, barsTop - share * (k + 1.0));
    stacked[k]->SetHeight(share - gap);
  }
}

} // namespace scenovis
