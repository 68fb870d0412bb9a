// The scene's mapper computes its bounds across threads: they must be VTK's own bounds of the
// points the cells use, for every kind of cell, storage and coordinate, special values included,
// and follow the mesh when it changes.
#include "vtkParallelBoundsPolyDataMapper.h"

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{

using Bounds = std::array<double, 6>;

constexpr float quietNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

enum class CellKind
{
  verts,
  lines,
  polys,
  strips,
  mixed
};

using Specials = std::vector<std::tuple<vtkIdType, int, float>>;

struct Case
{
  Case(std::string name, vtkIdType points, CellKind kind = CellKind::polys, bool doubles = false,
       bool storage64 = false, Specials specials = {}, vtkIdType firstUsed = 0)
      : name(std::move(name)), points(points), kind(kind), doubles(doubles), storage64(storage64),
        specials(std::move(specials)), firstUsed(firstUsed)
  {
  }
  std::string name;
  vtkIdType points;
  CellKind kind;
  bool doubles;
  bool storage64;
  /// Coordinates written over the random ones: {point, axis, value}.
  Specials specials;
  /// Cells use only the points from this one on, so that those before it are unused.
  vtkIdType firstUsed;
};

vtkSmartPointer<vtkCellArray> cellsOver(vtkIdType first, vtkIdType last, int size, bool storage64,
                                        std::mt19937& random)
{
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  if (storage64)
  {
    cells->Use64BitStorage();
  }
  else
  {
    cells->Use32BitStorage();
  }
  std::uniform_int_distribution<vtkIdType> anyPoint(first, last - 1);
  std::vector<vtkIdType> ids(static_cast<std::size_t>(size));
  // Every used point at least once, in order, then random ones: as many ids as a triangle mesh
  // of that many points has.
  for (vtkIdType p = first; p < last; p += size)
  {
    for (int k = 0; k < size; ++k)
    {
      ids[std::size_t(k)] = std::min(p + k, last - 1);
    }
    cells->InsertNextCell(size, ids.data());
  }
  for (vtkIdType c = 0; c < (last - first) / size; ++c)
  {
    for (vtkIdType& id : ids)
    {
      id = anyPoint(random);
    }
    cells->InsertNextCell(size, ids.data());
  }
  return cells;
}

vtkSmartPointer<vtkPolyData> build(const Case& c)
{
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-500.0f, 500.0f);
  vtkNew<vtkPoints> points;
  points->SetDataType(c.doubles ? VTK_DOUBLE : VTK_FLOAT);
  points->SetNumberOfPoints(c.points);
  for (vtkIdType i = 0; i < c.points; ++i)
  {
    // The unused points lie far outside the used ones: counting one would show.
    const float far = i < c.firstUsed ? 1e6f : 1.0f;
    points->SetPoint(i, far * coordinate(random), far * coordinate(random),
                     far * coordinate(random));
  }
  for (const auto& [point, axis, value] : c.specials)
  {
    double p[3];
    points->GetPoint(point, p);
    p[axis] = double(value);
    points->SetPoint(point, p);
  }
  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  mesh->SetPoints(points);
  const vtkIdType first = c.firstUsed, last = c.points;
  switch (c.kind)
  {
  case CellKind::verts:
    mesh->SetVerts(cellsOver(first, last, 1, c.storage64, random));
    break;
  case CellKind::lines:
    mesh->SetLines(cellsOver(first, last, 2, c.storage64, random));
    break;
  case CellKind::polys:
    mesh->SetPolys(cellsOver(first, last, 3, c.storage64, random));
    break;
  case CellKind::strips:
    mesh->SetStrips(cellsOver(first, last, 5, c.storage64, random));
    break;
  case CellKind::mixed:
  {
    // Each kind over a quarter of the used points.
    const vtkIdType q = (last - first) / 4;
    mesh->SetVerts(cellsOver(first, first + q, 1, c.storage64, random));
    mesh->SetLines(cellsOver(first + q, first + 2 * q, 2, c.storage64, random));
    mesh->SetPolys(cellsOver(first + 2 * q, first + 3 * q, 3, c.storage64, random));
    mesh->SetStrips(cellsOver(first + 3 * q, last, 4, c.storage64, random));
    break;
  }
  }
  return mesh;
}

Bounds vtkCellsBounds(vtkPolyData* mesh)
{
  Bounds b;
  mesh->GetCellsBounds(b.data());
  return b;
}

Bounds mapperBounds(vtkPolyData* mesh)
{
  vtkNew<vtkParallelBoundsPolyDataMapper> mapper;
  mapper->SetInputData(mesh);
  Bounds b;
  mapper->GetBounds(b.data());
  return b;
}

} // namespace

TEST(ParallelBoundsMapperTest, BoundsAreVtksOwnForEveryCellKindStorageAndSpecialValue)
{
  // Large enough for the parallel pass (a triangle mesh of these points has about six ids each).
  constexpr vtkIdType n = 60000;
  static_assert(2 * n > vtkParallelBoundsPolyDataMapper::ParallelThreshold, "too small");
  const std::vector<Case> cases = {
      {"triangles", n},
      {"triangles, 64-bit cells", n, CellKind::polys, false, true},
      {"triangles, double points", n, CellKind::polys, true},
      {"vertices", 3 * n, CellKind::verts},
      {"lines", n, CellKind::lines},
      {"strips", n, CellKind::strips},
      {"every kind at once", 2 * n, CellKind::mixed},
      {"every kind, 64-bit cells, double points", 2 * n, CellKind::mixed, true, true},
      {"unused points far outside", n, CellKind::polys, false, false, {}, n / 3},
      {"NaN, +inf and -inf in used points",
       n,
       CellKind::polys,
       false,
       false,
       {{5, 0, quietNaN}, {n - 1, 1, infinity}, {n / 2, 2, -infinity}, {n / 3, 0, infinity}}},
      {"NaN in the first point of every axis",
       n,
       CellKind::polys,
       false,
       false,
       {{0, 0, quietNaN}, {0, 1, quietNaN}, {0, 2, quietNaN}}},
      {"largest floats",
       n,
       CellKind::polys,
       false,
       false,
       {{9, 0, std::numeric_limits<float>::max()}, {10, 1, -std::numeric_limits<float>::max()}}},
      {"small mesh, VTK's own path", 300},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    vtkSmartPointer<vtkPolyData> mesh = build(c);
    EXPECT_EQ(mapperBounds(mesh), vtkCellsBounds(mesh));
  }
}

TEST(ParallelBoundsMapperTest, AxesWithoutAFiniteValueKeepVtksMarkers)
{
  // Every used x NaN, every y +inf, every z -inf: VTK reports its start values there (and inf
  // where an infinite value is the extreme), which the camera fit leaves out. Each thread's
  // extent is then at its start values too, and must be merged as such.
  Case c{"special axes", 40000};
  for (vtkIdType i = 0; i < c.points; ++i)
  {
    c.specials.emplace_back(i, 0, quietNaN);
    c.specials.emplace_back(i, 1, infinity);
    c.specials.emplace_back(i, 2, -infinity);
  }
  vtkSmartPointer<vtkPolyData> mesh = build(c);
  const Bounds expected = vtkCellsBounds(mesh);
  EXPECT_EQ(mapperBounds(mesh), expected);
  EXPECT_EQ(expected[0], VTK_DOUBLE_MAX);
  EXPECT_EQ(expected[1], -VTK_DOUBLE_MAX);
}

TEST(ParallelBoundsMapperTest, MeshWithoutCellsOrPointsHasUninitializedBounds)
{
  vtkNew<vtkPolyData> empty;
  Bounds b = mapperBounds(empty);
  EXPECT_FALSE(vtkMath::AreBoundsInitialized(b.data()));

  // Points but no cell: no point is used.
  vtkSmartPointer<vtkPolyData> pointsOnly = build({"points", 100000});
  pointsOnly->SetPolys(nullptr);
  b = mapperBounds(pointsOnly);
  EXPECT_FALSE(vtkMath::AreBoundsInitialized(b.data()));
}

TEST(ParallelBoundsMapperTest, IdsOutsideThePointsAreSkippedNotRead)
{
  // The viewer draws no such mesh, but the bounds pass must stay inside the arrays (ASan).
  vtkSmartPointer<vtkPolyData> mesh = build({"triangles", 60000});
  const Bounds valid = vtkCellsBounds(mesh);
  vtkCellArray* polys = mesh->GetPolys();
  const vtkIdType bad[3][3] = {{0, 1, 60000}, {-1, 2, 3}, {4, 1 << 30, 5}};
  for (const auto& cell : bad)
  {
    polys->InsertNextCell(3, cell);
  }
  EXPECT_EQ(mapperBounds(mesh), valid);
}

TEST(ParallelBoundsMapperTest, BoundsFollowTheMeshAndTheInput)
{
  vtkSmartPointer<vtkPolyData> mesh = build({"triangles", 60000});
  vtkNew<vtkParallelBoundsPolyDataMapper> mapper;
  mapper->SetInputData(mesh);
  Bounds b;
  mapper->GetBounds(b.data());
  EXPECT_EQ(b, vtkCellsBounds(mesh));

  // A point moved in place, as a host editing the mesh does.
  mesh->GetPoints()->SetPoint(17, 2000.0, -3000.0, 4000.0);
  mesh->GetPoints()->Modified();
  mapper->GetBounds(b.data());
  EXPECT_EQ(b[1], 2000.0);
  EXPECT_EQ(b[2], -3000.0);
  EXPECT_EQ(b[5], 4000.0);
  EXPECT_EQ(b, vtkCellsBounds(mesh));

  // Another mesh as input.
  vtkSmartPointer<vtkPolyData> other = build({"lines", 70000, CellKind::lines});
  mapper->SetInputData(other);
  mapper->GetBounds(b.data());
  EXPECT_EQ(b, vtkCellsBounds(other));
}
