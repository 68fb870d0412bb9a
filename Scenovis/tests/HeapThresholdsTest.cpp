// Meshes handed to VTK without a copy leave glibc's heap adapted to their arrays' size, as a
// reader that frees a temporary copy does; otherwise every frame of a large mesh grows and trims
// the heap. Each case runs in a process of its own (one ctest entry per case), because glibc's
// thresholds are process-wide and only grow.
#include "MeshPolyData.h"
#include "TriangleMeshBuilder.h"

#include <gtest/gtest.h>
#include <vtkPolyData.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace
{

// Under AddressSanitizer malloc is the sanitizer's, which glibc's thresholds do not govern.
#if defined(__SANITIZE_ADDRESS__)
#define HEAP_IS_GLIBCS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_IS_GLIBCS 0
#endif
#endif
#if !defined(HEAP_IS_GLIBCS) && defined(__GLIBC__)
#define HEAP_IS_GLIBCS 1
#endif
#if !defined(HEAP_IS_GLIBCS)
#define HEAP_IS_GLIBCS 0
#endif
constexpr bool glibcHeap = HEAP_IS_GLIBCS;

constexpr std::size_t triangles = 1000000;
constexpr std::size_t vertices = 500000;

std::size_t mappedBytes()
{
#if defined(__GLIBC__)
  return mallinfo2().hblkhd;
#else
  return 0;
#endif
}

/// A block of `bytes`, and whether it came from the heap rather than a mapping of its own. The
/// caller frees it only after its last look: freeing a mapped block adapts the heap itself.
struct Probe
{
  explicit Probe(std::size_t bytes)
  {
    const std::size_t before = mappedBytes();
    block = std::malloc(bytes);
    fromHeap = block && mappedBytes() < before + bytes;
  }
  ~Probe() { std::free(block); }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  void* block = nullptr;
  bool fromHeap = false;
};

std::vector<float> gridXyz()
{
  std::vector<float> xyz(3 * vertices);
  for (std::size_t v = 0; v < vertices; ++v)
  {
    xyz[3 * v] = float(v % 1000);
    xyz[3 * v + 1] = float(v / 1000);
  }
  return xyz;
}

template <typename Index> std::vector<Index> triangleIds()
{
  std::vector<Index> ids(3 * triangles);
  for (std::size_t k = 0; k < ids.size(); ++k)
  {
    ids[k] = Index((k * 7919) % vertices);
  }
  return ids;
}

} // namespace

TEST(HeapThresholds, AnAdoptedFileMeshLeavesBlocksOfItsArraysSizeOnTheHeap)
{
  if (!glibcHeap)
  {
    GTEST_SKIP() << "glibc's own malloc only";
  }
  partfile::Mesh mesh;
  mesh.xyz = gridXyz();
  mesh.triangles = triangleIds<std::uint32_t>();
  const std::size_t probe = 8u << 20; // below the 12 MB of the triangles
  const Probe before(probe);
  ASSERT_FALSE(before.fromHeap) << "the process adapted its heap before the mesh came";
  vtkSmartPointer<vtkPolyData> polyData = scenovis::meshPolyData(std::move(mesh));
  ASSERT_EQ(polyData->GetNumberOfCells(), vtkIdType(triangles));
  const Probe after(probe);
  EXPECT_TRUE(after.fromHeap);
  // Beyond what glibc adapts to (32 MiB), blocks are mapped as before.
  const Probe beyond(std::size_t(96) << 20);
  EXPECT_FALSE(beyond.fromHeap);
}

TEST(HeapThresholds, AMeshBuiltInBulkMappingsLeavesBlocksOfItsArraysSizeOnTheHeap)
{
  if (!glibcHeap)
  {
    GTEST_SKIP() << "glibc's own malloc only";
  }
  const std::vector<float> xyz = gridXyz();
  const std::vector<int> faces = triangleIds<int>();
  const std::size_t probe = 16u << 20; // below the 24 MB of the 64-bit connectivity
  const Probe before(probe);
  ASSERT_FALSE(before.fromHeap) << "the process adapted its heap before the mesh came";
  scenovis::TriangleMesh mesh = scenovis::buildTriangleMesh(xyz, faces, false);
  ASSERT_EQ(mesh.polyData->GetNumberOfCells(), vtkIdType(triangles));
  const Probe after(probe);
  EXPECT_TRUE(after.fromHeap);
}
