/*
 * Builds a vtkPolyData from a triangle mesh by handing the mesh's own vectors to VTK. Each
 * non-empty vector it adopts is moved into one process-wide registry keyed by its data pointer,
 * and a VTK array is laid over that memory with the registry's release as its free function, so
 * the vector lives until VTK frees the array. The offsets are computed here, and the connectivity
 * is copied only when 32-bit cells cannot hold the mesh.
 */
#include "MeshPolyData.h"

#include "HeapThresholds.h"

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTypeInt32Array.h>
#include <vtkTypeInt64Array.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace scenovis
{
namespace
{
// VTK frees a foreign array through a plain function of its pointer; the vectors that own such
// arrays wait here until VTK lets go of them.
class AdoptedStorage
{
public:
  template <typename T> T* adopt(std::vector<T>&& values)
  {
    // Moving a vector keeps its buffer, so the pointer taken next stays valid as long as the map
    // entry does. The shared_ptr<void> in the map still destroys a vector<T>, which lets one map
    // own vectors of different element types.
    auto owner = std::make_shared<std::vector<T>>(std::move(values));
    T* data = owner->data();
    std::lock_guard<std::mutex> lock(mutex);
    owners[data] = std::move(owner);
    return data;
  }

  static void release(void* data)
  {
    std::shared_ptr<void> owner;
    {
      AdoptedStorage& self = instance();
      std::lock_guard<std::mutex> lock(self.mutex);
      const auto found = self.owners.find(data);
      if (found == self.owners.end())
      {
        return;
      }
      owner = std::move(found->second);
      self.owners.erase(found);
    }
    // The vector goes here, outside the lock.
  }

  static AdoptedStorage& instance()
  {
    // Never destroyed: VTK may free arrays while the process exits.
    static AdoptedStorage* storage = new AdoptedStorage;
    return *storage;
  }

private:
  std::mutex mutex;
  std::unordered_map<void*, std::shared_ptr<void>> owners;
};

template <typename Array, typename T>
vtkSmartPointer<Array> arrayOver(std::vector<T>&& values, int components)
{
  auto array = vtkSmartPointer<Array>::New();
  array->SetNumberOfComponents(components);
  // An empty vector may have a null data pointer, which could not serve as a key.
  if (values.empty())
  {
    return array;
  }
  // Taken before adopt moves the values away.
  const vtkIdType count = vtkIdType(values.size());
  using Value = typename Array::ValueType;
  static_assert(sizeof(Value) == sizeof(T), "the array reinterprets the vector's values");
  T* data = AdoptedStorage::instance().adopt(std::move(values));
  array->SetArray(reinterpret_cast<Value*>(data), count, 0,
                  vtkAbstractArray::VTK_DATA_ARRAY_USER_DEFINED);
  array->SetArrayFreeFunction(&AdoptedStorage::release);
  return array;
}

template <typename Array> vtkSmartPointer<Array> triangleOffsets(vtkIdType triangles)
{
  auto offsets = vtkSmartPointer<Array>::New();
  // One more than the triangles, the last closing the final cell: two triangles give 0, 3, 6.
  offsets->SetNumberOfValues(triangles + 1);
  auto* o = offsets->GetPointer(0);
  for (vtkIdType k = 0; k <= triangles; ++k)
  {
    o[k] = typename Array::ValueType(3 * k);
  }
  return offsets;
}
} // namespace

vtkSmartPointer<vtkPolyData> meshPolyData(partfile::Mesh&& mesh)
{
  const vtkIdType vertices = vtkIdType(mesh.vertexCount());
  const vtkIdType triangles = vtkIdType(mesh.triangleCount());
  // The arrays are adopted, never freed by a copy: glibc would not learn their size otherwise.
  adaptHeapToArrays(
      std::max(mesh.xyz.size() * sizeof(float), mesh.triangles.size() * sizeof(std::uint32_t)));
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetData(arrayOver<vtkFloatArray>(std::move(mesh.xyz), 3));

  auto polys = vtkSmartPointer<vtkCellArray>::New();
  constexpr vtkIdType max32 = std::numeric_limits<vtkTypeInt32>::max();
  // The last offset is 3 * triangles and must fit as well as the ids: 715,827,882 triangles end at
  // 2,147,483,646 and fit, one more does not.
  if (vertices <= max32 && 3 * triangles <= max32)
  {
    polys->SetData(triangleOffsets<vtkTypeInt32Array>(triangles),
                   arrayOver<vtkTypeInt32Array>(std::move(mesh.triangles), 1));
  }
  else
  {
    auto connectivity = vtkSmartPointer<vtkTypeInt64Array>::New();
    connectivity->SetNumberOfValues(3 * triangles);
    for (vtkIdType k = 0; k < 3 * triangles; ++k)
    {
      connectivity->SetValue(k, vtkTypeInt64(mesh.triangles[std::size_t(k)]));
    }
    polys->SetData(triangleOffsets<vtkTypeInt64Array>(triangles), connectivity);
  }
  // On the 64-bit path the triangles were copied, so their vector is still full until here.
  mesh = partfile::Mesh();

  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetPolys(polys);
  return polyData;
}
} // namespace scenovis
