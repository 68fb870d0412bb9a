/*
 * Turns a CAD shape into one indexed triangle mesh. meshShape first measures the shape, because
 * the default deflection derives from its box, then lets the mesher store a triangulation on the
 * faces, and last walks the faces to append each one to a single Mesh. A face's indices are offset
 * by the vertices already in the mesh, so its nodes and triangles go in together before the next
 * face starts. A shape that yields no triangle ends in FormatError, not in an empty mesh.
 */
#include "CadMeshing.h"

#include "ReadContext.h"

#include <BRepBndLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Message_ProgressScope.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>

#include <tbb/task_arena.h>

#include <cmath>
#include <limits>
#include <string>

namespace partfile
{
namespace
{
constexpr double defaultAngle = 0.5;
constexpr double relativeDeflection = 0.001;

// The explorer visits a face once per occurrence, so one shared by two solids counts twice.
// meshShape merges with the same walk, which keeps this count equal to its progress steps.
std::size_t countFaces(const TopoDS_Shape& shape)
{
  std::size_t faces = 0;
  for (TopExp_Explorer face(shape, TopAbs_FACE); face.More(); face.Next())
  {
    ++faces;
  }
  return faces;
}

// The diagonal of the shape's box from its geometry (not from a triangulation it may carry).
double diagonal(const TopoDS_Shape& shape)
{
  Bnd_Box box;
  BRepBndLib::Add(shape, box, Standard_False);
  // A shape without geometry leaves the box void; the 0 makes meshShape refuse it.
  if (box.IsVoid())
  {
    return 0;
  }
  return std::sqrt(box.SquareExtent());
}

IMeshTools_Parameters meshParameters(const ReadOptions& options, double diagonal)
{
  IMeshTools_Parameters parameters;
  // NaN fails the comparison and infinity fails isfinite, so both get the default too: a diagonal
  // of 500 mm gives 0.5 mm.
  parameters.Deflection = options.linearDeflection > 0 && std::isfinite(options.linearDeflection)
                              ? options.linearDeflection
                              : relativeDeflection * diagonal;
  parameters.Angle = options.angularDeflection > 0 && std::isfinite(options.angularDeflection)
                         ? options.angularDeflection
                         : defaultAngle;
  // The deflection is an absolute length, not a fraction of each edge's size.
  parameters.Relative = Standard_False;
  // Zero threads also means parallel, but without the arena that tessellate sets up.
  parameters.InParallel = options.threads != 1;
  return parameters;
}

void tessellate(const TopoDS_Shape& shape, const IMeshTools_Parameters& parameters,
                unsigned threads, const Message_ProgressRange& progress)
{
  // OpenCASCADE's parallel loops run on TBB: an arena of the asked size bounds them.
  if (threads > 1)
  {
    // Capped before the conversion, so a huge request cannot overflow int.
    tbb::task_arena arena(int(std::min<unsigned>(threads, 1024)));
    // The constructor does the meshing and leaves the result on the shape's faces, so the mesher
    // object can be dropped at once.
    arena.execute([&] { BRepMesh_IncrementalMesh mesher(shape, parameters, progress); });
    return;
  }
  BRepMesh_IncrementalMesh mesher(shape, parameters, progress);
}

// Appends one face's triangulation, placed by its location and wound as its orientation says.
void appendFace(const TopoDS_Face& face, Mesh& mesh)
{
  TopLoc_Location location;
  const Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(face, location);
  if (triangulation.IsNull() || triangulation->NbTriangles() == 0)
  {
    return;
  }
  const std::size_t base = mesh.vertexCount();
  const Standard_Integer nodes = triangulation->NbNodes();
  // Checked before anything is appended, so the narrowing of indices below loses nothing.
  if (base + std::size_t(nodes) > std::numeric_limits<std::uint32_t>::max())
  {
    throw FormatError("tessellates into more vertices than a mesh can index");
  }
  const gp_Trsf placement = location.Transformation();
  for (Standard_Integer i = 1; i <= nodes; ++i)
  {
    const gp_Pnt p = triangulation->Node(i).Transformed(placement);
    const float xyz[3] = {float(p.X()), float(p.Y()), float(p.Z())};
    // A double such as 1e39 is finite but becomes infinite as a float, hence the test after the
    // conversion.
    if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2]))
    {
      throw FormatError("has coordinates beyond the range of a float");
    }
    mesh.xyz.insert(mesh.xyz.end(), xyz, xyz + 3);
  }
  const bool reversed = face.Orientation() == TopAbs_REVERSED;
  for (Standard_Integer i = 1; i <= triangulation->NbTriangles(); ++i)
  {
    Standard_Integer a = 0, b = 0, c = 0;
    triangulation->Triangle(i).Get(a, b, c);
    if (a < 1 || b < 1 || c < 1 || a > nodes || b > nodes || c > nodes)
    {
      continue; // no mesher writes these; a triangulation read from the file might
    }
    if (reversed)
    {
      std::swap(b, c);
    }
    // Nodes count from 1 and mesh vertices from 0: with 24 vertices already merged, node 1 becomes
    // index 24.
    mesh.triangles.push_back(std::uint32_t(base + std::size_t(a - 1)));
    mesh.triangles.push_back(std::uint32_t(base + std::size_t(b - 1)));
    mesh.triangles.push_back(std::uint32_t(base + std::size_t(c - 1)));
  }
}
} // namespace

Mesh meshShape(const TopoDS_Shape& shape, ReadContext& context,
               const Message_ProgressRange& progress)
{
  const std::size_t faces = countFaces(shape);
  if (faces == 0)
  {
    throw FormatError("holds no face: OpenCASCADE transferred a shape without surfaces");
  }
  const double extent = diagonal(shape);
  // Written as a negation so that NaN is refused as well.
  if (!(extent > 0) || !std::isfinite(extent))
  {
    throw FormatError("holds faces without extent");
  }
  const ReadOptions& options = context.options();
  Message_ProgressScope scope(progress, "Tessellating", 10);
  tessellate(shape, meshParameters(options, extent), options.threads, scope.Next(8));
  // A cancelled mesher may return early with faces missing; this stops the read before such a
  // result is merged.
  context.checkCancel();

  Mesh mesh;
  Message_ProgressScope merging(scope.Next(2), "Merging faces", double(faces));
  for (TopExp_Explorer face(shape, TopAbs_FACE); face.More(); face.Next(), merging.Next())
  {
    context.checkCancel();
    appendFace(TopoDS::Face(face.Current()), mesh);
  }
  if (mesh.triangles.empty())
  {
    throw FormatError("could not be tessellated: OpenCASCADE's mesher made no triangle of its " +
                      std::to_string(faces) + (faces == 1 ? " face" : " faces"));
  }
  return mesh;
}
} // namespace partfile
