// The OBJ reader against vtkOBJReader, the reader it replaces, on the files both take: inline
// texts and the OBJ files of Debian's assimp-testmodels. VTK serves as the reference only.
//
// vtkOBJReader keeps each face's corners in the file's order. Where a face's texture or normal
// index differs from its vertex index, it gives every corner of every face a point of its own
// (a cube of 8 vertices becomes 36 points), so its point ids are not the file's. The triangles
// are compared corner by corner by their coordinates, and where VTK kept the file's vertices,
// by their ids too. VTK's polygons are split with the library's triangulation, as the OFF
// reader splits them.
#include "PolygonTriangulation.h"
#include "TestFiles.h"

#include <Partfile/Partfile.h>

#include <gtest/gtest.h>
#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkCommand.h>
#include <vtkNew.h>
#include <vtkOBJReader.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace
{
using partfile::test::TempDir;

/// What vtkOBJReader gave: its points as float (as it stores them), its polygons split into
/// triangles, and whether it reported an error.
struct VtkMesh
{
  std::vector<float> xyz;
  std::vector<std::uint32_t> triangles;
  bool failed = false;      // it reported an error
  bool outOfBounds = false; // a cell names a point it does not have, and it said nothing
};

void countError(vtkObject*, unsigned long, void* clientData, void*)
{
  ++*static_cast<int*>(clientData);
}

VtkMesh readWithVtk(const std::string& path)
{
  vtkNew<vtkOBJReader> reader;
  int errors = 0;
  vtkNew<vtkCallbackCommand> onError;
  onError->SetCallback(countError);
  onError->SetClientData(&errors);
  reader->AddObserver(vtkCommand::ErrorEvent, onError);
  reader->AddObserver(vtkCommand::WarningEvent, onError);
  reader->SetFileName(path.c_str());
  reader->Update();
  VtkMesh mesh;
  mesh.failed = errors > 0;
  vtkPolyData* output = reader->GetOutput();
  for (vtkIdType i = 0; output->GetPoints() && i < output->GetNumberOfPoints(); ++i)
  {
    double p[3];
    output->GetPoint(i, p);
    mesh.xyz.insert(mesh.xyz.end(), {float(p[0]), float(p[1]), float(p[2])});
  }
  vtkCellArray* polys = output->GetPolys();
  polys->InitTraversal();
  vtkIdType n = 0;
  const vtkIdType* ids = nullptr;
  partfile::polygontriangulation::Scratch scratch;
  while (polys->GetNextCell(n, ids))
  {
    if (n < 3)
    {
      mesh.failed = true; // not a face the library takes
      continue;
    }
    if (std::any_of(ids, ids + n,
                    [&](vtkIdType id) { return id < 0 || id >= vtkIdType(mesh.xyz.size() / 3); }))
    {
      mesh.outOfBounds = true;
      continue;
    }
    const std::vector<std::uint32_t> corners(ids, ids + n);
    const std::size_t at = mesh.triangles.size();
    mesh.triangles.resize(at + 3 * std::size_t(n - 2));
    partfile::polygontriangulation::triangulate(corners.data(), std::uint32_t(n), mesh.xyz.data(),
                                                256, mesh.triangles.data() + at, scratch);
  }
  return mesh;
}

/// The nine coordinates of every triangle, corner after corner.
std::vector<float> corners(const std::vector<float>& xyz, const std::vector<std::uint32_t>& ids)
{
  std::vector<float> out;
  out.reserve(3 * ids.size());
  for (const std::uint32_t id : ids)
  {
    out.insert(out.end(), xyz.begin() + 3 * id, xyz.begin() + 3 * id + 3);
  }
  return out;
}

/// The file read by both readers gives the same triangles; true when VTK kept the file's points,
/// whose ids then match too.
bool expectSameTriangles(const partfile::Mesh& ours, const VtkMesh& vtk)
{
  EXPECT_EQ(ours.triangleCount(), vtk.triangles.size() / 3);
  EXPECT_EQ(corners(ours.xyz, ours.triangles), corners(vtk.xyz, vtk.triangles));
  if (vtk.xyz != ours.xyz)
  {
    return false;
  }
  EXPECT_EQ(ours.triangles, vtk.triangles);
  return true;
}

const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
const std::string square = triangle + "v 1 1 0\n";

/// A star of `n` corners (not convex) in the plane z = 0.5 as one face.
std::string star(int n)
{
  std::string text, face = "f";
  for (int i = 0; i < n; ++i)
  {
    const double angle = 6.283185307179586 * i / n;
    const double radius = i % 2 ? 1.0 : 0.4;
    text += "v " + std::to_string(radius * std::cos(angle)) + " " +
            std::to_string(radius * std::sin(angle)) + " 0.5\n";
    face += " " + std::to_string(i + 1);
  }
  return text + face + "\n";
}

TEST(ObjAgainstVtk, InlineFilesGiveVtkOBJReadersTriangles)
{
  struct Case
  {
    const char* name;
    std::string text;
    bool keepsPoints; // VTK's points are the file's
  };
  const Case cases[] = {
      {"triangle", triangle + "f 1 2 3\n", true},
      {"relative", triangle + "f -3 -2 -1\nv 1 1 0\nf -3 -1 -2\n", true},
      {"quad and signs", square + "f +1 2 4 3\n", true},
      {"concave", "v 0 0 0\nv 4 2 0\nv 0 4 0\nv 1 2 0\nf 1 2 3 4\nf 3 4 1 2\n", true},
      {"star of 18, ear-clipped", star(18), true},
      {"star of 300, split as a fan", star(300), true},
      {"textured as the vertices", triangle + "vt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n", true},
      {"textured otherwise", triangle + "vt 0 0\nvt 1 0\nvt 0 1\nf 3/1 1/2 2/3\n", false},
      {"normals", triangle + "vn 0 0 1\nf 2//1 3//1 1//-1\n", false},
      {"full", square + "vt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 4/-1/-1 3/1/1\n", false},
      {"lines and points", triangle + "f 1 2 3\nl 1 2 3\nl -1 -2\np 1 2\np -1\n", true},
      {"groups and materials",
       "# by hand\nmtllib m.mtl\ng a\n" + triangle + "usemtl red\ns off\nf 1 2 3\n", true},
      {"colours and CRLF", "v 0 0 0 1 0 0\r\nv 1 0 0 0 1 0\r\nv 0 1 0 0 0 1\r\nf 1 2 3\r\n", true},
      {"continuation", square + "f 1 2 \\\n4 3\n", true},
      {"unknown keywords", triangle + "F 9 9 9\nvp 1 2\nf 1 2 3\n", true},
  };
  TempDir dir;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("reference.obj", c.text);
    const partfile::Mesh ours = partfile::readMesh(path);
    ASSERT_TRUE(ours.ok()) << ours.error();
    const VtkMesh vtk = readWithVtk(path);
    ASSERT_FALSE(vtk.failed || vtk.outOfBounds);
    EXPECT_EQ(expectSameTriangles(ours, vtk), c.keepsPoints);
  }
}

TEST(ObjAgainstVtk, AssimpFilesGiveVtkOBJReadersTriangles)
{
  // Installed by scripts/deps (assimp-testmodels): textures, normals, groups, colours, points,
  // lines, number formats, long faces, concave polygons, and broken files.
  const std::filesystem::path folder = "/usr/share/assimp/models";
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << "run scripts/deps";
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
  {
    if (entry.path().extension() == ".obj" && entry.file_size() < (8 << 20))
    {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  int compared = 0, duplicatedByVtk = 0;
  std::map<std::string, std::string> refused; // file name: our message, where VTK took it
  for (const std::string& path : files)
  {
    SCOPED_TRACE(path);
    const partfile::Mesh ours = partfile::readMesh(path);
    const VtkMesh vtk = readWithVtk(path);
    if (vtk.failed)
    {
      continue;
    }
    if (!ours.ok() || vtk.outOfBounds)
    {
      refused[std::filesystem::path(path).filename().string()] = ours.error();
      continue;
    }
    ++compared;
    duplicatedByVtk += expectSameTriangles(ours, vtk) ? 0 : 1;
  }
  EXPECT_GE(compared, 16);
  EXPECT_GE(duplicatedByVtk, 5); // the textured models: their triangles compared by position
  // What VTK reads without a word and the library refuses: no vertex at all, a number with
  // trailing garbage (VTK reads "3.1+e2" as 3.1), and references beyond the file's vertices,
  // which VTK puts into its cells as they are.
  std::map<std::string, std::string> expected;
  for (const auto& [name, message] : refused)
  {
    expected[name] = message.substr(message.find(".obj") + 4);
  }
  const std::map<std::string, std::string> reasons = {
      {"empty.obj", ": holds no vertices."},
      {"malformed.obj", ", line 23: reference '12' names a vertex that is not there (8 so far)."},
      {"number_formats.obj", ", line 11: expected a vertex of three finite numbers x y z, got "
                             "'v 1e+2 2.e+1 3.1+e2'."},
  };
  EXPECT_EQ(expected, reasons);
}
} // namespace
