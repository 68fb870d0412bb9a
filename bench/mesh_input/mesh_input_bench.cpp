// Mesh input benchmark. Generates a wavy plate of about 1M vertices and 2M triangles,
// writes it as OFF, binary STL and OBJ into a temporary directory, and times in one run:
// vtkOFFReader, a per-line std::istringstream reader of the same grammar (the plain way of
// parsing and building), vtkSTLReader, vtkOBJReader and the file library's OBJ reader (beside
// a page-cache read of the same file), then openVtkFile end to end (in pairs interleaved with
// the reader alone) and setVtkMesh from arrays. Prints MB/s and the ratios against the targets.
//
//   xvfb-run -a build/bench/mesh_input/mesh_input_bench [vertices-per-side [quick|off]]
//
// "quick" leaves out the two slow readers (the stream reference and vtkOBJReader); "off" leaves
// out every reader but the OFF reader (for meshes of 10M vertices).
//
// Then the OFF reader on one thread against VTK's SMP threads, and the memory of a load: the
// output's arrays per triangle, the peak of a read and of openVtkFile against those arrays; then
// the PLY row and the STEP row (partfile::readMesh against OpenCASCADE's own reader and mesher).
#include "FrameComparison.h"
#include "PlyRow.h"
#include "SceneRegistry.h"
#include "StepRow.h"
#include "StlTestFiles.h"
#include "TriangleMeshBuilder.h"
#include "VTKWidget.h"
#include "vtkBoundedSTLReader.h"
#include "vtkOFFReader.h"
#include <Partfile/Partfile.h>
#include <Scenovis/Scenovis.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QVTKOpenGLNativeWidget.h>
#include <QWidget>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkOBJReader.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSTLReader.h>
#include <vtkSmartPointer.h>
#include <vtkTriangle.h>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The viewer's internals being measured.
using namespace scenovis;

namespace
{

struct Mesh
{
  std::vector<float> xyz;
  std::vector<int> faces;
};

// A finely tessellated wavy plate: n x n vertices, two triangles per grid square.
Mesh wavyPlate(int n)
{
  Mesh mesh;
  mesh.xyz.reserve(std::size_t(3) * n * n);
  for (int j = 0; j < n; ++j)
  {
    for (int i = 0; i < n; ++i)
    {
      const float x = -250.0f + 500.0f * float(i) / float(n - 1);
      const float y = -250.0f + 500.0f * float(j) / float(n - 1);
      const float z = 12.5f * std::sin(x / 17.0f) * std::cos(y / 23.0f) + 0.01f * x;
      mesh.xyz.insert(mesh.xyz.end(), {x, y, z});
    }
  }
  mesh.faces.reserve(std::size_t(6) * (n - 1) * (n - 1));
  for (int j = 0; j + 1 < n; ++j)
  {
    for (int i = 0; i + 1 < n; ++i)
    {
      const int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
      mesh.faces.insert(mesh.faces.end(), {a, b, d, a, d, c});
    }
  }
  return mesh;
}

void appendFloat(std::string& out, float v)
{
  char buffer[32];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, r.ptr);
}

/// "x y z" and a line feed, as both text formats write a vertex after their keyword.
void appendVertex(std::string& out, const float* xyz)
{
  appendFloat(out, xyz[0]);
  out += ' ';
  appendFloat(out, xyz[1]);
  out += ' ';
  appendFloat(out, xyz[2]);
  out += '\n';
}

void writeOff(const Mesh& mesh, const std::string& path)
{
  std::string text = "OFF\n" + std::to_string(mesh.xyz.size() / 3) + " " +
                     std::to_string(mesh.faces.size() / 3) + " 0\n";
  for (std::size_t i = 0; i < mesh.xyz.size(); i += 3)
  {
    appendVertex(text, &mesh.xyz[i]);
  }
  for (std::size_t i = 0; i < mesh.faces.size(); i += 3)
  {
    text += "3 " + std::to_string(mesh.faces[i]) + " " + std::to_string(mesh.faces[i + 1]) + " " +
            std::to_string(mesh.faces[i + 2]) + "\n";
  }
  std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
}

void writeObj(const Mesh& mesh, const std::string& path)
{
  std::string text;
  for (std::size_t i = 0; i < mesh.xyz.size(); i += 3)
  {
    text += "v ";
    appendVertex(text, &mesh.xyz[i]);
  }
  for (std::size_t i = 0; i < mesh.faces.size(); i += 3)
  {
    text += "f " + std::to_string(mesh.faces[i] + 1) + " " + std::to_string(mesh.faces[i + 1] + 1) +
            " " + std::to_string(mesh.faces[i + 2] + 1) + "\n";
  }
  std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
}

void writeBinaryStl(const Mesh& mesh, const std::string& path)
{
  std::string data(80, ' ');
  const std::uint32_t count = std::uint32_t(mesh.faces.size() / 3);
  data.append(reinterpret_cast<const char*>(&count), 4);
  for (std::size_t t = 0; t < mesh.faces.size(); t += 3)
  {
    float record[12] = {0, 0, 1};
    for (int k = 0; k < 3; ++k)
    {
      std::memcpy(record + 3 + 3 * k, &mesh.xyz[3 * std::size_t(mesh.faces[t + k])], 12);
    }
    data.append(reinterpret_cast<const char*>(record), sizeof record);
    data.append(2, '\0');
  }
  std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

// The reference: the same grammar parsed the plain way, one
// std::getline and one std::istringstream per line, built with InsertNextPoint and one
// vtkTriangle per face. Returns null on any rejection.
vtkSmartPointer<vtkPolyData> streamReference(const std::string& path)
{
  std::ifstream in(path);
  if (!in)
  {
    return nullptr;
  }
  auto skippable = [](const std::string& line)
  {
    const auto p = line.find_first_not_of(" \t\r\v\f");
    return p == std::string::npos || line[p] == '#';
  };
  std::string line;
  auto nextLine = [&]()
  {
    while (std::getline(in, line))
    {
      if (!line.empty() && line.back() == '\r')
      {
        line.pop_back();
      }
      if (!skippable(line))
      {
        return true;
      }
    }
    return false;
  };
  if (!nextLine())
  {
    return nullptr;
  }
  // Header: a keyword ending in OFF, maybe with the counts; the counts alone; or other text.
  std::string countsText;
  {
    std::size_t p = line.find_first_not_of(" \t\r\v\f");
    std::size_t q = p;
    while (q < line.size() && std::isdigit(static_cast<unsigned char>(line[q])))
    {
      ++q;
    }
    std::size_t letters = q;
    while (q < line.size() && std::isalpha(static_cast<unsigned char>(line[q])))
    {
      ++q;
    }
    std::string word = line.substr(letters, q - letters);
    std::transform(word.begin(), word.end(), word.begin(), ::toupper);
    const bool keyword = word.size() >= 3 && word.compare(word.size() - 3, 3, "OFF") == 0;
    auto startsNumber = [](char c)
    { return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; };
    if (keyword)
    {
      std::size_t r = line.find_first_not_of(" \t\r\v\f", q);
      if (r != std::string::npos && startsNumber(line[r]))
      {
        countsText = line.substr(r);
      }
    }
    else if (startsNumber(line[p]))
    {
      countsText = line;
    }
    if (countsText.empty())
    {
      if (!nextLine())
      {
        return nullptr;
      }
      countsText = line;
    }
  }
  std::uint32_t vertexCount = 0, faceCount = 0;
  {
    std::istringstream counts(countsText);
    if (!(counts >> vertexCount >> faceCount))
    {
      return nullptr;
    }
  }
  auto points = vtkSmartPointer<vtkPoints>::New();
  for (std::uint32_t i = 0; i < vertexCount; ++i)
  {
    if (!nextLine())
    {
      return nullptr;
    }
    std::istringstream vertex(line);
    float x, y, z;
    if (!(vertex >> x >> y >> z))
    {
      return nullptr;
    }
    points->InsertNextPoint(double(x), double(y), double(z));
  }
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  if (vertexCount <= 0x80000000u)
  {
    cells->Use32BitStorage(); // as the reader stores ids that fit
  }
  for (std::uint32_t j = 0; j < faceCount && nextLine(); ++j)
  {
    std::istringstream face(line);
    std::uint32_t n, a, b, c;
    if (!(face >> n) || n != 3 || !(face >> a >> b >> c) || a >= vertexCount || b >= vertexCount ||
        c >= vertexCount)
    {
      return nullptr;
    }
    auto triangle = vtkSmartPointer<vtkTriangle>::New();
    triangle->GetPointIds()->SetId(0, a);
    triangle->GetPointIds()->SetId(1, b);
    triangle->GetPointIds()->SetId(2, c);
    cells->InsertNextCell(triangle);
  }
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetPolys(cells);
  return polyData;
}

/// A fresh reader of the given class run on `path`; its output, detached from the reader.
template <typename Reader> vtkSmartPointer<vtkPolyData> readMesh(const std::string& path)
{
  auto reader = vtkSmartPointer<Reader>::New();
  reader->SetFileName(path.c_str());
  reader->Update();
  return reader->GetOutput();
}

bool sameValues(vtkDataArray* a, vtkDataArray* b)
{
  return a && b && std::strcmp(a->GetClassName(), b->GetClassName()) == 0 &&
         a->GetNumberOfValues() == b->GetNumberOfValues() &&
         std::memcmp(a->GetVoidPointer(0), b->GetVoidPointer(0),
                     std::size_t(a->GetNumberOfValues()) * std::size_t(a->GetDataTypeSize())) == 0;
}

bool samePolyData(vtkPolyData* a, vtkPolyData* b)
{
  return a && b && sameValues(a->GetPoints()->GetData(), b->GetPoints()->GetData()) &&
         a->GetPolys()->IsStorage64Bit() == b->GetPolys()->IsStorage64Bit() &&
         sameValues(a->GetPolys()->GetOffsetsArray(), b->GetPolys()->GetOffsetsArray()) &&
         sameValues(a->GetPolys()->GetConnectivityArray(), b->GetPolys()->GetConnectivityArray());
}

double seconds(const std::function<void()>& work)
{
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double best(int runs, const std::function<void()>& work)
{
  double fastest = 1e300;
  for (int r = 0; r < runs; ++r)
  {
    fastest = std::min(fastest, seconds(work));
  }
  return fastest;
}

double median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

/// Two pieces of work timed in interleaved pairs whose order alternates, so that both see the
/// same machine load and the same state of the allocator and of the memory behind it.
struct PairedTimes
{
  double bestFirst, bestSecond;     // the least interfered-with run of each
  double medianFirst, medianSecond; // a typical run of each
};

PairedTimes timeInterleaved(int pairs, const std::function<void()>& first,
                            const std::function<void()>& second)
{
  std::vector<double> firstTimes, secondTimes;
  for (int pair = 0; pair < pairs; ++pair)
  {
    if (pair % 2 == 0)
    {
      firstTimes.push_back(seconds(first));
      secondTimes.push_back(seconds(second));
    }
    else
    {
      secondTimes.push_back(seconds(second));
      firstTimes.push_back(seconds(first));
    }
  }
  return {*std::min_element(firstTimes.begin(), firstTimes.end()),
          *std::min_element(secondTimes.begin(), secondTimes.end()), median(firstTimes),
          median(secondTimes)};
}

/// The whole file read into memory with read(2): what the page cache gives, the floor of any
/// reader of the same bytes. Returns the bytes read.
std::size_t pageCacheRead(const std::string& path)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
  {
    return 0;
  }
  std::vector<char> buffer(std::size_t(1) << 20);
  std::size_t total = 0;
  for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
  {
    total += std::size_t(got);
  }
  ::close(fd);
  return total;
}

/// The library's mesh holds vtkOBJReader's points and triangles (the benchmark's faces are
/// triangles, so VTK's cells are the triangles).
bool sameAsVtk(const partfile::Mesh& mesh, vtkPolyData* vtk)
{
  if (!mesh.ok() || !vtk || !vtk->GetPoints() ||
      vtk->GetNumberOfPoints() != vtkIdType(mesh.vertexCount()) ||
      vtk->GetNumberOfPolys() != vtkIdType(mesh.triangleCount()))
  {
    return false;
  }
  for (vtkIdType i = 0; i < vtk->GetNumberOfPoints(); ++i)
  {
    double p[3];
    vtk->GetPoint(i, p);
    for (int k = 0; k < 3; ++k)
    {
      if (float(p[k]) != mesh.xyz[3 * std::size_t(i) + std::size_t(k)])
      {
        return false;
      }
    }
  }
  vtkCellArray* polys = vtk->GetPolys();
  polys->InitTraversal();
  vtkIdType n = 0;
  const vtkIdType* ids = nullptr;
  for (std::size_t t = 0; polys->GetNextCell(n, ids); ++t)
  {
    if (n != 3 || std::uint32_t(ids[0]) != mesh.triangles[3 * t] ||
        std::uint32_t(ids[1]) != mesh.triangles[3 * t + 1] ||
        std::uint32_t(ids[2]) != mesh.triangles[3 * t + 2])
    {
      return false;
    }
  }
  return true;
}

double megabytes(const std::string& path)
{
  return double(QFileInfo(QString::fromStdString(path)).size()) / 1e6;
}

void row(const char* what, double mb, double s, const std::string& note = {})
{
  std::printf("  %-38s %8.1f MB %8.3f s %8.1f MB/s  %s\n", what, mb, s, mb / s, note.c_str());
}

std::string fixed3(double value)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

const char* verdict(bool met)
{
  return met ? "met" : "NOT MET";
}

// --- Helpers of the parallel and memory figures. ---

std::string loadAverage()
{
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double statusMB(const char* key)
{
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
  {
    if (line.rfind(key, 0) == 0)
    {
      return std::atof(line.c_str() + std::strlen(key)) * 1024.0 / 1e6; // kB
    }
  }
  return 0.0;
}

/// The growth of the resident set from construction to its peak: free heap memory is handed
/// back first, so that reused memory counts as new, and the kernel's peak is reset.
struct PeakMemory
{
  PeakMemory()
  {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    start = statusMB("VmRSS:");
  }
  double increaseMB() const { return statusMB("VmHWM:") - start; }
  double retainedMB() const
  {
    malloc_trim(0);
    return statusMB("VmRSS:") - start;
  }
  double start = 0.0;
};

double arrayMB(vtkPolyData* mesh)
{
  vtkCellArray* polys = mesh->GetPolys();
  return double(mesh->GetPoints()->GetData()->GetActualMemorySize() +
                polys->GetOffsetsArray()->GetActualMemorySize() +
                polys->GetConnectivityArray()->GetActualMemorySize()) *
         1024.0 / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication app(argc, argv);
  // "frame KIND PATH" is one side of the frame comparison, started by this program itself;
  // "frames" runs that comparison alone.
  if (argc > 3 && std::strcmp(argv[1], "frame") == 0)
  {
    return runFrameChild(argv[2], argv[3]);
  }
  if (argc > 1 && std::strcmp(argv[1], "frames") == 0)
  {
    benchFrames(argv[0]);
    return 0;
  }
  const int side = argc > 1 ? std::max(2, std::atoi(argv[1])) : 1000;
  const bool offOnly = argc > 2 && std::strcmp(argv[2], "off") == 0; // the OFF reader alone
  const bool quick =
      offOnly || (argc > 2 && std::strcmp(argv[2], "quick") == 0); // skips the slow readers

  QTemporaryDir dir;
  const std::string base = dir.path().toStdString();
  const std::string offPath = base + "/plate.off";
  const std::string stlPath = base + "/plate.stl";
  const std::string objPath = base + "/plate.obj";
  const Mesh mesh = wavyPlate(side);
  writeOff(mesh, offPath);
  if (!offOnly)
  {
    writeBinaryStl(mesh, stlPath);
    writeObj(mesh, objPath);
  }
  const std::size_t vertices = mesh.xyz.size() / 3, triangles = mesh.faces.size() / 3;
  std::printf("mesh input benchmark: wavy plate of %zu vertices and %zu triangles\n", vertices,
              triangles);

  const double offMB = megabytes(offPath), stlMB = megabytes(stlPath), objMB = megabytes(objPath);

  vtkSmartPointer<vtkPolyData> ours;
  const double tOff = best(7, [&] { ours = readMesh<vtkOFFReader>(offPath); });
  vtkSmartPointer<vtkPolyData> reference;
  const double tStream = quick ? 1e9 : best(1, [&] { reference = streamReference(offPath); });
  const bool identical =
      quick || (samePolyData(ours, reference) && ours->GetNumberOfPoints() == vtkIdType(vertices) &&
                ours->GetNumberOfPolys() == vtkIdType(triangles));
  // STL: the viewer's own reader against vtkSTLReader on the same binary file, whose output
  // it must give bit for bit.
  vtkSmartPointer<vtkPolyData> vtkStl, ownStl;
  const double tStl = offOnly ? 1e9 : best(3, [&] { vtkStl = readMesh<vtkSTLReader>(stlPath); });
  double tOwnStl = 1e9;
  bool stlIdentical = true;
  if (!offOnly)
  {
    tOwnStl = best(5, [&] { ownStl = readMesh<vtkBoundedSTLReader>(stlPath); });
    stlIdentical = samePolyData(ownStl, vtkStl) && ownStl->GetNumberOfPolys() > 0;
  }
  // The file library's STL reader alone, without the adapter's copy into VTK's arrays.
  auto parseStl = [](const std::string& path) { return partfile::readMesh(path).triangleCount(); };
  const double tStlParse = offOnly ? 1e9 : best(5, [&] { parseStl(stlPath); });
  // Corners aimed at one slot of a fixed hash, at two sizes: the merge's cost is to grow with
  // the file, not with its square.
  const std::string floodPath = base + "/flood.stl", flood2Path = base + "/flood2.stl";
  const std::size_t floodTriangles = 80000;
  double tFlood = 1e9, tFlood2 = 1e9;
  if (!offOnly)
  {
    using partfile::test::binaryStl;
    using partfile::test::floodingTriangles;
    std::ofstream(floodPath, std::ios::binary) << binaryStl(floodingTriangles(floodTriangles));
    std::ofstream(flood2Path, std::ios::binary) << binaryStl(floodingTriangles(2 * floodTriangles));
    tFlood = best(5, [&] { readMesh<vtkBoundedSTLReader>(floodPath); });
    tFlood2 = best(5, [&] { readMesh<vtkBoundedSTLReader>(flood2Path); });
  }

  vtkSmartPointer<vtkPolyData> vtkObj;
  const double tObj = quick ? 1e9 : best(1, [&] { vtkObj = readMesh<vtkOBJReader>(objPath); });
  // OBJ: the file library's own parser, against vtkOBJReader and against the page cache.
  partfile::Mesh partfileObj;
  const double tPartfileObj =
      offOnly ? 1e9 : best(5, [&] { partfileObj = partfile::readMesh(objPath); });
  const double tObjCache = offOnly ? 1e9 : best(5, [&] { pageCacheRead(objPath); });
  const bool objIdentical = quick || offOnly || sameAsVtk(partfileObj, vtkObj);
  vtkObj = nullptr;

  QWidget window;
  window.resize(400, 400);
  Scenovis viewer(&window);
  const QString offQPath = QString::fromStdString(offPath);
  // openVtkFile against the reader alone. Both free the previous mesh in their time, as a host's
  // next load does.
  const PairedTimes openPairs = timeInterleaved(
      9, [&] { ours = readMesh<vtkOFFReader>(offPath); }, [&] { viewer.openVtkFile(offQPath); });
  const double tBuild = best(5, [&] { buildTriangleMesh(mesh.xyz, mesh.faces, false); });
  const double tSetMesh =
      best(5, [&] { viewer.setVtkMesh({mesh.xyz}, {mesh.faces}, 1.0f, false); });

  std::printf("\n  %-38s %11s %10s %13s\n", "", "file", "time", "throughput");
  row("vtkOFFReader (OFF)", offMB, tOff,
      identical ? "output identical to the reference" : "OUTPUT DIFFERS FROM THE REFERENCE");
  if (!quick)
  {
    row("per-line istringstream reference (OFF)", offMB, tStream);
  }
  if (!offOnly)
  {
    row("vtkSTLReader (binary STL, merging)", stlMB, tStl);
    row("vtkBoundedSTLReader (binary STL)", stlMB, tOwnStl,
        stlIdentical ? "output identical to vtkSTLReader's" : "OUTPUT DIFFERS FROM vtkSTLReader'S");
    row("  of which the file library's parser", stlMB, tStlParse, "partfile::readMesh alone");
    row("vtkBoundedSTLReader, flooding corners", megabytes(floodPath), tFlood,
        std::to_string(floodTriangles) + " triangles aimed at one slot of a fixed hash");
    row("  the same at twice the size", megabytes(flood2Path), tFlood2);
  }
  if (!quick)
  {
    row("vtkOBJReader (OBJ)", objMB, tObj);
  }
  if (!offOnly)
  {
    row("partfile::readMesh (OBJ)", objMB, tPartfileObj,
        partfileObj.ok() ? (quick          ? std::string("best of 5")
                            : objIdentical ? "best of 5; triangles identical to vtkOBJReader's"
                                           : "TRIANGLES DIFFER FROM vtkOBJReader'S")
                         : partfileObj.error());
    row("page-cache read (OBJ)", objMB, tObjCache, "read(2) into a buffer, best of 5");
  }
  const double tOpen = openPairs.bestSecond;
  row("openVtkFile end to end (OFF)", offMB, tOpen,
      "best of 9 (median " + fixed3(openPairs.medianSecond) + " s): read, scene object");
  row("  vtkOFFReader beside it", offMB, openPairs.bestFirst,
      "best of 9 (median " + fixed3(openPairs.medianFirst) + " s), interleaved");
  std::printf("  %-38s %11s %8.3f s\n", "setVtkMesh from arrays", "", tSetMesh);
  std::printf("  %-38s %11s %8.3f s\n", "  of which the poly data build", "", tBuild);

  const double vsStream = tStream / tOff;
  const double vsStl = tStl / tOff;
  const double offRate = offMB / tOff;
  std::printf("\nratios (same mesh, by time):\n");
  if (!quick)
  {
    std::printf("  vtkOFFReader vs stream reference   %6.1fx   target >= 10x    %s\n", vsStream,
                verdict(vsStream >= 10.0));
  }
  if (!offOnly)
  {
    std::printf("  vtkOFFReader vs vtkSTLReader       %6.1fx   target >= 2x     %s"
                "   (by MB/s %.1fx)\n",
                vsStl, verdict(vsStl >= 2.0), offRate / (stlMB / tStl));
  }
  if (!quick)
  {
    std::printf("  vtkOFFReader vs vtkOBJReader       %6.1fx\n", tObj / tOff);
  }
  if (!quick)
  {
    std::printf("  partfile::readMesh vs vtkOBJReader  %6.1fx   target >= 5x     %s\n",
                tObj / tPartfileObj, verdict(tObj / tPartfileObj >= 5.0));
  }
  if (!offOnly)
  {
    std::printf("  partfile::readMesh (OBJ) vs page cache %5.1fx the time\n",
                tPartfileObj / tObjCache);
  }
  std::printf("  vtkBoundedSTLReader vs vtkSTLReader %6.1fx   target >= 5x     %s\n",
              tStl / tOwnStl, verdict(tStl / tOwnStl >= 5.0));
  if (!offOnly)
  {
    std::printf("  STL flooding corners, x2 input     %6.2fx the time  target <= 2.5x  %s\n",
                tFlood2 / tFlood, verdict(tFlood2 / tFlood <= 2.5));
  }
  if (!quick && !offOnly)
  {
    std::printf("  partfile OBJ vs vtkOBJReader      %6.1fx   target >= 5x     %s\n",
                tObj / tPartfileObj, verdict(tObj / tPartfileObj >= 5.0));
  }
  std::printf("  vtkOFFReader throughput          %8.1f MB/s target >= 350 %s\n", offRate,
              verdict(offRate >= 350.0));

  // --- The OFF reader across cores, and the memory of a load. ---
  bool parallelIdentical = true;
  {
    partfile::ReadOptions oneThread;
    oneThread.threads = 1;
    partfile::ReadOptions allThreads; // threads = 0, what vtkOFFReader does
    partfile::Mesh single, parallel;
    const PairedTimes threadPairs = timeInterleaved(
        7, [&] { single = partfile::readMesh(offPath, oneThread); },
        [&] { parallel = partfile::readMesh(offPath, allThreads); });
    parallelIdentical = single.ok() && parallel.ok() && single.xyz.size() == parallel.xyz.size() &&
                        std::memcmp(single.xyz.data(), parallel.xyz.data(),
                                    single.xyz.size() * sizeof(float)) == 0 &&
                        single.triangles == parallel.triangles;
    single = parallel = partfile::Mesh();
    // The bound of any reader of the file: its bytes copied out of the page cache.
    std::vector<char> bytes(std::size_t(1) << 20);
    const double tCache = best(7,
                               [&]
                               {
                                 const int fd = ::open(offPath.c_str(), O_RDONLY | O_CLOEXEC);
                                 while (::read(fd, bytes.data(), bytes.size()) > 0)
                                 {
                                 }
                                 ::close(fd);
                               });
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int threads = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    std::printf("\nOFF reader across cores (partfile::readMesh, %d cores; machine load %s):\n",
                threads, loadAverage().c_str());
    const double tOne = threadPairs.bestFirst, tAll = threadPairs.bestSecond;
    row("one thread", offMB, tOne,
        "best of 7 (median " + fixed3(threadPairs.medianFirst) + " s), interleaved");
    row("all threads", offMB, tAll,
        parallelIdentical ? "best of 7 (median " + fixed3(threadPairs.medianSecond) +
                                " s); output identical to one thread"
                          : "OUTPUT DIFFERS FROM ONE THREAD");
    row("page-cache read of the file", offMB, tCache, "best of 7, 1 MiB reads");
    const double ratio = tOne / tAll;
    const double target = threads >= 8 ? 3.0 : threads >= 2 ? 1.7 : 1.0;
    std::printf("  all threads vs one thread          %6.2fx   target >= %.1fx on %d threads  %s"
                "   (by medians %.2fx)\n",
                ratio, target, threads, verdict(ratio >= target),
                threadPairs.medianFirst / threadPairs.medianSecond);
    std::printf(
        "  all threads vs the page-cache read  %5.1f%% of its throughput; one thread %.1f%%\n",
        100.0 * tCache / tAll, 100.0 * tCache / tOne);
    // Set when the reader ran on one thread: the build from arrays is to cost a small share of
    // reading the same mesh from a file.
    const double buildShare = tBuild / tOne;
    std::printf(
        "  setVtkMesh poly data build         %6.1f%%   of the one-thread reader, target < 5%%"
        "  %s   (of all threads %.1f%%; whole call %.1f%%)\n",
        100.0 * buildShare, verdict(buildShare < 0.05), 100.0 * tBuild / tAll,
        100.0 * tSetMesh / tOne);
    const double openRatio = tOpen / openPairs.bestFirst;
    std::printf("  openVtkFile vs vtkOFFReader alone  %6.2fx the time  target <= 1.1x  %s"
                "   (best of 9 interleaved pairs; by medians %.2fx)\n",
                openRatio, verdict(openRatio <= 1.1),
                openPairs.medianSecond / openPairs.medianFirst);

    // Where openVtkFile's time beyond the read goes: the steps of its load, one at a time, on a
    // fresh output (nothing cached, no memory reused).
    VTKWidget* view = static_cast<VTKWidget*>(viewer.getVtkView());
    vtkSmartPointer<vtkPolyData> output = readMesh<vtkOFFReader>(offPath);
    auto detached = vtkSmartPointer<vtkPolyData>::New();
    const double tDetach = seconds([&] { detached->ShallowCopy(output); });
    clearSceneObjects(view, SceneRegistry::instance());
    const double tScene =
        seconds([&] { addSceneObject(view, SceneRegistry::instance(), detached, 0.7, 0.7, 0.7); });
    detached = nullptr;
    output = nullptr;
    const double tClear = seconds([&] { clearSceneObjects(view, SceneRegistry::instance()); });
    std::printf("  openVtkFile's steps beyond the read: detach %.4f s, scene object %.4f s"
                " (bounds, camera), clearing the previous mesh %.4f s\n",
                tDetach, tScene, tClear);
  }
  {
    VTKWidget* view = static_cast<VTKWidget*>(viewer.getVtkView());
    clearSceneObjects(view, SceneRegistry::instance());
    ours = nullptr;
    reference = nullptr;

    PeakMemory readPeak;
    vtkSmartPointer<vtkPolyData> output = readMesh<vtkOFFReader>(offPath);
    const double readIncrease = readPeak.increaseMB();
    const double arrays = arrayMB(output);
    const double perTriangle = 1e6 * arrays / double(output->GetNumberOfPolys());
    output = nullptr;

    PeakMemory openPeak;
    viewer.openVtkFile(offQPath);
    const double openIncrease = openPeak.increaseMB();
    const double openRetained = openPeak.retainedMB();
    clearSceneObjects(view, SceneRegistry::instance());

    std::printf("\nmemory of a load (RSS, MB = 1e6 bytes):\n");
    std::printf("  output arrays (points, offsets, ids) %8.1f MB  %5.1f bytes per triangle"
                "  target <= 24  %s  (%s-bit cells)\n",
                arrays, perTriangle, verdict(perTriangle <= 24.0), "32");
    std::printf(
        "  vtkOFFReader::Update peak          +%7.1f MB  %5.2fx the arrays  target <= 1.3x  %s\n",
        readIncrease, readIncrease / arrays, verdict(readIncrease / arrays <= 1.3));
    std::printf(
        "  openVtkFile peak                   +%7.1f MB  %5.2fx the arrays  (retained %.1f MB,"
        " %.1f bytes per triangle)\n",
        openIncrease, openIncrease / arrays, openRetained, 1e6 * openRetained / double(triangles));
  }

  clearSceneObjects(static_cast<VTKWidget*>(viewer.getVtkView()), SceneRegistry::instance());
  const bool plyIdentical = offOnly || plyRow(mesh.xyz, mesh.faces, base);
  // A plate of 24 x 24 holes: a model of a few MB that takes OpenCASCADE about a second.
  const bool stepAgrees = offOnly || stepRow(STEP_PLATE_WRITER, 24, base);
  // Frames of meshes from every reader and of a cloud, against bare VTK, each side a process.
  if (!quick)
  {
    benchFrames(argv[0]);
  }
  return identical && parallelIdentical && stlIdentical && objIdentical && plyIdentical &&
                 stepAgrees
             ? 0
             : 1;
}
