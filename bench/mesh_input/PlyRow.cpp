/*
 * Writes the mesh to disk once, then lets each reader load that same file several times and keeps
 * its fastest run. The library's mesh must match the input value for value, while VTK and Open3D
 * are held to their vertex and triangle counts only. A mismatch shows in the printed note and in
 * the result; a missed speed target is only printed.
 */
#include "PlyRow.h"

#include "RowTiming.h"

#ifdef WITH_OPEN3D_PEER
#include "Open3dPlyPeer.h"
#endif

#include <Partfile/Partfile.h>

#include <vtkCellArray.h>
#include <vtkPLYReader.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace
{
using rowtiming::best;
using rowtiming::pageCacheRead;
using rowtiming::row;

// Builds the whole file in memory and writes it in one go. Numbers are copied as they lie in
// memory, so the header's little-endian format holds only on a little-endian host. After the
// header, 4 vertices and 2 triangles take 4 * 12 + 2 * 13 = 74 bytes.
void writeBinaryPly(const std::vector<float>& xyz, const std::vector<int>& faces,
                    const std::string& path)
{
  std::string data =
      "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(xyz.size() / 3) +
      "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
      std::to_string(faces.size() / 3) + "\nproperty list uchar int vertex_indices\nend_header\n";
  data.append(reinterpret_cast<const char*>(xyz.data()), xyz.size() * sizeof(float));
  for (std::size_t t = 0; t < faces.size(); t += 3)
  {
    // The list's uchar length; the three int indices follow it without padding.
    data.push_back(3);
    data.append(reinterpret_cast<const char*>(&faces[t]), 3 * sizeof(int));
  }
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // measured and read.
  std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

} // namespace

bool plyRow(const std::vector<float>& xyz, const std::vector<int>& faces, const std::string& folder)
{
  const std::string path = folder + "/plate.ply";
  writeBinaryPly(xyz, faces, path);
  struct stat info
  {
  };
  ::stat(path.c_str(), &info);
  const double mb = double(info.st_size) / 1e6;

  std::size_t cached = 0;
  const double tCache = best(7, [&] { cached = pageCacheRead(path); });
  partfile::Mesh ours;
  const double tOurs = best(7, [&] { ours = partfile::readMesh(path); });
  vtkSmartPointer<vtkPolyData> vtk;
  const double tVtk = best(3,
                           [&]
                           {
                             // A new reader for each run: a VTK reader whose inputs have not
                             // changed would skip the work on a second Update.
                             auto reader = vtkSmartPointer<vtkPLYReader>::New();
                             reader->SetFileName(path.c_str());
                             reader->Update();
                             // The smart pointer keeps the output alive after its reader is gone.
                             vtk = reader->GetOutput();
                           });
  // The same vertices and triangles as written, and as vtkPLYReader read them.
  bool same = ours.ok() && ours.xyz == xyz && ours.triangles.size() == faces.size() &&
              std::equal(faces.begin(), faces.end(), ours.triangles.begin(),
                         [](int a, std::uint32_t b) { return std::uint32_t(a) == b; }) &&
              vtk->GetNumberOfPoints() == vtkIdType(xyz.size() / 3) &&
              vtk->GetNumberOfPolys() == vtkIdType(faces.size() / 3);

  std::printf("\nPLY (binary little endian, float x y z, uchar/int triangles):\n");
  row("page-cache read of the file", mb, tCache,
      cached == std::size_t(info.st_size) ? "best of 7" : "SHORT READ");
  row("partfile::readMesh (PLY)", mb, tOurs,
      same ? "best of 7; the mesh as written" : "MESH DIFFERS FROM WHAT WAS WRITTEN");
  row("vtkPLYReader (PLY)", mb, tVtk, "best of 3");
  // Zero stands for no Open3D timing and selects the message printed below.
  double tOpen3d = 0;
#ifdef WITH_OPEN3D_PEER
  std::size_t o3dVertices = 0, o3dTriangles = 0;
  bool o3dOk = false;
  tOpen3d = best(3, [&] { o3dOk = peer::open3dReadTriangleMesh(path, o3dVertices, o3dTriangles); });
  const bool o3dSame = o3dOk && o3dVertices == xyz.size() / 3 && o3dTriangles == faces.size() / 3;
  same = same && o3dSame;
  row("Open3D ReadTriangleMesh (PLY)", mb, tOpen3d,
      o3dSame ? "best of 3" : "OPEN3D READ ANOTHER MESH");
#endif
  std::printf("  partfile::readMesh vs vtkPLYReader          %6.1fx\n", tVtk / tOurs);
  if (tOpen3d > 0)
  {
    const double vsOpen3d = tOpen3d / tOurs;
    std::printf("  partfile::readMesh vs Open3D                %6.1fx   target >= 1.5x   %s\n",
                vsOpen3d, vsOpen3d >= 1.5 ? "met" : "NOT MET");
  }
  else
  {
    std::printf("  Open3D not found at configure time: no peer column\n");
  }
  // Here our time is the numerator, unlike the ratios above: 0.2 s against 0.1 s prints 2.00x, and
  // lower is better.
  std::printf("  partfile::readMesh vs page-cache read       %6.2fx the time\n", tOurs / tCache);
  return same;
}
