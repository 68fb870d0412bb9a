// Reads a scan the host writes itself and a STEP part, and checks the answers a host relies on:
// the points, the part's triangles in millimetres, a refusal that names the file, and the format
// table a file dialog is built from.
#include <Partfile/Partfile.h>

#include <cstdio>
#include <fstream>

int main()
{
  std::ofstream("scan.xyz") << "# x y z\n0 0 0\n1 0 0\n0 1 0.5\n";
  const partfile::PointSet scan = partfile::readPoints("scan.xyz");
  if (!scan.ok() || scan.size() != 3 || scan.xyz[8] != 0.5f)
  {
    std::printf("scan: %s\n", scan.error().c_str());
    return 1;
  }

  // A 40 x 30 x 20 mm box with a hole, read by the CAD reader installed beside the library.
  const partfile::Mesh part = partfile::readMesh(PART_STEP);
  const partfile::Bounds box = part.bounds();
  if (!part.ok() || part.triangleCount() < 40 || box.max[0] - box.min[0] != 40 ||
      box.max[2] - box.min[2] != 20)
  {
    std::printf("part: %s\n", part.error().c_str());
    return 1;
  }

  const partfile::Mesh missing = partfile::readMesh("no-such-part.step");
  if (missing.ok() || missing.error() != "File no-such-part.step: not found.")
  {
    std::printf("missing part: '%s'\n", missing.error().c_str());
    return 1;
  }

  if (partfile::formats().empty() || partfile::fileDialogFilter(partfile::Kind::points).empty())
  {
    std::puts("no formats");
    return 1;
  }
  std::printf("%zu points, %zu triangles; scans: %s\n", scan.size(), part.triangleCount(),
              partfile::formatList(partfile::Kind::points).c_str());
  std::puts("consumer ok");
  return 0;
}
