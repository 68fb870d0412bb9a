#include "TriangleMeshBuilder.h"

#include "BulkArray.h"
#include "HeapThresholds.h"

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkPoints.h>
#include <vtkSMPThreadLocal.h>
#include <vtkSMPTools.h>
#include <vtkTypeInt64Array.h>

#include <algorithm>
#include <cstdint>

namespace scenovis
{

namespace
{

// The build is bound by memory bandwidth and first-touch page faults, not by arithmetic, so it
// runs on VTK's SMP pool (the same pool VTK's own range and bounds computations use).

vtkSmartPointer<vtkPoints> buildPoints(const std::vector<float>& xyz, bool scaleBy1000)
{
  const vtkIdType count = vtkIdType(xyz.size() / 3);
  auto points = vtkSmartPointer<vtkPoints>::New();
  float* out = allocateBulk(vtkFloatArray::SafeDownCast(points->GetData()), 3 * count);
  const float* in = xyz.data();
  vtkSMPTools::For(0, 3 * count,
                   [=](vtkIdType begin, vtkIdType end)
                   {
                     if (scaleBy1000)
                     {
                       // As InsertNextPoint of double(v) * 1000.0 would store it: back as float.
                       std::transform(in + begin, in + end, out + begin,
                                      [](float v) { return float(double(v) * 1000.0); });
                     }
                     else
                     {
                       std::copy(in + begin, in + end, out + begin);
                     }
                   });
  return points;
}

inline bool isTriangleOf(const int* ids, std::uint64_t vertexCount)
{
  // A negative index wraps to a huge unsigned value, so one comparison per index suffices.
  return std::uint64_t(vtkTypeInt64(ids[0])) < vertexCount &&
         std::uint64_t(vtkTypeInt64(ids[1])) < vertexCount &&
         std::uint64_t(vtkTypeInt64(ids[2])) < vertexCount;
}

// Keeps the triangles whose three indices lie in [0, vertexCount), in order.
vtkSmartPointer<vtkCellArray> buildTriangles(const std::vector<int>& faces, vtkIdType vertexCount,
                                             vtkIdType& dropped)
{
  const vtkIdType count = vtkIdType(faces.size() / 3);
  auto connectivity = vtkSmartPointer<vtkTypeInt64Array>::New();
  vtkTypeInt64* out = allocateBulk<vtkTypeInt64>(connectivity, 3 * count);
  const int* in = faces.data();
  const std::uint64_t limit = std::uint64_t(vertexCount);

  vtkSMPThreadLocal<vtkIdType> invalid(0);
  vtkSMPTools::For(0, count,
                   [&](vtkIdType begin, vtkIdType end)
                   {
                     vtkIdType& bad = invalid.Local();
                     for (vtkIdType t = begin; t < end; ++t)
                     {
                       out[3 * t] = in[3 * t];
                       out[3 * t + 1] = in[3 * t + 1];
                       out[3 * t + 2] = in[3 * t + 2];
                       bad += isTriangleOf(in + 3 * t, limit) ? 0 : 1;
                     }
                   });
  dropped = 0;
  for (vtkIdType bad : invalid)
  {
    dropped += bad;
  }
  vtkIdType kept = count;
  if (dropped > 0)
  {
    kept = 0;
    for (vtkIdType t = 0; t < count; ++t)
    {
      if (isTriangleOf(in + 3 * t, limit))
      {
        std::copy(out + 3 * t, out + 3 * t + 3, out + 3 * kept);
        ++kept;
      }
    }
    connectivity->SetNumberOfValues(3 * kept);
  }

  auto offsets = vtkSmartPointer<vtkTypeInt64Array>::New();
  vtkTypeInt64* o = allocateBulk<vtkTypeInt64>(offsets, kept + 1);
  vtkSMPTools::For(0, kept + 1,
                   [=](vtkIdType begin, vtkIdType end)
                   {
                     for (vtkIdType k = begin; k < end; ++k)
                     {
                       o[k] = 3 * k;
                     }
                   });
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  cells->SetData(offsets, connectivity);
  return cells;
}

} // namespace

TriangleMesh buildTriangleMesh(const std::vector<float>& xyz, const std::vector<int>& faces,
                               bool scaleBy1000)
{
  TriangleMesh mesh;
  auto points = buildPoints(xyz, scaleBy1000);
  auto polys = buildTriangles(faces, points->GetNumberOfPoints(), mesh.droppedTriangles);
  mesh.polyData = vtkSmartPointer<vtkPolyData>::New();
  mesh.polyData->SetPoints(points);
  mesh.polyData->SetPolys(polys);
  // The bulk arrays live in mappings of their own, which glibc never sees freed.
  adaptHeapToArrays(std::size_t(polys->GetConnectivityArray()->GetNumberOfValues()) *
                    sizeof(vtkTypeInt64));
  return mesh;
}

} // namespace scenovis
