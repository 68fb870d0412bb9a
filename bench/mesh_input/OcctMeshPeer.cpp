/*
 * Loads a STEP file and tessellates it with OpenCASCADE, then counts the triangles over the faces.
 * Each step feeds the next: the shape gives the bounding box, the box the diagonal, the diagonal
 * the deflection. Failures come back as ok == false, OpenCASCADE's exceptions included.
 */
#include "OcctMeshPeer.h"

#include <BRepBndLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>

#include <cmath>

namespace peer
{
OcctMesh occtReadAndMesh(const std::string& path, double relativeDeflection, bool parallel)
{
  OcctMesh result;
  try
  {
    // The default messenger is process-wide, so it stays without printers after this call.
    Message::DefaultMessenger()->ChangePrinters().Clear();
    STEPControl_Reader reader;
    if (reader.ReadFile(path.c_str()) != IFSelect_RetDone || reader.TransferRoots() == 0)
    {
      return result;
    }
    const TopoDS_Shape shape = reader.OneShape();
    Bnd_Box box;
    BRepBndLib::Add(shape, box);
    // A void box has no diagonal to scale the deflection by.
    if (box.IsVoid())
    {
      return result;
    }
    result.diagonal = std::sqrt(box.SquareExtent());
    // Standard_False makes the deflection an absolute length: a diagonal of 500 at 0.001 gives
    // 0.5.
    BRepMesh_IncrementalMesh mesher(shape, relativeDeflection * result.diagonal, Standard_False,
                                    0.5, parallel ? Standard_True : Standard_False);
    for (TopExp_Explorer faces(shape, TopAbs_FACE); faces.More(); faces.Next())
    {
      TopLoc_Location location;
      const Handle(Poly_Triangulation) triangulation =
          BRep_Tool::Triangulation(TopoDS::Face(faces.Current()), location);
      // A face the mesher left without triangles has a null handle.
      if (!triangulation.IsNull())
      {
        result.triangles += std::size_t(triangulation->NbTriangles());
      }
    }
    result.ok = result.triangles > 0;
  }
  catch (const Standard_Failure&)
  {
    result.ok = false;
  }
  return result;
}
} // namespace peer
