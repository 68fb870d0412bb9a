// Before Qt: TBB, behind VTK's SMP tools, names a member "emit", which Qt defines away.
#include <vtkSMPTools.h>

#include "SectionPlane.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkPoints.h>
#include <vtkTypeInt32Array.h>
#include <vtkTypeInt64Array.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

namespace scenovis
{

namespace
{

/// An edge by its corners' coordinates, the lower first: triangles of a mesh read as a
/// triangle soup (STL) or with each face's own vertices share no vertex ids across their edges,
/// only the coordinates.
using EdgeKey = std::array<float, 6>;

struct EdgeKeyHash
{
  std::size_t operator()(const EdgeKey& key) const
  {
    std::size_t h = 1469598103934665603ull;
    for (float v : key)
    {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      h = (h ^ bits) * 1099511628211ull;
    }
    return h;
  }
};

/// One piece of the outline: where the plane crosses two edges of a triangle.
struct Segment
{
  // ends[i] lies on the mesh edge edges[i]; chain() relies on this pairing to step from an end
  // point to the neighbour across that edge.
  std::array<EdgeKey, 2> edges;
  std::array<QVector3D, 2> ends;
};

/// Triangles in fixed chunks, each chunk's segments in triangle order, so the outline does not
/// depend on how the threads shared the work.
std::vector<Segment> crossingSegments(const SectionCache& cache)
{
  const std::int64_t triangles = static_cast<std::int64_t>(cache.corners.size() / 3);
  constexpr std::int64_t chunk = 65536;
  // Rounded up so the last, partly filled chunk counts: 65537 triangles make 2 chunks, and no
  // triangles make none.
  const std::int64_t chunks = (triangles + chunk - 1) / chunk;
  std::vector<std::vector<Segment>> found(static_cast<std::size_t>(chunks));
  const float* d = cache.distances.data();
  const float* p = cache.points;
  vtkSMPTools::For(
      0, chunks, 1,
      [&](std::int64_t first, std::int64_t last)
      {
        for (std::int64_t c = first; c < last; ++c)
        {
          // Each chunk fills a vector of its own, so the threads need no lock.
          auto& out = found[static_cast<std::size_t>(c)];
          const std::int64_t end = std::min(triangles, (c + 1) * chunk);
          for (std::int64_t t = c * chunk; t < end; ++t)
          {
            const std::int64_t* v = &cache.corners[static_cast<std::size_t>(3 * t)];
            Segment segment;
            int crossings = 0;
            for (int e = 0; e < 3 && crossings < 2; ++e)
            {
              std::int64_t a = v[e];
              std::int64_t b = v[(e + 1) % 3];
              // A distance of zero counts as the positive side, so a corner exactly on the plane
              // belongs to one side only. Distances 0, 1, 2 give no segment; 0, -1, -1 give two
              // crossings, both at the first corner. Past this test one distance is at least zero
              // and the other below it, so da - db cannot be zero.
              if ((d[a] >= 0.0f) == (d[b] >= 0.0f))
              {
                continue;
              }
              // From the lower corner, so both triangles at an edge give the same
              // point to the bit.
              if (std::lexicographical_compare(p + 3 * b, p + 3 * b + 3, p + 3 * a, p + 3 * a + 3))
              {
                std::swap(a, b);
              }
              const float da = d[a];
              const float db = d[b];
              // The fraction of the way from a to b where the distance reaches zero: da = 1 and db
              // = -3 give s = 0.25.
              const float s = da / (da - db);
              segment.edges[crossings] = {p[3 * a], p[3 * a + 1], p[3 * a + 2],
                                          p[3 * b], p[3 * b + 1], p[3 * b + 2]};
              segment.ends[crossings] = QVector3D(p[3 * a] + s * (p[3 * b] - p[3 * a]),
                                                  p[3 * a + 1] + s * (p[3 * b + 1] - p[3 * a + 1]),
                                                  p[3 * a + 2] + s * (p[3 * b + 2] - p[3 * a + 2]));
              ++crossings;
            }
            if (crossings == 2)
            {
              out.push_back(segment);
            }
          }
        }
      });
  // Joined in chunk order, which brings back the order of the triangles whichever thread finished
  // first.
  std::vector<Segment> all;
  for (auto& part : found)
  {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

/// Chains segments that share an edge: open chains from their free ends first, then loops.
std::vector<std::vector<QVector3D>> chain(const std::vector<Segment>& segments)
{
  // For each mesh edge, the segments that end on it; -1 in the second place marks a free end. A
  // third segment on the same edge is not recorded.
  std::unordered_map<EdgeKey, std::array<int, 2>, EdgeKeyHash> atEdge;
  atEdge.reserve(segments.size() * 2);
  for (int s = 0; s < static_cast<int>(segments.size()); ++s)
  {
    for (const EdgeKey& edge : segments[static_cast<std::size_t>(s)].edges)
    {
      auto [it, added] = atEdge.try_emplace(edge, std::array<int, 2>{{s, -1}});
      if (!added && it->second[1] < 0)
      {
        it->second[1] = s;
      }
    }
  }
  std::vector<char> used(segments.size(), 0);
  std::vector<std::vector<QVector3D>> lines;
  // Follows the chain that starts at end fromEnd of segment start: it adds that point, then the
  // far end of each segment it passes, so n segments give n + 1 points. It marks segments used as
  // it goes and stops at a free end or at a used segment. In a loop that is the starting one,
  // whose first point has by then been added again as the last segment's far end.
  const auto walk = [&](int start, int fromEnd)
  {
    std::vector<QVector3D> line;
    int current = start;
    int from = fromEnd;
    line.push_back(
        segments[static_cast<std::size_t>(current)].ends[static_cast<std::size_t>(from)]);
    while (current >= 0 && !used[static_cast<std::size_t>(current)])
    {
      used[static_cast<std::size_t>(current)] = 1;
      const Segment& segment = segments[static_cast<std::size_t>(current)];
      const int to = 1 - from;
      line.push_back(segment.ends[static_cast<std::size_t>(to)]);
      const std::array<int, 2>& sharing = atEdge[segment.edges[static_cast<std::size_t>(to)]];
      const int next = sharing[0] == current ? sharing[1] : sharing[0];
      if (next < 0 || used[static_cast<std::size_t>(next)])
      {
        break;
      }
      // Neighbours need not run the same way round, so the end to enter by is found by comparing
      // edges; the walk then leaves by the other.
      from = segments[static_cast<std::size_t>(next)].edges[0] ==
                     segment.edges[static_cast<std::size_t>(to)]
                 ? 0
                 : 1;
      current = next;
    }
    lines.push_back(std::move(line));
  };
  // Free ends come first because walk() goes one way only: begun in the middle of an open chain,
  // it would cut it in two. Testing used before each end keeps a lone segment, free at both ends,
  // from being walked twice.
  for (int s = 0; s < static_cast<int>(segments.size()); ++s)
  {
    for (int end = 0; end < 2 && !used[static_cast<std::size_t>(s)]; ++end)
    {
      if (atEdge[segments[static_cast<std::size_t>(s)].edges[static_cast<std::size_t>(end)]][1] < 0)
      {
        walk(s, end);
      }
    }
  }
  // What is left has no free end, so a walk may begin at either end of it.
  for (int s = 0; s < static_cast<int>(segments.size()); ++s)
  {
    if (!used[static_cast<std::size_t>(s)])
    {
      walk(s, 0);
    }
  }
  return lines;
}

} // namespace

void prepareSection(SectionCache& cache, vtkPolyData* mesh)
{
  vtkPoints* points = mesh ? mesh->GetPoints() : nullptr;
  const vtkMTimeType now =
      std::max(mesh ? mesh->GetPolys()->GetMTime() : 0, points ? points->GetMTime() : 0);
  // Only modification times are compared, not the mesh itself, so a cache must stay with one mesh,
  // and edits made in place are noticed only after Modified() is called.
  if (cache.builtAt != 0 && cache.builtAt >= now)
  {
    return;
  }
  cache = SectionCache();
  cache.builtAt = now;
  // Without points the cache stays empty, and cutSection() then yields an empty outline.
  if (!points)
  {
    return;
  }
  cache.pointCount = points->GetNumberOfPoints();
  if (auto* floats = vtkFloatArray::SafeDownCast(points->GetData()))
  {
    // Borrowed, not copied: the cache holds no reference to the array, so the mesh must keep it
    // alive for as long as cuts are made.
    cache.points = floats->GetPointer(0);
  }
  else
  {
    cache.copiedPoints.resize(static_cast<std::size_t>(3 * cache.pointCount));
    for (vtkIdType i = 0; i < cache.pointCount; ++i)
    {
      double x[3];
      points->GetPoint(i, x);
      for (int k = 0; k < 3; ++k)
      {
        cache.copiedPoints[static_cast<std::size_t>(3 * i + k)] = static_cast<float>(x[k]);
      }
    }
    // Points into the cache's own vector. Moving the cache keeps it valid, but a copy would still
    // point into the original's buffer.
    cache.points = cache.copiedPoints.data();
  }
  vtkCellArray* polys = mesh->GetPolys();
  cache.corners.reserve(static_cast<std::size_t>(3 * polys->GetNumberOfCells()));
  const vtkIdType* ids = nullptr;
  vtkIdType count = 0;
  for (polys->InitTraversal(); polys->GetNextCell(count, ids);)
  {
    // Meshes are triangles; a polygon of another size has no part in the outline.
    if (count == 3)
    {
      cache.corners.insert(cache.corners.end(), ids, ids + 3);
    }
  }
  cache.distances.resize(static_cast<std::size_t>(cache.pointCount));
}

// Needs prepareSection() first, which sets the points and sizes distances. The signed distances
// must be complete before the triangles are searched, since each triangle reads those of all three
// corners. Each call replaces the previous outline.
void cutSection(SectionCache& cache, const double origin[3], const double normal[3])
{
  const float* p = cache.points;
  float* d = cache.distances.data();
  const float o[3] = {float(origin[0]), float(origin[1]), float(origin[2])};
  const float n[3] = {float(normal[0]), float(normal[1]), float(normal[2])};
  vtkSMPTools::For(0, cache.pointCount,
                   [&](std::int64_t first, std::int64_t last)
                   {
                     for (std::int64_t i = first; i < last; ++i)
                     {
                       d[i] = (p[3 * i] - o[0]) * n[0] + (p[3 * i + 1] - o[1]) * n[1] +
                              (p[3 * i + 2] - o[2]) * n[2];
                     }
                   });
  cache.outline = chain(crossingSegments(cache));
}

vtkSmartPointer<vtkPolyData> outlinePolyData(const SectionCache& cache)
{
  auto points = vtkSmartPointer<vtkPoints>::New();
  auto lines = vtkSmartPointer<vtkCellArray>::New();
  for (const auto& line : cache.outline)
  {
    // The cell's size is declared first, so exactly that many InsertCellPoint calls must follow.
    // Every outline point gets an id of its own, so a loop of 3 segments is stored as 4 points,
    // the first and last at the same place.
    lines->InsertNextCell(static_cast<vtkIdType>(line.size()));
    for (const QVector3D& q : line)
    {
      lines->InsertCellPoint(points->InsertNextPoint(q.x(), q.y(), q.z()));
    }
  }
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetLines(lines);
  return polyData;
}

} // namespace scenovis
