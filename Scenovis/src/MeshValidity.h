#pragma once
// Checks on a mesh that a reader produced, before it is drawn.

class vtkPolyData;

namespace scenovis
{

/// Whether every cell of the mesh names only points it has. A reader that keeps a face index
/// beyond its vertices (VTK's OBJ reader does) yields a mesh whose drawing reads and writes
/// outside its arrays. One pass over the connectivity as stored, spread over the cores.
bool allPointIdsValid(vtkPolyData* mesh);

} // namespace scenovis
