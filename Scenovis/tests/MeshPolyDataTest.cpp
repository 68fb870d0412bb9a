// The file library's arrays reach VTK without a copy, and VTK frees them as its own.
#include "MeshPolyData.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

namespace
{
// A unit square in the plane z = 0, split along the diagonal from point 0 to point 2: 12
// coordinates make 4 points, 6 indices make 2 triangles.
partfile::Mesh twoTriangles()
{
  partfile::Mesh mesh;
  mesh.xyz = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  mesh.triangles = {0, 1, 2, 0, 2, 3};
  return mesh;
}

TEST(MeshPolyData, PointsAndConnectivityAreTheMeshsOwnStorage)
{
  partfile::Mesh mesh = twoTriangles();
  // Both addresses are taken before the move, because afterwards the mesh's vectors no longer lead
  // to these buffers.
  const void* xyz = mesh.xyz.data();
  const void* triangles = mesh.triangles.data();
  vtkSmartPointer<vtkPolyData> polyData = scenovis::meshPolyData(std::move(mesh));

  EXPECT_TRUE(mesh.xyz.empty());
  EXPECT_EQ(polyData->GetPoints()->GetData()->GetVoidPointer(0), xyz);
  EXPECT_EQ(polyData->GetPolys()->GetConnectivityArray()->GetVoidPointer(0), triangles);
  EXPECT_TRUE(polyData->GetPolys()->IsStorage64Bit() == false);

  // Asserted, not expected: the reads of cell 1 and point 2 below need them to exist.
  ASSERT_EQ(polyData->GetNumberOfPoints(), 4);
  ASSERT_EQ(polyData->GetNumberOfPolys(), 2);
  vtkNew<vtkIdList> ids;
  // Cell 1 is the second index triple, 0 2 3, so a wrong cell offset would show here.
  polyData->GetPolys()->GetCellAtId(1, ids);
  ASSERT_EQ(ids->GetNumberOfIds(), 3);
  EXPECT_EQ(ids->GetId(0), 0);
  EXPECT_EQ(ids->GetId(1), 2);
  EXPECT_EQ(ids->GetId(2), 3);
  double p[3];
  polyData->GetPoint(2, p);
  EXPECT_EQ(p[0], 1.0);
  EXPECT_EQ(p[1], 1.0);
}

TEST(MeshPolyData, AShallowCopyOutlivesTheFirstOwner)
{
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  {
    vtkSmartPointer<vtkPolyData> first = scenovis::meshPolyData(twoTriangles());
    // The copy shares the arrays by reference count, so they must survive when first is released
    // at the closing brace.
    copy->ShallowCopy(first);
  }
  // The arrays are still there (ASan would report a use after free here otherwise).
  double p[3];
  copy->GetPoint(3, p);
  EXPECT_EQ(p[1], 1.0);
  EXPECT_EQ(copy->GetNumberOfPolys(), 2);
}

TEST(MeshPolyData, AnEmptyMeshGivesEmptyPolyData)
{
  vtkSmartPointer<vtkPolyData> polyData = scenovis::meshPolyData(partfile::Mesh());
  EXPECT_EQ(polyData->GetNumberOfPoints(), 0);
  EXPECT_EQ(polyData->GetNumberOfPolys(), 0);
}
} // namespace
