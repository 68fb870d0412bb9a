/*
 * Compares VTK arrays and polygon meshes bit for bit and reports differences as gtest failures,
 * checking class, size and component count first so that the raw bytes can be compared in one
 * block.
 */
#include "MeshComparison.h"

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkPointData.h>
#include <vtkPoints.h>

#include <cstddef>
#include <cstring>

namespace testsupport
{

void expectSameArray(vtkDataArray* actual, vtkDataArray* expected)
{
  ASSERT_STREQ(actual->GetClassName(), expected->GetClassName());
  ASSERT_EQ(actual->GetNumberOfValues(), expected->GetNumberOfValues());
  ASSERT_EQ(actual->GetNumberOfComponents(), expected->GetNumberOfComponents());
  // An empty array may have no buffer, and memcmp must not be given a null pointer even for zero
  // bytes.
  if (actual->GetNumberOfValues() > 0)
  {
    // Nine floats give 9 * 4 = 36 bytes; unlike ==, this tells 0.0 from -0.0 and accepts identical
    // NaNs.
    EXPECT_EQ(0, std::memcmp(actual->GetVoidPointer(0), expected->GetVoidPointer(0),
                             std::size_t(actual->GetNumberOfValues()) *
                                 std::size_t(actual->GetDataTypeSize())));
  }
}

void expectSamePolyData(vtkPolyData* actual, vtkPolyData* expected)
{
  ASSERT_NE(actual, nullptr);
  ASSERT_NE(actual->GetPoints(), nullptr);
  // A failed ASSERT in the helper leaves only the helper, so the checks below still run.
  expectSameArray(actual->GetPoints()->GetData(), expected->GetPoints()->GetData());
  ASSERT_NE(actual->GetPolys(), nullptr);
  vtkCellArray* a = actual->GetPolys();
  vtkCellArray* e = expected->GetPolys();
  ASSERT_EQ(a->IsStorage64Bit(), e->IsStorage64Bit());
  expectSameArray(a->GetOffsetsArray(), e->GetOffsetsArray());
  expectSameArray(a->GetConnectivityArray(), e->GetConnectivityArray());
  EXPECT_EQ(actual->GetNumberOfVerts(), 0);
  EXPECT_EQ(actual->GetNumberOfLines(), 0);
  EXPECT_EQ(actual->GetNumberOfStrips(), 0);
  EXPECT_EQ(actual->GetPointData()->GetNumberOfArrays(), 0);
  EXPECT_EQ(actual->GetCellData()->GetNumberOfArrays(), 0);
}

} // namespace testsupport
