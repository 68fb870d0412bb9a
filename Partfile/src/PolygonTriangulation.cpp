#include "PolygonTriangulation.h"

#include <cmath>

namespace partfile::polygontriangulation
{
namespace
{

inline double cross(double ax, double ay, double bx, double by, double cx, double cy)
{
  return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

template <typename Id> void fan(const std::uint32_t* ids, std::uint32_t n, Id* out)
{
  for (std::uint32_t k = 1; k + 1 < n; ++k)
  {
    *out++ = Id(ids[0]);
    *out++ = Id(ids[k]);
    *out++ = Id(ids[k + 1]);
  }
}

} // namespace

template <typename Id>
void triangulate(const std::uint32_t* ids, std::uint32_t n, const float* xyz,
                 std::uint32_t earClipLimit, Id* out, Scratch& scratch)
{
  if (n <= 3)
  {
    fan(ids, n, out);
    return;
  }
  // Newell's normal: the face's area vector, robust for non-planar and non-convex faces.
  double normal[3] = {0, 0, 0};
  for (std::uint32_t k = 0; k < n; ++k)
  {
    const float* a = xyz + 3 * std::size_t(ids[k]);
    const float* b = xyz + 3 * std::size_t(ids[k + 1 == n ? 0 : k + 1]);
    normal[0] += (double(a[1]) - b[1]) * (double(a[2]) + b[2]);
    normal[1] += (double(a[2]) - b[2]) * (double(a[0]) + b[0]);
    normal[2] += (double(a[0]) - b[0]) * (double(a[1]) + b[1]);
  }
  // Project along the normal's largest component, oriented so that the face runs
  // counter-clockwise in (u, v).
  int drop = 2;
  if (std::fabs(normal[0]) >= std::fabs(normal[1]) && std::fabs(normal[0]) >= std::fabs(normal[2]))
  {
    drop = 0;
  }
  else if (std::fabs(normal[1]) >= std::fabs(normal[2]))
  {
    drop = 1;
  }
  if (!(normal[drop] != 0.0))
  {
    fan(ids, n, out); // no area: any split draws the same nothing
    return;
  }
  const int ua = (drop + 1) % 3;
  const int va = (drop + 2) % 3;
  const double flip = normal[drop] > 0 ? 1.0 : -1.0;
  std::vector<double>& u = scratch.u;
  std::vector<double>& v = scratch.v;
  u.resize(n);
  v.resize(n);
  for (std::uint32_t k = 0; k < n; ++k)
  {
    const float* p = xyz + 3 * std::size_t(ids[k]);
    u[k] = p[ua];
    v[k] = flip * p[va];
  }
  bool convex = true;
  for (std::uint32_t k = 0; k < n && convex; ++k)
  {
    const std::uint32_t a = k == 0 ? n - 1 : k - 1;
    const std::uint32_t c = k + 1 == n ? 0 : k + 1;
    convex = cross(u[a], v[a], u[k], v[k], u[c], v[c]) >= 0.0;
  }
  if (convex || n > earClipLimit)
  {
    fan(ids, n, out);
    return;
  }

  // Ear clipping over a ring of the corners left.
  std::vector<std::uint32_t>& previous = scratch.previous;
  std::vector<std::uint32_t>& next = scratch.next;
  previous.resize(n);
  next.resize(n);
  for (std::uint32_t k = 0; k < n; ++k)
  {
    previous[k] = k == 0 ? n - 1 : k - 1;
    next[k] = k + 1 == n ? 0 : k + 1;
  }
  auto isEar = [&](std::uint32_t b)
  {
    const std::uint32_t a = previous[b];
    const std::uint32_t c = next[b];
    if (!(cross(u[a], v[a], u[b], v[b], u[c], v[c]) > 0.0))
    {
      return false; // reflex or flat corner
    }
    for (std::uint32_t k = next[c]; k != a; k = next[k])
    {
      // A corner of the rest of the ring inside the triangle, or on it, blocks the cut, unless
      // it sits on one of the triangle's own corners (a face that touches itself there).
      if ((u[k] == u[a] && v[k] == v[a]) || (u[k] == u[b] && v[k] == v[b]) ||
          (u[k] == u[c] && v[k] == v[c]))
      {
        continue;
      }
      if (cross(u[a], v[a], u[b], v[b], u[k], v[k]) >= 0.0 &&
          cross(u[b], v[b], u[c], v[c], u[k], v[k]) >= 0.0 &&
          cross(u[c], v[c], u[a], v[a], u[k], v[k]) >= 0.0)
      {
        return false;
      }
    }
    return true;
  };
  std::uint32_t left = n;
  std::uint32_t corner = 0;
  std::uint32_t tried = 0;
  while (left > 3)
  {
    if (isEar(corner) || tried >= left)
    {
      const std::uint32_t a = previous[corner];
      const std::uint32_t c = next[corner];
      *out++ = Id(ids[a]);
      *out++ = Id(ids[corner]);
      *out++ = Id(ids[c]);
      next[a] = c;
      previous[c] = a;
      --left;
      tried = 0;
      corner = a; // the corner before may have become an ear
    }
    else
    {
      corner = next[corner];
      ++tried;
    }
  }
  *out++ = Id(ids[previous[corner]]);
  *out++ = Id(ids[corner]);
  *out++ = Id(ids[next[corner]]);
}

template void triangulate<std::int32_t>(const std::uint32_t*, std::uint32_t, const float*,
                                        std::uint32_t, std::int32_t*, Scratch&);
template void triangulate<std::uint32_t>(const std::uint32_t*, std::uint32_t, const float*,
                                         std::uint32_t, std::uint32_t*, Scratch&);
template void triangulate<long long>(const std::uint32_t*, std::uint32_t, const float*,
                                     std::uint32_t, long long*, Scratch&);
template void triangulate<std::int64_t>(const std::uint32_t*, std::uint32_t, const float*,
                                        std::uint32_t, std::int64_t*, Scratch&);

} // namespace partfile::polygontriangulation
