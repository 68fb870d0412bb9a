#pragma once
// Meshes for the scene: the mesh of a file, read in full before the scene changes, and the
// parts of vertex and face arrays.

#include <QString>
#include <vtkSmartPointer.h>

#include <vector>

class vtkPolyData;

namespace scenovis
{

class SceneRegistry;
class VTKWidget;

/// The mesh of one read, or why there is none.
struct MeshRead
{
  vtkSmartPointer<vtkPolyData> mesh; // null after a failure
  QString error;
};

/// Reads the mesh file at `path` through the file library: a suffix of one of its mesh formats
/// (in any case) picks that format, any other suffix is read as STL. A failed read or a mesh
/// without triangles gives a null mesh and the library's one sentence naming the file. The arrays
/// reach VTK without a copy.
MeshRead readMeshFile(const QString& path);

/// Adds part k of `vertices` and `faces` as a scene object of `view` in the mesh colour with
/// `opacity`, for every k (the lists have the same length), and fits the camera once to the
/// whole scene. Triangles with an index out of their part are dropped with one VTK warning per
/// part.
void addMeshParts(VTKWidget* view, SceneRegistry* registry,
                  const std::vector<std::vector<float>>& vertices,
                  const std::vector<std::vector<int>>& faces, float opacity, bool scaleBy1000);

} // namespace scenovis
