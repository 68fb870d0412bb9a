#pragma once
// Releasing many mappers at once. Every vertex buffer that dies removes itself from its render
// window's buffer cache by walking the whole cache (VTK 9.1's
// vtkOpenGLVertexBufferObjectCache::RemoveVBO), so releasing the N parts of a mesh cost N walks
// over N entries: replacing 8000 parts took four times as long as replacing 4000.

#include <vtkSmartPointer.h>
#include <vtkWeakPointer.h>

#include <utility>
#include <vector>

class vtkDataArray;
class vtkOpenGLVertexBufferObject;
class vtkOpenGLVertexBufferObjectCache;
class vtkWindow;

namespace scenovis
{

/// While it lives, the buffers that die find the window's cache empty, and it drops their
/// entries afterwards in one pass: the entries of the buffers still alive go back, those of the
/// buffers that died go with the cache's hold on their arrays, as RemoveVBO would have let them
/// go. Create it around the release of many props; nothing may draw while it lives.
class BatchedVboRelease
{
public:
  /// Does nothing for a window that is not an OpenGL one.
  explicit BatchedVboRelease(vtkWindow* window);
  ~BatchedVboRelease();
  BatchedVboRelease(const BatchedVboRelease&) = delete;
  BatchedVboRelease& operator=(const BatchedVboRelease&) = delete;

private:
  vtkSmartPointer<vtkOpenGLVertexBufferObjectCache> cache;
  /// The cache's entries, in its order; a buffer's weak pointer turns null when it dies.
  std::vector<std::pair<vtkDataArray*, vtkWeakPointer<vtkOpenGLVertexBufferObject>>> held;
};

/// The number of arrays the window's buffer cache holds; 0 for a window that is not an OpenGL
/// one. For tests: a cache that keeps entries of dead buffers, or lost those of live ones, shows
/// in it.
std::size_t cachedVboCount(vtkWindow* window);

} // namespace scenovis
