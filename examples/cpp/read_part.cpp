// Reads a scan and a mesh with the file library alone: no VTK, PCL or Qt in the host.
#include <Partfile/Partfile.h>

#include <iostream>

int main()
{
  // [readme]
  partfile::PointSet scan = partfile::readPoints("examples/data/part_scan.xyz"); // xyz, normals
  if (!scan.ok())
  {
    std::cerr << scan.error() << "\n"; // "File ..., line 9: ..."
    return 1;
  }
  partfile::ReadOptions options; // limits, progress, cancel
  options.progress = [](double done) { std::cerr << int(100 * done) << "%\r"; };
  partfile::Mesh part = partfile::readMesh("examples/data/part.off", options); // xyz, triangles
  if (!part.ok())
  {
    std::cerr << part.error() << "\n";
    return 1;
  }
  std::cout << scan.xyz.size() / 3 << " points, " << part.triangles.size() / 3 << " triangles\n";
  // [/readme]
  return scan.xyz.size() == 3 * 560 && part.triangles.size() == 3 * 12 ? 0 : 1;
}
