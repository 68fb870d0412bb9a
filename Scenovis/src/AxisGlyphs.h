#pragma once
// Coordinate triads of poses: red, green and blue line arrows along a pose's X, Y and Z axes.

#include "SceneColours.h"

#include <QVector3D>
#include <vtkSmartPointer.h>

#include <vector>

class vtkActor;
class vtkFloatArray;
class vtkIdTypeArray;
class vtkPolyData;
class vtkUnsignedCharArray;
class vtkScenovisTriadMapper;

namespace scenovis
{

class VTKWidget;

/// Length of every triad arrow unless the host sets another, in the units of the pose
/// translations.
constexpr double axisArrowLength = 10.0;

/// The arrays that all arrows of one drawing are written into: per arrow four points (origin,
/// tip, two head ends), three line cells (shaft, two head lines) and one RGBA colour per cell.
/// Sized once for the whole drawing, so that ten thousand poses cost a few allocations instead
/// of thirty thousand poly data merged by an append filter.
class ArrowArrays
{
public:
  explicit ArrowArrays(vtkIdType arrowCount);
  ~ArrowArrays();
  ArrowArrays(const ArrowArrays&) = delete;
  ArrowArrays& operator=(const ArrowArrays&) = delete;

  /// Does nothing once the arrays are full.
  void append(const QVector3D& origin, const QVector3D& tip, const QVector3D& headEnd1,
              const QVector3D& headEnd2, const ArrowColour& colour);

  /// The arrows appended so far as one poly data: float points, line cells, cell scalars. The
  /// poly data shares the arrays; append nothing afterwards.
  vtkSmartPointer<vtkPolyData> polyData();

private:
  vtkSmartPointer<vtkFloatArray> points;
  vtkSmartPointer<vtkIdTypeArray> offsets;
  vtkSmartPointer<vtkIdTypeArray> connectivity;
  vtkSmartPointer<vtkUnsignedCharArray> colours;
  vtkIdType capacity = 0;
  vtkIdType count = 0;
  // Where the next arrow goes; written directly, the arrays are sized up front.
  float* nextPoint = nullptr;
  vtkIdType* nextOffset = nullptr;
  vtkIdType* nextId = nullptr;
  unsigned char* nextColour = nullptr;
};

/// One arrow from `origin` along `direction` (not normalized: the arrow is length * |direction|
/// long) with its two head lines in the plane of `direction` and `reference`, 45 degrees off the
/// shaft and 0.3 * length long. Computed in float.
void makeArrow(const QVector3D& origin, const QVector3D& direction, const QVector3D& reference,
               double length, const ArrowColour& colour, ArrowArrays& arrows);

/// The X, Y and Z arrows of a row-major [R | t] pose matrix (at least twelve doubles), in that
/// order. X is normalized, Y is used as it is, Z is the normalized X x Y.
void makeFrameArrows(const double* pose, double length, ArrowArrays& arrows);

/// The triads of every non-null pose, in list order, as one poly data; null when nothing is
/// drawn (an empty list, or a null first entry, which suppresses the whole list).
vtkSmartPointer<vtkPolyData> buildPoseAxes(const std::vector<double*>& poses,
                                           double length = axisArrowLength);

/// The same triads as buildPoseAxes draws, as instances of one triad: a mapper holding each
/// non-null pose's translation and X and Y columns as floats (36 bytes a pose) and the bounds of
/// its arrows, computed exactly as buildPoseAxes' points give them. Null when nothing is drawn.
vtkSmartPointer<vtkScenovisTriadMapper> buildInstancedTriads(const std::vector<double*>& poses,
                                                             double length = axisArrowLength);

/// Adds one unpickable actor with the triads of `poses`, arrows `length` long, to the view and
/// returns it, or adds nothing and returns null (see buildPoseAxes). The actor draws them as
/// instances (buildInstancedTriads). Leaves the camera alone.
vtkSmartPointer<vtkActor> drawPoseAxes(VTKWidget* view, const std::vector<double*>& poses,
                                       double length = axisArrowLength);

/// The poses a triad actor of drawPoseAxes draws, as points at their translations that share the
/// mapper's array: what the item's record keeps as its data. Null for another actor.
vtkSmartPointer<vtkPolyData> triadOrigins(vtkActor* triads);

} // namespace scenovis
