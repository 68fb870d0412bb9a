// The STEP and IGES readers: fixtures made by OpenCASCADE's own writers, read back through
// readMesh and checked against the exact geometry of the solids they describe.
#include "RefusedRead.h"
#include "TestFiles.h"

#include <Partfile/Partfile.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <IGESControl_Controller.hxx>
#include <IGESControl_Writer.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <STEPControl_Controller.hxx>
#include <STEPControl_Writer.hxx>
#include <gp_Ax2.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define CAD_TEST_LSAN 1
#endif

namespace
{
using partfile::Mesh;
using partfile::ReadOptions;
using partfile::test::TempDir;

constexpr double pi = 3.14159265358979323846;

// The solids of the fixtures, in millimetres. The box's hole runs along z through its middle.
struct BoxWithHole
{
  double x = 40, y = 30, z = 20, radius = 5;
  TopoDS_Shape shape() const
  {
    const TopoDS_Shape box = BRepPrimAPI_MakeBox(x, y, z).Shape();
    const gp_Ax2 axis(gp_Pnt(x / 2, y / 2, -1), gp_Dir(0, 0, 1));
    const TopoDS_Shape drill = BRepPrimAPI_MakeCylinder(axis, radius, z + 2).Shape();
    BRepAlgoAPI_Cut cut(box, drill);
    return cut.Shape();
  }
  double area() const
  {
    return 2 * (x * y + x * z + y * z) - 2 * pi * radius * radius + 2 * pi * radius * z;
  }
  double volume() const { return x * y * z - pi * radius * radius * z; }
  double diagonal() const { return std::sqrt(x * x + y * y + z * z); }
};

struct Cylinder
{
  double radius = 10, height = 30;
  TopoDS_Shape shape() const { return BRepPrimAPI_MakeCylinder(radius, height).Shape(); }
  double area() const { return 2 * pi * radius * radius + 2 * pi * radius * height; }
  double volume() const { return pi * radius * radius * height; }
  double diagonal() const
  {
    return std::sqrt(8 * radius * radius + height * height); // of its bounding box
  }
};

// How far a tessellation of a round face may fall short of it. Triangles have their corners on
// the surface, so a circle of `radius` becomes an inscribed polygon whose steps are at most the
// angular deflection and whose chords stray at most the linear deflection from the arc: each
// step spans at most 2 * phi. The polygon's perimeter is sin(phi) / phi of the circle's, its
// area sin(2 phi) / (2 phi) of the disk's.
double halfStep(double radius, double linear, double angular)
{
  return std::min(angular / 2, std::acos(1 - std::min(1.0, linear / radius)));
}
double sinc(double x)
{
  return std::sin(x) / x;
}
double roundError(double radius, double height, int disks, double linear, double angular)
{
  const double phi = halfStep(radius, linear, angular);
  return (1 - sinc(phi)) * 2 * pi * radius * height +
         disks * (1 - sinc(2 * phi)) * pi * radius * radius;
}

struct Measures
{
  double area = 0;
  double volume = 0; // signed, by the divergence theorem: positive when triangles face out
};

Measures measure(const Mesh& mesh)
{
  Measures m;
  for (std::size_t t = 0; t + 2 < mesh.triangles.size(); t += 3)
  {
    double p[3][3];
    for (int k = 0; k < 3; ++k)
    {
      for (int c = 0; c < 3; ++c)
      {
        p[k][c] = mesh.xyz[3 * mesh.triangles[t + std::size_t(k)] + std::size_t(c)];
      }
    }
    const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    m.area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    m.volume += (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                 p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                 p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
                6;
  }
  return m;
}

// OpenCASCADE's writers report to its default messenger; the fixtures are made quietly.
class QuietOcct
{
public:
  QuietOcct() : saved(Message::DefaultMessenger()->Printers())
  {
    Message::DefaultMessenger()->ChangePrinters().Clear();
  }
  ~QuietOcct() { Message::DefaultMessenger()->ChangePrinters() = saved; }

private:
  Message_SequenceOfPrinters saved;
};

// The writers set up OpenCASCADE's translators on first use, and the STEP writer its default
// axis on its first transfer: one-time tables that LeakSanitizer reports as lost at exit. The
// reader sets up its translators the same way, out of the leak check's sight.
void initialiseTranslators()
{
  static bool done = false;
  if (done)
  {
    return;
  }
  done = true;
#ifdef CAD_TEST_LSAN
  __lsan_disable();
#endif
  STEPControl_Controller::Init();
  IGESControl_Controller::Init();
  STEPControl_Writer first;
  first.Transfer(BRepPrimAPI_MakeBox(1, 1, 1).Shape(), STEPControl_AsIs);
#ifdef CAD_TEST_LSAN
  __lsan_enable();
#endif
}

// Writes `shape` as STEP in `unit` (the file's own unit; the shape's numbers are written as they
// are, as OpenCASCADE 7.6 does when only the file's unit is set).
std::string writeStep(const TopoDS_Shape& shape, const std::string& path, const char* unit = "MM")
{
  QuietOcct quiet;
  initialiseTranslators();
  STEPControl_Writer writer;
  Interface_Static::SetCVal("write.step.unit", unit);
  const IFSelect_ReturnStatus transferred = writer.Transfer(shape, STEPControl_AsIs);
  const IFSelect_ReturnStatus written = writer.Write(path.c_str());
  Interface_Static::SetCVal("write.step.unit", "MM");
  EXPECT_EQ(transferred, IFSelect_RetDone);
  EXPECT_EQ(written, IFSelect_RetDone);
  return path;
}

// Writes `shape` as an IGES solid (B-rep mode) whose file unit is `unit`; the writer converts
// the shape's millimetres into it.
std::string writeIges(const TopoDS_Shape& shape, const std::string& path, const char* unit = "MM")
{
  QuietOcct quiet;
  initialiseTranslators();
  IGESControl_Writer writer(unit, 1);
  EXPECT_TRUE(writer.AddShape(shape));
  writer.ComputeModel();
  EXPECT_TRUE(writer.Write(path.c_str()));
  return path;
}

// A bounds check in millimetres.
void expectBox(const Mesh& mesh, const std::array<double, 3>& size, double tolerance)
{
  const partfile::Bounds box = mesh.bounds();
  ASSERT_TRUE(box.valid);
  for (int k = 0; k < 3; ++k)
  {
    EXPECT_NEAR(box.max[k] - box.min[k], size[k], tolerance) << "axis " << k;
  }
}

TEST(CadFile, SolidsAreTessellatedWithinTheDeflectionAndFaceOutwards)
{
  TempDir dir;
  const BoxWithHole part;
  const Cylinder cylinder;
  struct Case
  {
    std::string path;
    double area, volume, diagonal;
    double radius, height;
    int disks;
    std::size_t minTriangles, maxTriangles;
  };
  const std::vector<Case> cases = {
      {writeStep(part.shape(), dir.path("part.step")), part.area(), part.volume(), part.diagonal(),
       part.radius, part.z, 2, 40, 20000},
      {writeIges(part.shape(), dir.path("part.igs")), part.area(), part.volume(), part.diagonal(),
       part.radius, part.z, 2, 40, 20000},
      {writeStep(cylinder.shape(), dir.path("cylinder.STP")), cylinder.area(), cylinder.volume(),
       cylinder.diagonal(), cylinder.radius, cylinder.height, 2, 30, 20000},
      {writeIges(cylinder.shape(), dir.path("cylinder.IGES")), cylinder.area(), cylinder.volume(),
       cylinder.diagonal(), cylinder.radius, cylinder.height, 2, 30, 20000},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.path);
    // The default deflections, then a fine linear one that must tighten the result.
    std::size_t coarseTriangles = 0;
    for (const double linear : {0.0, 0.01})
    {
      SCOPED_TRACE(linear);
      ReadOptions options;
      options.linearDeflection = linear;
      const Mesh mesh = partfile::readMesh(c.path, options);
      ASSERT_TRUE(mesh.ok()) << mesh.error();
      for (const std::uint32_t index : mesh.triangles)
      {
        ASSERT_LT(index, mesh.vertexCount());
      }
      const double deflection = linear > 0 ? linear : 0.001 * c.diagonal;
      const double bound = roundError(c.radius, c.height, c.disks, deflection, 0.5);
      const Measures m = measure(mesh);
      EXPECT_NEAR(m.area, c.area, bound + 1e-4 * c.area);
      EXPECT_NEAR(m.volume, c.volume, bound * c.radius + 1e-4 * c.volume);
      EXPECT_GT(m.volume, 0) << "triangles face inwards";
      if (linear == 0)
      {
        coarseTriangles = mesh.triangleCount();
        EXPECT_GE(mesh.triangleCount(), c.minTriangles);
        EXPECT_LE(mesh.triangleCount(), c.maxTriangles);
      }
      else
      {
        EXPECT_GT(mesh.triangleCount(), 2 * coarseTriangles);
      }
    }
  }
}

TEST(CadFile, ModelsAreInMillimetresWhateverTheFileUnit)
{
  TempDir dir;
  // STEP: the writer keeps the numbers and labels them inches, so 1 x 2 x 3 is 25.4 x 50.8 x
  // 76.2 mm. IGES: the writer converts 10 x 20 x 30 mm into inches, read back as millimetres.
  const std::string step =
      writeStep(BRepPrimAPI_MakeBox(1, 2, 3).Shape(), dir.path("inch.step"), "INCH");
  const std::string text = partfile::test::readFile(step);
  ASSERT_NE(text.find("INCH"), std::string::npos);
  ASSERT_NE(text.find("(0.,0.,3.)"), std::string::npos) << "the writer scaled the numbers";
  const Mesh stepMesh = partfile::readMesh(step);
  ASSERT_TRUE(stepMesh.ok()) << stepMesh.error();
  expectBox(stepMesh, {{25.4, 50.8, 76.2}}, 1e-4);

  const std::string iges =
      writeIges(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), dir.path("inch.igs"), "IN");
  ASSERT_NE(partfile::test::readFile(iges).find("4HINCH"), std::string::npos);
  const Mesh igesMesh = partfile::readMesh(iges);
  ASSERT_TRUE(igesMesh.ok()) << igesMesh.error();
  expectBox(igesMesh, {{10, 20, 30}}, 1e-3);
}

// Oriented edges each on the next, `count` deep, the last on a vertex.
std::string deepChain(int count)
{
  std::string text;
  for (int i = 1; i <= count; ++i)
  {
    text +=
        "#" + std::to_string(i) + "=ORIENTED_EDGE('',*,*,#" + std::to_string(i + 1) + ",.T.);\n";
  }
  return text + "#" + std::to_string(count + 1) + "=CARTESIAN_POINT('',(0.,0.,0.));\n";
}

TEST(CadFile, FilesWithoutAShapeAreRefusedWithOpenCascadesReason)
{
  TempDir dir;
  const std::string header = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('x'),'2;1');\n"
                             "FILE_NAME('a','b',(''),(''),'','','');\n"
                             "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\n"
                             "ENDSEC;\nDATA;\n";
  const std::string end = "ENDSEC;\nEND-ISO-10303-21;\n";
  struct Case
  {
    std::string name, content, message;
  };
  const std::vector<Case> cases = {
      {"syntax.step", header + "#1=CARTESIAN_POINT('',(0.,0.,;\n" + end,
       "OpenCASCADE could not parse it as STEP: Undefined Parsing: Line 9: Incorrect syntax: "
       "unexpected ';'"},
      // Checked before OpenCASCADE sees them: its loader recurses along these and overflows.
      {"unresolved.step", header + "#1=CARTESIAN_POINT('',(0.,0.,#9));\n" + end,
       "refers to instance #9, which it does not define (in #1)."},
      {"cycle.step",
       header + "#1=ORIENTED_EDGE('',*,*,#2,.T.);\n#2=ORIENTED_EDGE('',*,*,#1,.T.);\n" + end,
       "holds a cycle of references through #1."},
      {"deep.step", header + deepChain(500) + end,
       "nests its instances more than 400 deep, at #401."},
      // A reference inside a string or a comment is text.
      {"quoted.step", header + "#1=CARTESIAN_POINT('#7 /* ''#8',(0.,0.,0.)); /* #9 */\n" + end,
       "holds no shape: OpenCASCADE found nothing to transfer"},
      {"truncated.stp", header.substr(0, 40),
       "OpenCASCADE could not parse it as STEP: Undefined Parsing: Line 4: Incorrect syntax: "
       "unexpected end"},
      {"empty.step", header + end, "holds no shape: OpenCASCADE found nothing to transfer"},
      {"point.step", header + "#1=CARTESIAN_POINT('',(0.,0.,0.));\n" + end,
       "holds no shape: OpenCASCADE found nothing to transfer"},
      {"fake.igs", std::string(72, ' ') + "S      1\n" + "not an iges file\n",
       "holds no shape: OpenCASCADE found nothing to transfer in its IGES data."},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.content);
    const Mesh mesh = partfile::readMesh(path);
    partfile::test::expectRefusedStartingWith(mesh, "File " + path + ": " + c.message);
  }
  // A shape OpenCASCADE transfers, but without faces.
  const std::string vertex =
      writeStep(BRepBuilderAPI_MakeVertex(gp_Pnt(1, 2, 3)).Shape(), dir.path("vertex.step"));
  EXPECT_EQ(partfile::readMesh(vertex).error(),
            "File " + vertex +
                ": holds no face: OpenCASCADE transferred a shape without "
                "surfaces.");
}

TEST(CadFile, ContentDecidesOverTheSuffix)
{
  TempDir dir;
  const TopoDS_Shape box = BRepPrimAPI_MakeBox(1, 2, 3).Shape();
  const std::string step = partfile::test::readFile(writeStep(box, dir.path("box.step")));
  const std::string iges = partfile::test::readFile(writeIges(box, dir.path("box.igs")));
  struct Case
  {
    std::string name, content, message;
  };
  const std::vector<Case> cases = {
      {"step.igs", step, "holds STEP data, not IGES data."},
      {"iges.stp", iges, "holds IGES data, not STEP data."},
  };
  for (const Case& c : cases)
  {
    const std::string path = dir.write(c.name, c.content);
    EXPECT_EQ(partfile::readMesh(path).error(), "File " + path + ": " + c.message);
  }
  // Named for no format: the content chooses the reader.
  EXPECT_TRUE(partfile::readMesh(dir.write("model", step)).ok());
  EXPECT_TRUE(partfile::readMesh(dir.write("model.dat", iges)).ok());
  EXPECT_EQ(partfile::readPoints(dir.path("box.step")).error(),
            "File " + dir.path("box.step") +
                ": holds STEP data, which has no points; a point file is " +
                partfile::formatList(partfile::Kind::points) + ".");
}

TEST(CadFile, StepNamedStlIsNamedForItsContent)
{
  bool stl = false;
  for (const partfile::Format& format : partfile::formats())
  {
    stl = stl || (format.name == "STL" && format.mesh);
  }
  if (!stl)
  {
    GTEST_SKIP() << "the table has no STL reader to refuse the file for";
  }
  TempDir dir;
  const std::string path =
      dir.write("part.stl", partfile::test::readFile(writeStep(BRepPrimAPI_MakeBox(1, 2, 3).Shape(),
                                                               dir.path("part.step"))));
  EXPECT_EQ(partfile::readMesh(path).error(), "File " + path + ": holds STEP data, not STL data.");
}

// A part fine enough that its tessellation takes long enough for progress to be reported.
std::string finePart(const TempDir& dir)
{
  return writeStep(BoxWithHole{}.shape(), dir.path("fine.step"));
}
ReadOptions fineOptions()
{
  ReadOptions options;
  options.linearDeflection = 0.0001;
  options.angularDeflection = 0.005;
  return options;
}

TEST(CadFile, ProgressRisesToOneAndCancelStopsTheRead)
{
  TempDir dir;
  const std::string path = finePart(dir);
  {
    std::vector<double> reports;
    ReadOptions options = fineOptions();
    options.progress = [&](double fraction) { reports.push_back(fraction); };
    const Mesh mesh = partfile::readMesh(path, options);
    ASSERT_TRUE(mesh.ok()) << mesh.error();
    ASSERT_GE(reports.size(), 2u) << "no progress before the end";
    EXPECT_GT(reports.front(), 0.0);
    EXPECT_LT(reports.front(), 1.0);
    for (std::size_t i = 1; i < reports.size(); ++i)
    {
      EXPECT_GE(reports[i], reports[i - 1]);
    }
    EXPECT_EQ(reports.back(), 1.0);
  }
  // Cancelled before it starts, and from the first progress report on, inside OpenCASCADE.
  for (const bool early : {true, false})
  {
    SCOPED_TRACE(early);
    std::atomic<bool> cancel{early};
    ReadOptions options = fineOptions();
    options.cancel = &cancel;
    options.progress = [&](double) { cancel = true; };
    const Mesh mesh = partfile::readMesh(path, options);
    partfile::test::expectRefused(mesh, "File " + path + ": cancelled.");
  }
}

TEST(CadFile, ConcurrentReadsGiveTheMeshesOfSerialOnes)
{
  TempDir dir;
  const std::vector<std::string> paths = {
      writeStep(BoxWithHole{}.shape(), dir.path("part.step")),
      writeIges(BoxWithHole{}.shape(), dir.path("part.igs")),
      writeStep(Cylinder{}.shape(), dir.path("cylinder.step")),
      writeIges(Cylinder{}.shape(), dir.path("cylinder.igs")),
  };
  std::vector<Mesh> serial;
  for (const std::string& path : paths)
  {
    ReadOptions options;
    options.threads = 1;
    serial.push_back(partfile::readMesh(path, options));
    ASSERT_TRUE(serial.back().ok()) << serial.back().error();
  }
  // Several reads at once, each meshing on all cores: the shared OpenCASCADE state is guarded.
  std::vector<Mesh> concurrent(paths.size() * 2);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < concurrent.size(); ++i)
  {
    threads.emplace_back([&, i] { concurrent[i] = partfile::readMesh(paths[i % paths.size()]); });
  }
  for (std::thread& thread : threads)
  {
    thread.join();
  }
  for (std::size_t i = 0; i < concurrent.size(); ++i)
  {
    SCOPED_TRACE(paths[i % paths.size()]);
    ASSERT_TRUE(concurrent[i].ok()) << concurrent[i].error();
    EXPECT_EQ(concurrent[i].triangles, serial[i % paths.size()].triangles);
    EXPECT_EQ(concurrent[i].xyz, serial[i % paths.size()].xyz);
  }
}
} // namespace
