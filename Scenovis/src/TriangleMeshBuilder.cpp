#include "TriangleMeshBuilder.h"

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkPoints.h>
#include <vtkTypeInt64Array.h>

#include <algorithm>
#include <cstdint>

namespace
{

vtkSmartPointer<vtkPoints> buildPoints(const std::vector<float>& xyz, bool scaleBy1000)
{
  const vtkIdType count = vtkIdType(xyz.size() / 3);
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetNumberOfPoints(count);
  float* out = vtkFloatArray::SafeDownCast(points->GetData())->GetPointer(0);
  if (scaleBy1000)
  {
    // The Part's InsertNextPoint of double(v) * 1000.0, stored back as float.
    std::transform(xyz.data(), xyz.data() + 3 * count, out,
                   [](float v) { return float(double(v) * 1000.0); });
  }
  else
  {
    std::copy(xyz.data(), xyz.data() + 3 * count, out);
  }
  return points;
}

// Keeps the triangles whose three indices lie in [0, vertexCount), in order.
vtkSmartPointer<vtkCellArray> buildTriangles(const std::vector<int>& faces, vtkIdType vertexCount,
                                             vtkIdType& dropped)
{
  const vtkIdType count = vtkIdType(faces.size() / 3);
  auto connectivity = vtkSmartPointer<vtkTypeInt64Array>::New();
  connectivity->SetNumberOfValues(3 * count);
  vtkTypeInt64* out = connectivity->GetPointer(0);
  const int* in = faces.data();
  const std::uint64_t limit = std::uint64_t(vertexCount);
  vtkIdType kept = 0;
  for (vtkIdType t = 0; t < count; ++t, in += 3)
  {
    const vtkTypeInt64 a = in[0], b = in[1], c = in[2];
    // A negative index wraps to a huge unsigned value, so one comparison per index suffices.
    const bool valid = std::uint64_t(a) < limit && std::uint64_t(b) < limit &&
                       std::uint64_t(c) < limit;
    out[3 * kept] = a;
    out[3 * kept + 1] = b;
    out[3 * kept + 2] = c;
    kept += valid ? 1 : 0;
  }
  dropped = count - kept;
  if (dropped > 0)
  {
    connectivity->SetNumberOfValues(3 * kept);
  }
  auto offsets = vtkSmartPointer<vtkTypeInt64Array>::New();
  offsets->SetNumberOfValues(kept + 1);
  vtkTypeInt64* o = offsets->GetPointer(0);
  for (vtkIdType k = 0; k <= kept; ++k)
  {
    o[k] = 3 * k;
  }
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
  return mesh;
}
