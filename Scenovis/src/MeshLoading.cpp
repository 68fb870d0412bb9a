// Mesh loading: the mesh of a file, or of vertex and face arrays, in place of the scene objects.
#include <Scenovis/Scenovis.h>

#include "SceneRegistry.h"
#include "TriangleMeshBuilder.h"
#include "VTKWidget.h"
#include "vtkBoundedOBJReader.h"
#include "vtkBoundedPLYReader.h"
#include "vtkBoundedSTLReader.h"
#include "vtkOFFReader.h"

#include <QByteArray>
#include <QFileInfo>
#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkSmartPointer.h>

namespace
{

constexpr double meshRed = 0.7;
constexpr double meshGreen = 0.7;
constexpr double meshBlue = 0.7;

/// Whether every cell names one of the mesh's points; if not, `invalid` is the first id that
/// does not. (Every id, -1 included, can be the bad one, so none can mean "all valid".)
bool allPointIdsValid(vtkPolyData* mesh, vtkIdType& invalid)
{
  const vtkIdType pointCount = mesh->GetNumberOfPoints();
  for (vtkCellArray* cells :
       {mesh->GetVerts(), mesh->GetLines(), mesh->GetPolys(), mesh->GetStrips()})
  {
    if (!cells)
    {
      continue;
    }
    vtkDataArray* ids = cells->GetConnectivityArray();
    for (vtkIdType i = 0; i < ids->GetNumberOfValues(); ++i)
    {
      const auto id = static_cast<vtkIdType>(ids->GetComponent(i, 0));
      if (id < 0 || id >= pointCount)
      {
        invalid = id;
        return false;
      }
    }
  }
  return true;
}

/// Reads the file with a fresh reader and returns a deep copy of its output, which is empty
/// after a failed read (the reader has reported why through VTK's output window).
template <typename Reader> vtkSmartPointer<vtkPolyData> readMesh(const QByteArray& fileName)
{
  auto reader = vtkSmartPointer<Reader>::New();
  reader->SetFileName(fileName.constData());
  reader->Update();
  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  mesh->DeepCopy(reader->GetOutput());
  // The last guard for every reader: a cell beyond the points would be drawn outside their
  // arrays (VTK's own readers do not all check). The file is refused as the OFF reader does.
  vtkIdType invalid = 0;
  if (!allPointIdsValid(mesh, invalid))
  {
    vtkErrorWithObjectMacro(
        reader, << "File " << fileName.constData() << " has a face naming vertex " << invalid
                << " of its " << mesh->GetNumberOfPoints() << " vertices; the mesh is not shown.");
    return vtkSmartPointer<vtkPolyData>::New();
  }
  return mesh;
}

/// The reader by the last suffix, in any case: "obj", "off", "ply", else STL.
vtkSmartPointer<vtkPolyData> readMeshFile(const QString& path)
{
  const QString suffix = QFileInfo(path).suffix();
  const QByteArray fileName = path.toLocal8Bit();
  if (suffix.compare(QLatin1String("obj"), Qt::CaseInsensitive) == 0)
  {
    return readMesh<vtkBoundedOBJReader>(fileName);
  }
  if (suffix.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
  {
    return readMesh<vtkOFFReader>(fileName);
  }
  if (suffix.compare(QLatin1String("ply"), Qt::CaseInsensitive) == 0)
  {
    return readMesh<vtkBoundedPLYReader>(fileName);
  }
  return readMesh<vtkBoundedSTLReader>(fileName);
}

} // namespace

void Scenovis::openVtkFile(const QString& path)
{
  if (path.isEmpty() || !view)
  {
    return;
  }
  clearSceneObjects(view, registry);
  addSceneObject(view, registry, readMeshFile(path), meshRed, meshGreen, meshBlue);
}

void Scenovis::setVtkMesh(const std::vector<std::vector<float>>& vertices,
                          const std::vector<std::vector<int>>& faces, float opacity,
                          bool scaleBy1000)
{
  if (vertices.empty() || faces.empty() || !view)
  {
    return;
  }
  clearSceneObjects(view, registry);
  if (faces.size() != vertices.size())
  {
    return;
  }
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
        addSceneObject(view, registry, mesh.polyData, meshRed, meshGreen, meshBlue);
    actor->GetProperty()->SetOpacity(double(opacity));
  }
}
