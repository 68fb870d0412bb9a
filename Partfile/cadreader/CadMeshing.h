#pragma once

#include <Partfile/Partfile.h>

#include <Message_ProgressRange.hxx>
#include <TopoDS_Shape.hxx>

namespace partfile
{
class ReadContext;

/// Tessellates `shape` (in millimetres) with BRepMesh_IncrementalMesh and merges its faces into
/// one mesh: each face's location applied, the winding of reversed faces flipped so that every
/// triangle faces outwards as the shape's orientation says. The vertices of one face are shared
/// by its triangles; faces do not share vertices (an edge's nodes appear once per face).
///
/// The linear deflection is the context's (0 or below: 0.1% of the shape's bounding-box
/// diagonal), the angular one likewise (0 or below: 0.5 rad); the mesher runs in parallel unless
/// the context asks for one thread, on at most `threads` workers when that is above 1.
///
/// Throws FormatError when the shape has no face, no extent or no face that could be
/// tessellated, and ReadFailure when the read is cancelled. Faces the mesher cannot tessellate
/// are left out of the mesh. Standard_Failure is the caller's to catch.
Mesh meshShape(const TopoDS_Shape& shape, ReadContext& context,
               const Message_ProgressRange& progress);
} // namespace partfile
