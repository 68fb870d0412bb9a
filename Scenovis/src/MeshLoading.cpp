/*
 * Brings meshes in by two routes. A file is read, checked and handed back as poly data without
 * touching the scene, with any failure as text in the result. Vertex and face arrays are instead
 * built and recorded in the scene part by part, and their dropped triangles are reported as VTK
 * warnings.
 */
#include "MeshLoading.h"

#include "MeshPolyData.h"
#include "SceneColours.h"
#include "SceneRegistry.h"
#include "TriangleMeshBuilder.h"
#include "VTKWidget.h"

#include <Partfile/Partfile.h>

#include <QFileInfo>
#include <vtkActor.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <string>
#include <vector>

namespace scenovis
{

namespace
{

/// True when `suffix` (lower case) names a mesh format of the file library.
bool isMeshSuffix(const std::string& suffix)
{
  // The comparison is exact, so the caller lower-cases the suffix first.
  for (const partfile::Format& format : partfile::formats())
  {
    if (format.mesh &&
        std::find(format.suffixes.begin(), format.suffixes.end(), suffix) != format.suffixes.end())
    {
      return true;
    }
  }
  return false;
}

} // namespace

MeshRead readMeshFile(const QString& path)
{
  // suffix() is what follows the last dot: "part.v2.PLY" gives "ply".
  const std::string suffix = QFileInfo(path).suffix().toLower().toStdString();
  partfile::ReadOptions options;
  // The viewer's rule for a suffix of no mesh format: the file is read as STL.
  const bool readAsStl = !isMeshSuffix(suffix);
  // For a known suffix the format stays unset, which leaves the choice to the library.
  if (readAsStl)
  {
    options.format = "STL";
  }
  partfile::Mesh mesh = partfile::readMesh(path.toLocal8Bit().toStdString(), options);
  if (!mesh.ok())
  {
    QString reason = QString::fromLocal8Bit(mesh.error().c_str());
    // The hint is added just for the STL fallback, where the cause may be an unsupported file
    // type.
    if (readAsStl)
    {
      reason += QStringLiteral(" The viewer reads %1 files, and others as STL.")
                    .arg(QString::fromStdString(partfile::formatList(partfile::Kind::mesh)));
    }
    return {nullptr, reason};
  }
  // A read can succeed and still hold no triangle; turning that into an error means a non-null
  // result has at least one.
  if (mesh.triangleCount() == 0)
  {
    return {nullptr, QStringLiteral("File %1 holds no mesh: it has no triangle.").arg(path)};
  }
  // The move gives up the local mesh, so its checks have to come before this line.
  return {meshPolyData(std::move(mesh)), QString()};
}

void addMeshParts(VTKWidget* view, SceneRegistry* registry,
                  const std::vector<std::vector<float>>& vertices,
                  const std::vector<std::vector<int>>& faces, float opacity, bool scaleBy1000)
{
  // The loop counts the vertex lists and indexes faces with the same number, so faces must be at
  // least as long.
  for (std::size_t part = 0; part < vertices.size(); ++part)
  {
    TriangleMesh mesh = buildTriangleMesh(vertices[part], faces[part], scaleBy1000);
    if (mesh.droppedTriangles > 0)
    {
      vtkGenericWarningMacro(<< "setVtkMesh: part " << part << " has " << mesh.droppedTriangles
                             << " triangle(s) with a vertex index that is negative or not below"
                             << " its " << mesh.polyData->GetNumberOfPoints()
                             << " vertices; they were dropped.");
    }
    vtkSmartPointer<vtkActor> actor =
        recordSceneObject(view, registry, mesh.polyData, meshColour[0], meshColour[1],
                          meshColour[2], ItemKind::Mesh, QStringLiteral("mesh part %1").arg(part));
    // Recording takes a colour but no opacity, so it is set on the returned actor.
    actor->GetProperty()->SetOpacity(double(opacity));
  }
  // One fit for the whole call: a fit per part visits every part added before it.
  view->resetCamera();
}

} // namespace scenovis
