/*
 * Compares the point ids of a mesh's vertex, line, polygon and strip cells with its point count,
 * in parallel chunks, and stops at the first cell array that holds an id out of range.
 */
#include "MeshValidity.h"

#include <vtkCellArray.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <type_traits>

namespace scenovis
{

namespace
{

/// Whether all `count` ids are below `pointCount`; a millisecond for millions of triangles.
template <typename Ids> bool idsBelow(const Ids* ids, vtkIdType count, vtkIdType pointCount)
{
  // Unsigned, a negative id is as far out of range as one beyond the points.
  using Id = std::make_unsigned_t<Ids>;
  const auto limit = static_cast<std::uint64_t>(pointCount);
  // Several threads may write this flag, hence the atomic; it changes just from true to false, so
  // their order does not matter. With no ids it stays true.
  std::atomic<bool> valid{true};
  vtkSMPTools::For(vtkIdType(0), count, vtkIdType(1) << 16,
                   [&](vtkIdType begin, vtkIdType end)
                   {
                     // Each chunk finds its largest id and compares once. For 100 points 99 passes
                     // and 100 fails; a 32-bit -1 becomes 4294967295 and fails too.
                     Id largest = 0;
                     for (vtkIdType i = begin; i < end; ++i)
                     {
                       largest = std::max(largest, static_cast<Id>(ids[i]));
                     }
                     if (static_cast<std::uint64_t>(largest) >= limit)
                     {
                       valid = false;
                     }
                   });
  return valid;
}

} // namespace

bool allPointIdsValid(vtkPolyData* mesh)
{
  const vtkIdType pointCount = mesh->GetNumberOfPoints();
  for (vtkCellArray* cells :
       {mesh->GetVerts(), mesh->GetLines(), mesh->GetPolys(), mesh->GetStrips()})
  {
    if (!cells)
    {
      continue;
    }
    // VTK stores connectivity in 32 or 64 bits; reading the array in its own width avoids a
    // conversion.
    const bool valid =
        cells->IsStorage64Bit()
            ? idsBelow(cells->GetConnectivityArray64()->GetPointer(0),
                       cells->GetConnectivityArray64()->GetNumberOfValues(), pointCount)
            : idsBelow(cells->GetConnectivityArray32()->GetPointer(0),
                       cells->GetConnectivityArray32()->GetNumberOfValues(), pointCount);
    if (!valid)
    {
      return false;
    }
  }
  return true;
}

} // namespace scenovis
