#include "VboCacheRelease.h"

#include <vtkDataArray.h>
#include <vtkOpenGLRenderWindow.h>
#include <vtkOpenGLVertexBufferObject.h>
#include <vtkOpenGLVertexBufferObjectCache.h>

namespace scenovis
{

namespace
{

/// The cache's map of arrays to buffers. VTK offers no removal but the walk, so the map is
/// reached as a subclass would reach it, through a pointer to the protected member.
struct CacheMap : vtkOpenGLVertexBufferObjectCache
{
  static VBOMap& of(vtkOpenGLVertexBufferObjectCache* cache)
  {
    return cache->*(&CacheMap::MappedVBOs);
  }
};

vtkOpenGLVertexBufferObjectCache* cacheOf(vtkWindow* window)
{
  auto* gl = vtkOpenGLRenderWindow::SafeDownCast(window);
  return gl ? gl->GetVBOCache() : nullptr;
}

} // namespace

BatchedVboRelease::BatchedVboRelease(vtkWindow* window) : cache(cacheOf(window))
{
  if (!cache)
  {
    return;
  }
  auto& map = CacheMap::of(cache);
  held.reserve(map.size());
  for (const auto& entry : map)
  {
    held.emplace_back(entry.first, entry.second);
  }
  map.clear();
}

BatchedVboRelease::~BatchedVboRelease()
{
  if (!cache)
  {
    return;
  }
  auto& map = CacheMap::of(cache);
  for (auto& [array, buffer] : held)
  {
    if (buffer)
    {
      try
      {
        map.emplace_hint(map.end(), array, buffer.GetPointer());
      }
      catch (...)
      {
        // Without its entry the buffer is only not shared again; the walk of its death finds
        // nothing to remove.
      }
    }
    else
    {
      // What RemoveVBO does for an entry of the buffer that dies.
      array->UnRegister(cache);
    }
  }
}

std::size_t cachedVboCount(vtkWindow* window)
{
  vtkOpenGLVertexBufferObjectCache* cache = cacheOf(window);
  return cache ? CacheMap::of(cache).size() : 0;
}

} // namespace scenovis
