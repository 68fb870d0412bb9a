#pragma once

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <vector>

namespace scenovis
{

/// A triangle mesh of one part of setVtkMesh, built in bulk.
struct TriangleMesh
{
  /// Default float points and a cell array of three-point cells in its default 64-bit storage,
  /// exactly what a one-point-one-triangle-at-a-time build gives.
  vtkSmartPointer<vtkPolyData> polyData;
  /// Triangles left out because an index was negative or not below the vertex count.
  vtkIdType droppedTriangles = 0;
};

/// Builds the mesh of flat xyz triples and flat index triples (trailing values ignored), with
/// every coordinate multiplied by 1000.0 after widening to double when `scaleBy1000` is set.
TriangleMesh buildTriangleMesh(const std::vector<float>& xyz, const std::vector<int>& faces,
                               bool scaleBy1000);

} // namespace scenovis
