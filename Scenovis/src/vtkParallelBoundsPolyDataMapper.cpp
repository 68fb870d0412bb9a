/*
 * Computes a mapper's bounds from the points its cells use, and caches them. ComputeBounds decides
 * whether the cache still holds, tries computeCellsBounds and falls back to VTK when that returns
 * false. The parallel path first marks used points in one shared array, then lets each thread
 * gather an extent of its own, and merges these at the end. The marking must be complete before
 * the second pass reads the marks.
 */
#include "vtkParallelBoundsPolyDataMapper.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkMath.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPThreadLocal.h>
#include <vtkSMPTools.h>
#include <vtkType.h>
#include <vtkTypeInt32Array.h>
#include <vtkTypeInt64Array.h>

#include <algorithm>
#include <atomic>
#include <memory>

vtkStandardNewMacro(vtkParallelBoundsPolyDataMapper);

namespace
{

/// A running extent with VTK's start values and comparisons, so that NaN never enters it and an
/// axis without a finite value keeps VTK's markers.
struct Extent
{
  double lo[3] = {VTK_DOUBLE_MAX, VTK_DOUBLE_MAX, VTK_DOUBLE_MAX};
  double hi[3] = {-VTK_DOUBLE_MAX, -VTK_DOUBLE_MAX, -VTK_DOUBLE_MAX};

  void add(const double p[3])
  {
    for (int k = 0; k < 3; ++k)
    {
      if (p[k] < lo[k])
      {
        lo[k] = p[k];
      }
      // Not an else branch: the first value on an axis has to set both sides.
      if (p[k] > hi[k])
      {
        hi[k] = p[k];
      }
    }
  }
  /// Per axis and side: a side still at its start value must not enter the other side.
  void add(const Extent& other)
  {
    for (int k = 0; k < 3; ++k)
    {
      // A thread that met no marked point still holds lo = VTK_DOUBLE_MAX and hi =
      // -VTK_DOUBLE_MAX; both comparisons then fail and the sum is unchanged.
      if (other.lo[k] < lo[k])
      {
        lo[k] = other.lo[k];
      }
      if (other.hi[k] > hi[k])
      {
        hi[k] = other.hi[k];
      }
    }
  }
};

/// Marks the points that ids[begin, end) name. Relaxed stores: the marks are read only after the
/// pass has ended.
template <typename Id> struct MarkUsedPoints
{
  const Id* ids;
  vtkIdType pointCount;
  std::atomic<unsigned char>* used;

  void operator()(vtkIdType begin, vtkIdType end) const
  {
    for (vtkIdType i = begin; i < end; ++i)
    {
      const auto id = static_cast<vtkIdType>(ids[i]);
      if (id >= 0 && id < pointCount)
      {
        // Neighbouring triangles share points, so several threads may store to one mark at once.
        // The atomic keeps that from being a data race, and as they all write 1 the order does not
        // matter.
        used[id].store(1, std::memory_order_relaxed);
      }
    }
  }
};

/// Adds the marked points of [begin, end) to the thread's extent.
template <typename Coordinate> struct ExtentOfUsedPoints
{
  const Coordinate* xyz;
  const std::atomic<unsigned char>* used;
  vtkSMPThreadLocal<Extent>& extents;

  void operator()(vtkIdType begin, vtkIdType end) const
  {
    // Local() creates the thread's extent at its first use, with the start values, and returns the
    // same one for later ranges on that thread.
    Extent& extent = extents.Local();
    for (vtkIdType i = begin; i < end; ++i)
    {
      if (used[i].load(std::memory_order_relaxed) != 0)
      {
        const Coordinate* p = xyz + 3 * i;
        const double point[3] = {double(p[0]), double(p[1]), double(p[2])};
        extent.add(point);
      }
    }
  }
};

/// Marks the points that the cells use; false when the offsets span more ids than there are.
bool markUsedPoints(vtkCellArray* cells, vtkIdType pointCount, std::atomic<unsigned char>* used)
{
  const vtkIdType cellCount = cells->GetNumberOfCells();
  if (cellCount == 0)
  {
    return true;
  }
  // Only the ids that the offsets span belong to cells.
  const auto count = static_cast<vtkIdType>(cells->GetOffsetsArray()->GetComponent(cellCount, 0));
  // The last offset is the number of ids in use: two triangles have offsets 0, 3, 6, so count is
  // 6. A larger count than the connectivity array holds would make the pass read beyond its end.
  if (count < 0 || count > cells->GetConnectivityArray()->GetNumberOfValues())
  {
    return false;
  }
  if (cells->IsStorage64Bit())
  {
    vtkSMPTools::For(0, count,
                     MarkUsedPoints<vtkTypeInt64>{cells->GetConnectivityArray64()->GetPointer(0),
                                                  pointCount, used});
  }
  else
  {
    vtkSMPTools::For(0, count,
                     MarkUsedPoints<vtkTypeInt32>{cells->GetConnectivityArray32()->GetPointer(0),
                                                  pointCount, used});
  }
  return true;
}

template <typename Coordinate>
bool extentOfCells(const Coordinate* xyz, vtkPolyData* input, Extent& extent)
{
  const vtkIdType pointCount = input->GetNumberOfPoints();
  // The trailing parentheses zero the marks; without them unused points could count as used.
  std::unique_ptr<std::atomic<unsigned char>[]> used(new std::atomic<unsigned char>[pointCount]());
  for (vtkCellArray* cells :
       {input->GetVerts(), input->GetLines(), input->GetPolys(), input->GetStrips()})
  {
    // The four kinds of cells mark the same array, so a point used by both a line and a polygon is
    // visited once in the second pass.
    if (!markUsedPoints(cells, pointCount, used.get()))
    {
      return false;
    }
  }
  vtkSMPThreadLocal<Extent> extents;
  vtkSMPTools::For(0, pointCount, ExtentOfUsedPoints<Coordinate>{xyz, used.get(), extents});
  for (const Extent& local : extents)
  {
    extent.add(local);
  }
  return true;
}

} // namespace

bool vtkParallelBoundsPolyDataMapper::computeCellsBounds(vtkPolyData* input, double bounds[6])
{
  vtkPoints* points = input->GetPoints();
  // The second pass steps through the coordinates as xyz + 3 * i, which holds only for three
  // components.
  if (!points || points->GetNumberOfPoints() <= 0 ||
      points->GetData()->GetNumberOfComponents() != 3)
  {
    return false;
  }
  vtkIdType ids = 0;
  for (vtkCellArray* cells :
       {input->GetVerts(), input->GetLines(), input->GetPolys(), input->GetStrips()})
  {
    ids += cells->GetNumberOfConnectivityIds();
  }
  // With triangles alone, 21,845 of them give 65,535 ids and stay with VTK; one more gives 65,538
  // and takes the parallel path.
  if (ids < ParallelThreshold)
  {
    return false;
  }
  Extent extent;
  vtkDataArray* data = points->GetData();
  bool computed = false;
  if (auto* floats = vtkFloatArray::FastDownCast(data))
  {
    computed = extentOfCells(floats->GetPointer(0), input, extent);
  }
  else if (auto* doubles = vtkDoubleArray::FastDownCast(data))
  {
    computed = extentOfCells(doubles->GetPointer(0), input, extent);
  }
  if (!computed)
  {
    return false;
  }
  for (int k = 0; k < 3; ++k)
  {
    bounds[2 * k] = extent.lo[k];
    bounds[2 * k + 1] = extent.hi[k];
  }
  return true;
}

void vtkParallelBoundsPolyDataMapper::ComputeBounds()
{
  vtkPolyData* input = this->GetInput();
  if (!input)
  {
    // Forgetting the input makes the next one count as new, even if it is the same object.
    this->BoundsInput = nullptr;
    vtkMath::UninitializeBounds(this->Bounds);
    return;
  }
  // The mesh time covers points and cells but not data arrays, so new scalars alone keep the
  // cached bounds. BoundsInput is a weak pointer and turns null when its poly data dies, so a new
  // one at the same address is not mistaken for it.
  if (input != this->BoundsInput || input->GetMeshMTime() > this->BoundsTime.GetMTime())
  {
    if (input->GetNumberOfCells() <= 0 || !computeCellsBounds(input, this->CellsBounds))
    {
      input->GetCellsBounds(this->CellsBounds);
    }
    this->BoundsInput = input;
    this->BoundsTime.Modified();
  }
  std::copy(this->CellsBounds, this->CellsBounds + 6, this->Bounds);
}

void vtkParallelBoundsPolyDataMapper::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "CellsBounds: (" << this->CellsBounds[0] << ", " << this->CellsBounds[1] << ", "
     << this->CellsBounds[2] << ", " << this->CellsBounds[3] << ", " << this->CellsBounds[4] << ", "
     << this->CellsBounds[5] << ")\n";
}
