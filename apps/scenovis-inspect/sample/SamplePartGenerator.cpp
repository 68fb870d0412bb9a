// make-sample-part: writes the inspection application's sample data into a folder: the CAD
// model of a machined block (STEP, and STL tessellated from it) and a simulated partial scan of
// the part as it came off the machine, with two machining errors of known size. Deterministic;
// rerun it to regenerate apps/data/sample_part.*.
//
// The part (mm): a block 80 x 50 x 20 with a pocket 30 x 20 x 6 in its top and a shoulder 12 mm
// high along its right end. As machined, the pocket's floor is 0.3 mm too deep and the
// shoulder's face stands 0.15 mm proud. The scanner saw the part from above and in front: the
// top, the pocket, the shoulder and its wall, the front and the right end; not the back, the
// left end or the bottom. The scan is given in the scanner's frame, away from the model's, so
// that the application must find the pose itself.
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPControl_Writer.hxx>
#include <StlAPI_Writer.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Pnt.hxx>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

constexpr double pocketError = -0.3;   // the floor lies this far below the drawing
constexpr double shoulderError = 0.15; // the shoulder's face lies this far above it
constexpr double spacing = 0.8;        // the scanner's point spacing
constexpr double margin = 0.5;         // no point closer than this to a face's edge
constexpr double noise = 0.01;         // standard deviation along the normal

TopoDS_Shape makeModel()
{
  const TopoDS_Shape block = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), gp_Pnt(80, 50, 20)).Shape();
  // The tools reach past the block so that no face of zero thickness is left.
  const TopoDS_Shape pocket = BRepPrimAPI_MakeBox(gp_Pnt(15, 15, 14), gp_Pnt(45, 35, 21)).Shape();
  const TopoDS_Shape shoulder = BRepPrimAPI_MakeBox(gp_Pnt(60, -1, 12), gp_Pnt(81, 51, 21)).Shape();
  BRepAlgoAPI_Cut withPocket(block, pocket);
  BRepAlgoAPI_Cut part(withPocket.Shape(), shoulder);
  return part.Shape();
}

/// A rectangle of the machined part's surface: the point at (u, v) is origin + u * du + v * dv,
/// u in [0, lengthU], v in [0, lengthV]; `normal` points out of the material.
struct Face
{
  std::array<double, 3> origin, du, dv, normal;
  double lengthU, lengthV;
  /// A rectangle in (u, v) that the face does not cover (the pocket's opening in the top).
  std::array<double, 4> hole = {0, 0, 0, 0};
};

/// A small deterministic generator, so that the scan is the same with every standard library.
struct Random
{
  std::uint64_t state;
  double uniform()
  {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>((state >> 11) + 1) / 9007199254740993.0;
  }
  double normal()
  {
    const double pi = 3.14159265358979323846;
    return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * pi * uniform());
  }
};

std::vector<Face> machinedFaces()
{
  const double floorZ = 14 + pocketError, shoulderZ = 12 + shoulderError;
  return {
      // The top, without the pocket's opening.
      {{0, 0, 20}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 60, 50, {15, 15, 45, 35}},
      // The pocket's floor and the two walls that face the scanner.
      {{15, 15, floorZ}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 30, 20},
      {{15, 35, floorZ}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}, 30, 20 - floorZ},
      {{45, 15, floorZ}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, 20, 20 - floorZ},
      // The shoulder's face and its wall.
      {{60, 0, shoulderZ}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 20, 50},
      {{60, 0, shoulderZ}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, 50, 20 - shoulderZ},
      // The front, up to the top and up to the shoulder, and the right end.
      {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}, 60, 20},
      {{60, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}, 20, shoulderZ},
      {{80, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, 50, shoulderZ},
  };
}

/// The scanner's frame: the part turned by 35 degrees about z and 12 about x, and moved.
std::array<double, 3> toScanner(const std::array<double, 3>& p)
{
  const double pi = 3.14159265358979323846;
  const double a = 35 * pi / 180, b = 12 * pi / 180;
  const double x1 = std::cos(a) * p[0] - std::sin(a) * p[1],
               y1 = std::sin(a) * p[0] + std::cos(a) * p[1];
  const double y2 = std::cos(b) * y1 - std::sin(b) * p[2],
               z2 = std::sin(b) * y1 + std::cos(b) * p[2];
  return {x1 + 120, y2 - 35, z2 + 250};
}

bool writeScan(const std::string& path)
{
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f)
  {
    return false;
  }
  std::fprintf(f,
               "# Simulated partial scan of sample_part.step, in the scanner's frame (mm).\n"
               "# Machining errors: the pocket's floor %.2f mm, the shoulder's face %+.2f mm.\n",
               pocketError, shoulderError);
  Random random{20261225};
  for (const Face& face : machinedFaces())
  {
    for (double u = margin; u <= face.lengthU - margin + 1e-9; u += spacing)
    {
      for (double v = margin; v <= face.lengthV - margin + 1e-9; v += spacing)
      {
        const std::array<double, 4>& h = face.hole;
        if (u > h[0] - margin && u < h[2] + margin && v > h[1] - margin && v < h[3] + margin &&
            h[2] > h[0])
        {
          continue;
        }
        const double e = noise * random.normal();
        std::array<double, 3> p;
        for (int k = 0; k < 3; ++k)
        {
          p[k] = face.origin[k] + u * face.du[k] + v * face.dv[k] + e * face.normal[k];
        }
        const std::array<double, 3> s = toScanner(p);
        std::fprintf(f, "%.4f %.4f %.4f\n", s[0], s[1], s[2]);
      }
    }
  }
  return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 2)
  {
    std::fprintf(stderr, "usage: make-sample-part FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const TopoDS_Shape model = makeModel();
  STEPControl_Writer step;
  if (step.Transfer(model, STEPControl_AsIs) != IFSelect_RetDone ||
      step.Write((folder + "/sample_part.step").c_str()) != IFSelect_RetDone)
  {
    std::fprintf(stderr, "make-sample-part: cannot write the STEP model\n");
    return 1;
  }
  // Flat faces: any deflection gives the exact surface; a small one keeps the STL honest.
  BRepMesh_IncrementalMesh mesh(model, 0.01);
  StlAPI_Writer stl;
  stl.ASCIIMode() = false;
  if (!stl.Write(model, (folder + "/sample_part.stl").c_str()))
  {
    std::fprintf(stderr, "make-sample-part: cannot write the STL model\n");
    return 1;
  }
  if (!writeScan(folder + "/sample_part_scan.xyz"))
  {
    std::fprintf(stderr, "make-sample-part: cannot write the scan\n");
    return 1;
  }
  std::printf("Wrote sample_part.step, sample_part.stl and sample_part_scan.xyz in %s\n",
              folder.c_str());
  return 0;
}
