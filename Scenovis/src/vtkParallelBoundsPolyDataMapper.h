#pragma once

#include <vtkOpenGLPolyDataMapper.h>
#include <vtkTimeStamp.h>
#include <vtkWeakPointer.h>

class vtkPolyData;

/// VTK's OpenGL poly data mapper, whose bounds are computed across VTK's SMP threads.
///
/// The bounds are those VTK's mapper reports: the extent of the points that some vertex, line,
/// polygon or strip uses, NaN coordinates left out, VTK_DOUBLE_MAX markers where an axis has no
/// finite value, uninitialized bounds without cells. VTK computes them through a per-cell copy of
/// the ids, which on a mesh of millions of triangles in 32-bit cells costs a fifth of reading the
/// file. Here two passes run on VTK's SMP threads: one over the ids marks the points they name
/// (an id outside the points is skipped rather than followed), one over the points takes the
/// extent of those marked. Small inputs, points of another type than float or double and inputs
/// without points take VTK's own computation.
///
/// The bounds are kept until the input's geometry or cells change (its mesh modification time).
/// Like every mapper, it is used on the GUI thread.
class vtkParallelBoundsPolyDataMapper : public vtkOpenGLPolyDataMapper
{
public:
  static vtkParallelBoundsPolyDataMapper* New();
  vtkTypeMacro(vtkParallelBoundsPolyDataMapper, vtkOpenGLPolyDataMapper);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// The number of cell ids from which the bounds are computed in parallel.
  static constexpr vtkIdType ParallelThreshold = 1 << 16;

  vtkParallelBoundsPolyDataMapper(const vtkParallelBoundsPolyDataMapper&) = delete;
  vtkParallelBoundsPolyDataMapper& operator=(const vtkParallelBoundsPolyDataMapper&) = delete;

protected:
  vtkParallelBoundsPolyDataMapper() = default;
  ~vtkParallelBoundsPolyDataMapper() override = default;

  void ComputeBounds() override;

private:
  /// The bounds of the points the cells use, in the two passes; false when the input takes
  /// VTK's own computation.
  static bool computeCellsBounds(vtkPolyData* input, double bounds[6]);

  double CellsBounds[6] = {1.0, -1.0, 1.0, -1.0, 1.0, -1.0};
  vtkWeakPointer<vtkPolyData> BoundsInput;
  vtkTimeStamp BoundsTime;
};
