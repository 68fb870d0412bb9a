#include "SceneReduction.h"

#include "SceneItems.h"
#include "VTKWidget.h"
#include "vtkScenovisTriadMapper.h"

#include <vtkActor.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPointGaussianMapper.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkQuadricClustering.h>

#include <algorithm>

namespace scenovis
{

namespace
{

/// Cells across the longest side of a mesh's box for its proxy: a few hundred thousand
/// triangles at most for a closed part, fast enough to draw under a software renderer.
constexpr int proxyDivisions = 160;

bool onScreen(const ItemRecord& record)
{
  return record.shown && record.visible && record.actor && record.data;
}

vtkIdType ceilDiv(vtkIdType a, vtkIdType b)
{
  return b <= 0 ? 1 : std::max<vtkIdType>(1, (a + b - 1) / b);
}

/// Every `stride`-th point of the cloud, the first included, with its point arrays.
vtkSmartPointer<vtkPolyData> stridedCloud(vtkDataSet* cloud, vtkIdType stride)
{
  const vtkIdType n = cloud->GetNumberOfPoints();
  const vtkIdType kept = ceilDiv(n, stride);
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToFloat();
  points->SetNumberOfPoints(kept);
  auto out = vtkSmartPointer<vtkPolyData>::New();
  vtkPointData* from = cloud->GetPointData();
  vtkPointData* to = out->GetPointData();
  to->CopyAllocate(from, kept);
  for (vtkIdType i = 0, k = 0; i < n; i += stride, ++k)
  {
    points->SetPoint(k, cloud->GetPoint(i));
    to->CopyData(from, i, k);
  }
  out->SetPoints(points);
  return out;
}

/// The mesh clustered into a grid: its triangles merged cell by cell, no point arrays.
vtkSmartPointer<vtkPolyData> clusteredMesh(vtkPolyData* mesh)
{
  auto cluster = vtkSmartPointer<vtkQuadricClustering>::New();
  cluster->SetInputData(mesh);
  cluster->AutoAdjustNumberOfDivisionsOn();
  cluster->SetNumberOfDivisions(proxyDivisions, proxyDivisions, proxyDivisions);
  cluster->CopyCellDataOff();
  cluster->Update();
  vtkSmartPointer<vtkPolyData> out = cluster->GetOutput();
  return out;
}

/// The settings of the full drawing's mapper that the proxy must share to look the same: the
/// colouring by value and the section plane.
void followMapper(vtkMapper* proxy, vtkMapper* full)
{
  proxy->SetScalarVisibility(full->GetScalarVisibility());
  proxy->SetLookupTable(full->GetLookupTable());
  proxy->SetScalarMode(full->GetScalarMode());
  proxy->SetColorMode(full->GetColorMode());
  proxy->SetUseLookupTableScalarRange(full->GetUseLookupTableScalarRange());
  proxy->SetScalarRange(full->GetScalarRange());
  proxy->SetInterpolateScalarsBeforeMapping(full->GetInterpolateScalarsBeforeMapping());
  proxy->SetClippingPlanes(full->GetClippingPlanes());
  auto* fullPoints = vtkPointGaussianMapper::SafeDownCast(full);
  auto* proxyPoints = vtkPointGaussianMapper::SafeDownCast(proxy);
  if (fullPoints && proxyPoints)
  {
    proxyPoints->SetScaleFactor(fullPoints->GetScaleFactor());
    proxyPoints->SetEmissive(fullPoints->GetEmissive());
  }
}

/// Puts the item's proxy in place, built from its data at the first call and again when the data
/// or the stride changed.
void showProxy(ItemRecord& record, vtkIdType stride)
{
  if (!record.reduced)
  {
    record.reduced = std::make_shared<ReducedDrawing>();
  }
  ReducedDrawing& reduced = *record.reduced;
  vtkMapper* current = record.actor->GetMapper();
  if (current != reduced.proxy)
  {
    reduced.full = current;
  }
  if (!reduced.full)
  {
    return;
  }
  const vtkMTimeType dataTime = record.data->GetMTime();
  if (!reduced.proxy || reduced.dataTime != dataTime || reduced.stride != stride)
  {
    vtkSmartPointer<vtkPolyData> input;
    if (record.kind == ItemKind::PointCloud)
    {
      input = stridedCloud(record.data, stride);
    }
    else if (auto* mesh = vtkPolyData::SafeDownCast(record.data))
    {
      input = clusteredMesh(mesh);
    }
    if (!input)
    {
      return;
    }
    reduced.proxy = vtk::TakeSmartPointer(reduced.full->NewInstance());
    reduced.proxy->SetInputDataObject(input);
    reduced.dataTime = dataTime;
    reduced.stride = stride;
  }
  followMapper(reduced.proxy, reduced.full);
  record.actor->SetMapper(reduced.proxy);
}

void showFull(ItemRecord& record)
{
  if (record.reduced && record.reduced->full && record.actor &&
      record.actor->GetMapper() == record.reduced->proxy)
  {
    record.actor->SetMapper(record.reduced->full);
  }
}

void setTriadStride(const ItemRecord& record, vtkIdType stride)
{
  for (const auto& prop : record.props)
  {
    auto* actor = vtkActor::SafeDownCast(prop);
    if (auto* triads = vtkScenovisTriadMapper::SafeDownCast(actor ? actor->GetMapper() : nullptr))
    {
      triads->SetPoseStride(stride);
    }
  }
}

vtkIdType triadCount(const ItemRecord& record)
{
  vtkIdType n = 0;
  for (const auto& prop : record.props)
  {
    auto* actor = vtkActor::SafeDownCast(prop);
    if (auto* triads = vtkScenovisTriadMapper::SafeDownCast(actor ? actor->GetMapper() : nullptr))
    {
      n += triads->GetNumberOfPoses();
    }
  }
  return n;
}

} // namespace

void applySceneReduction(VTKWidget* view, bool interactive, const ReductionBudget& budget)
{
  auto& records = view->scene().all();
  const bool reduce = interactive && view->scene().reduceWhileInteracting;
  if (!reduce)
  {
    for (auto& entry : records)
    {
      showFull(entry.second);
      setTriadStride(entry.second, 1);
    }
    return;
  }

  // One stride for all clouds and one for all triads keeps their densities alike.
  vtkIdType cloudPoints = 0, triads = 0;
  for (const auto& entry : records)
  {
    const ItemRecord& record = entry.second;
    if (!onScreen(record))
    {
      continue;
    }
    triads += triadCount(record);
    if (record.kind == ItemKind::PointCloud)
    {
      cloudPoints += record.data->GetNumberOfPoints();
    }
  }
  const vtkIdType cloudStride = ceilDiv(cloudPoints, budget.cloudPoints);
  const vtkIdType triadStride = ceilDiv(triads, budget.triads);
  for (auto& entry : records)
  {
    ItemRecord& record = entry.second;
    if (!onScreen(record))
    {
      continue;
    }
    setTriadStride(record, triadStride);
    const bool bigCloud = record.kind == ItemKind::PointCloud && cloudStride > 1;
    const bool bigMesh =
        record.kind == ItemKind::Mesh && record.data->GetNumberOfCells() > budget.meshTriangles;
    if (bigCloud || bigMesh)
    {
      showProxy(record, bigCloud ? cloudStride : 1);
    }
  }
}

} // namespace scenovis
