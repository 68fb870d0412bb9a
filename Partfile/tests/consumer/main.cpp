// Reads a scan the host writes itself, and checks the answers a host relies on: the points, a
// refusal that names the file, and the format table a file dialog is built from.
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
  std::printf("%zu points; scans: %s\n", scan.size(),
              partfile::formatList(partfile::Kind::points).c_str());
  std::puts("consumer ok");
  return 0;
}
