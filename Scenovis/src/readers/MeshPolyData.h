#pragma once

#include <Partfile/Partfile.h>

#include <vtkSmartPointer.h>

class vtkPolyData;

namespace scenovis
{
/// A vtkPolyData over the arrays of a mesh the file library read, without copying them: the
/// points are a vtkFloatArray over `mesh.xyz`'s storage and the triangles a vtkCellArray whose
/// connectivity is `mesh.triangles`' storage (as 32-bit ids), beside one new offsets array of 4
/// bytes per triangle. The poly data owns the storage from then on; `mesh` is left empty. A mesh
/// of 2^31 or more vertices or connectivity entries gets 64-bit cells, copied.
vtkSmartPointer<vtkPolyData> meshPolyData(partfile::Mesh&& mesh);
} // namespace scenovis
