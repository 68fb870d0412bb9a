// Mesh loading: the mesh of a file, or of vertex and face arrays, in place of the scene objects.
#include <Scenovis/Scenovis.h>

#include "SceneRegistry.h"
#include "TriangleMeshBuilder.h"
#include "VTKWidget.h"
#include "vtkOFFReader.h"

#include <QByteArray>
#include <QFileInfo>
#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkOBJReader.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkSTLReader.h>
#include <vtkSmartPointer.h>

#include <type_traits>

namespace
{

constexpr double meshRed = 0.7;
constexpr double meshGreen = 0.7;
constexpr double meshBlue = 0.7;

/// The first point id of any cell that is not one of the mesh's points, or -1 when all are.
vtkIdType firstInvalidPointId(vtkPolyData* mesh)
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
        return id;
      }
    }
  }
  return -1;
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
  // VTK's OBJ reader keeps face indices beyond the vertices it read; drawing such a mesh
  // writes outside its arrays. The file is refused as the OFF reader refuses it (which checks
  // every index as it reads it: its output needs no second look).
  const vtkIdType invalid =
      std::is_same<Reader, vtkOFFReader>::value ? -1 : firstInvalidPointId(mesh);
  if (invalid != -1)
  {
    vtkErrorWithObjectMacro(
        reader, << "File " << fileName.constData() << " has a face naming vertex " << invalid
                << " of its " << mesh->GetNumberOfPoints() << " vertices; the mesh is not shown.");
    return vtkSmartPointer<vtkPolyData>::New();
  }
  return mesh;
}

/// The reader by the last suffix, in any case: "obj", "off", else STL.
vtkSmartPointer<vtkPolyData> readMeshFile(const QString& path)
{
  const QString suffix = QFileInfo(path).suffix();
  const QByteArray fileName = path.toLocal8Bit();
  if (suffix.compare(QLatin1String("obj"), Qt::CaseInsensitive) == 0)
  {
    return readMesh<vtkOBJReader>(fileName);
  }
  if (suffix.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
  {
    return readMesh<vtkOFFReader>(fileName);
  }
  return readMesh<vtkSTLReader>(fileName);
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
