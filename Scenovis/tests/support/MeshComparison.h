#pragma once

#include <vtkDataArray.h>
#include <vtkPolyData.h>

namespace testsupport
{

/// The same array class, tuple layout and bytes: a copy that converted or rounded anything
/// fails.
void expectSameArray(vtkDataArray* actual, vtkDataArray* expected);

/// Points of the same class and bits in the same order, polygons in the same storage with the
/// same offsets and ids, and no other cells, point arrays or cell arrays.
void expectSamePolyData(vtkPolyData* actual, vtkPolyData* expected);

} // namespace testsupport
