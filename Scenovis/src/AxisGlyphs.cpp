/*
 * Turns row-major pose matrices into small coordinate frames of three coloured arrows each. One
 * path expands the arrows on the CPU: makeFrameArrows splits a pose into three makeArrow calls,
 * which append to a presized ArrowArrays, and its polyData() is called once the appending is done.
 * The other path, which drawPoseAxes puts on screen, hands a mapper just the origin and two axis
 * columns per pose. That mapper's bounds still come from the CPU path, through triadBounds, so the
 * arrow geometry in makeArrow matters to both.
 */
#include "AxisGlyphs.h"

#include "VTKWidget.h"
#include "vtkScenovisTriadMapper.h"

#include <QMatrix4x4>
#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkMath.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>

namespace scenovis
{

namespace
{
// Origin, tip and two head ends. The three lines share the tip, so four points are enough for six
// line ends.
constexpr vtkIdType pointsPerArrow = 4;
constexpr vtkIdType linesPerArrow = 3;

/// Both extents of the arrows of the non-null poses, as the poly data of buildPoseAxes would give
/// them: `cells` as a poly data mapper reports it (over the points its cells use), `points` as
/// the poly data's own bounds. Built a block of poses at a time and bounded by VTK as that poly
/// data is, the blocks' bounds united; keeps no point.
void triadBounds(const std::vector<double*>& poses, double length, double cells[6],
                 double points[6])
{
  vtkMath::UninitializeBounds(cells);
  vtkMath::UninitializeBounds(points);
  const auto unite = [](double* into, const double* b)
  {
    // Uninitialized bounds have min above max; merging them would put false limits into the
    // result.
    if (!vtkMath::AreBoundsInitialized(b))
    {
      return;
    }
    // Until the first valid block arrives, `into` holds no usable range, so that block replaces it
    // instead of being merged.
    const bool any = vtkMath::AreBoundsInitialized(into);
    for (int i = 0; i < 3; ++i)
    {
      into[2 * i] = any ? std::min(into[2 * i], b[2 * i]) : b[2 * i];
      into[2 * i + 1] = any ? std::max(into[2 * i + 1], b[2 * i + 1]) : b[2 * i + 1];
    }
  };
  // Caps the temporary geometry: a full block makes 12288 arrows, or 49152 points, however many
  // poses there are.
  constexpr std::size_t block = 4096;
  for (std::size_t first = 0; first < poses.size(); first += block)
  {
    const std::size_t end = std::min(poses.size(), first + block);
    const auto drawn = std::count_if(poses.begin() + static_cast<std::ptrdiff_t>(first),
                                     poses.begin() + static_cast<std::ptrdiff_t>(end),
                                     [](double* p) { return p; });
    if (drawn == 0)
    {
      continue;
    }
    ArrowArrays arrows(3 * static_cast<vtkIdType>(drawn));
    for (std::size_t i = first; i < end; ++i)
    {
      if (poses[i])
      {
        makeFrameArrows(poses[i], length, arrows);
      }
    }
    vtkSmartPointer<vtkPolyData> polyData = arrows.polyData();
    double b[6];
    polyData->GetCellsBounds(b);
    unite(cells, b);
    polyData->GetBounds(b);
    unite(points, b);
  }
}

} // namespace

// Sizes the arrays up front so that append can write through raw pointers. For 3 arrows that is 12
// points, 9 lines with a colour each, 18 point ids and 10 offsets. The pointers hold only while
// the arrays are not reallocated.
ArrowArrays::ArrowArrays(vtkIdType arrowCount)
    : points(vtkSmartPointer<vtkFloatArray>::New()),
      offsets(vtkSmartPointer<vtkIdTypeArray>::New()),
      connectivity(vtkSmartPointer<vtkIdTypeArray>::New()),
      colours(vtkSmartPointer<vtkUnsignedCharArray>::New()), capacity(arrowCount)
{
  points->SetNumberOfComponents(3);
  points->SetNumberOfTuples(pointsPerArrow * arrowCount);
  offsets->SetNumberOfValues(linesPerArrow * arrowCount + 1);
  offsets->SetValue(0, 0);
  connectivity->SetNumberOfValues(2 * linesPerArrow * arrowCount);
  colours->SetNumberOfComponents(4);
  colours->SetNumberOfTuples(linesPerArrow * arrowCount);

  nextPoint = points->GetPointer(0);
  // Entry 0 already holds the leading zero, so writing starts at the end offset of the first line.
  nextOffset = offsets->GetPointer(1);
  nextId = connectivity->GetPointer(0);
  nextColour = colours->GetPointer(0);
}

ArrowArrays::~ArrowArrays() = default;

void ArrowArrays::append(const QVector3D& origin, const QVector3D& tip, const QVector3D& headEnd1,
                         const QVector3D& headEnd2, const ArrowColour& colour)
{
  // Keeps the raw pointers inside their arrays; an arrow beyond the capacity is dropped silently.
  if (count == capacity)
  {
    return;
  }
  for (const QVector3D* p : {&origin, &tip, &headEnd1, &headEnd2})
  {
    *nextPoint++ = p->x();
    *nextPoint++ = p->y();
    *nextPoint++ = p->z();
  }

  // Shaft (origin, tip), then the head lines (tip, end 1) and (tip, end 2).
  const vtkIdType first = pointsPerArrow * count;
  // Ids count from the arrow's own first point: the second arrow has first = 4 and writes 4,5,
  // 5,6, 5,7, followed by the offsets 8, 10, 12.
  for (vtkIdType id : {first, first + 1, first + 1, first + 2, first + 1, first + 3})
  {
    *nextId++ = id;
  }
  const vtkIdType firstLine = linesPerArrow * count;
  for (vtkIdType i = 1; i <= linesPerArrow; ++i)
  {
    *nextOffset++ = 2 * (firstLine + i);
    // Components are expected in 0 to 255, four per colour, or nextColour would fall out of step
    // with the lines.
    for (double component : colour)
    {
      *nextColour++ = static_cast<unsigned char>(component);
    }
  }
  ++count;
}

vtkSmartPointer<vtkPolyData> ArrowArrays::polyData()
{
  // Arrays sized for more arrows than were appended are cut to what was written.
  if (count != capacity)
  {
    points->SetNumberOfTuples(pointsPerArrow * count);
    offsets->SetNumberOfValues(linesPerArrow * count + 1);
    connectivity->SetNumberOfValues(2 * linesPerArrow * count);
    colours->SetNumberOfTuples(linesPerArrow * count);
    // With capacity equal to count, a later append is refused, so nothing is written past the cut.
    capacity = count;
  }

  auto pointSet = vtkSmartPointer<vtkPoints>::New();
  pointSet->SetData(points);
  auto lines = vtkSmartPointer<vtkCellArray>::New();
  lines->SetData(offsets, connectivity);

  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(pointSet);
  polyData->SetLines(lines);
  polyData->GetCellData()->SetScalars(colours);
  return polyData;
}

// The shaft scales with the length of `direction`, while the head lines are 0.3 * length whatever
// that is, since b1 and b2 are normalized. With origin 0, direction x, reference y and length 1,
// the tip is (1, 0, 0) and the head ends are about (0.788, 0.212, 0) and (0.788, -0.212, 0).
void makeArrow(const QVector3D& origin, const QVector3D& direction, const QVector3D& reference,
               double length, const ArrowColour& colour, ArrowArrays& arrows)
{
  const float l = static_cast<float>(length);
  const QVector3D tip = origin + l * direction;

  // The head lies in the plane of direction and reference. About a zero axis (parallel or zero
  // vectors) rotate only scales, and both head lines then lie on the shaft.
  const QVector3D axis = QVector3D::crossProduct(direction, reference).normalized();
  QMatrix4x4 plus;
  plus.rotate(45.0f, axis);
  QMatrix4x4 minus;
  minus.rotate(-45.0f, axis);

  // Row vector times matrix applies the transposed rotation: b1 is turned by -45 degrees.
  const QVector3D b1 = (direction * plus).normalized();
  const QVector3D b2 = (direction * minus).normalized();
  const QVector3D headEnd1 = tip - (b1 * 0.3f) * l;
  const QVector3D headEnd2 = tip - (b2 * 0.3f) * l;

  arrows.append(origin, tip, headEnd1, headEnd2, colour);
}

// Reads the first 12 values of the pose, four per row, with the translation at 3, 7 and 11. The
// third column is not read: z is the cross product of x and y, so it is perpendicular to both. If
// those are parallel, z is zero and its arrow collapses onto the origin.
void makeFrameArrows(const double* pose, double length, ArrowArrays& arrows)
{
  auto column = [pose](int c)
  {
    return QVector3D(static_cast<float>(pose[c]), static_cast<float>(pose[4 + c]),
                     static_cast<float>(pose[8 + c]));
  };
  const QVector3D origin = column(3);
  const QVector3D x = column(0).normalized();
  const QVector3D y = column(1);
  const QVector3D z = QVector3D::crossProduct(x, y).normalized();

  makeArrow(origin, x, y, length, triadXColour, arrows);
  makeArrow(origin, y, x, length, triadYColour, arrows);
  makeArrow(origin, z, x, length, triadZColour, arrows);
}

vtkSmartPointer<vtkPolyData> buildPoseAxes(const std::vector<double*>& poses, double length)
{
  // A null first pose means no result, even if later poses are set; nulls further on are just
  // skipped. So {p, null, q} gives 6 arrows, while {null, p} gives nullptr.
  if (poses.empty() || !poses.front())
  {
    return nullptr;
  }
  const auto drawn = std::count_if(poses.begin(), poses.end(), [](double* p) { return p; });
  ArrowArrays arrows(3 * static_cast<vtkIdType>(drawn));
  for (const double* pose : poses)
  {
    if (pose)
    {
      makeFrameArrows(pose, length, arrows);
    }
  }
  return arrows.polyData();
}

vtkSmartPointer<vtkScenovisTriadMapper> buildInstancedTriads(const std::vector<double*>& poses,
                                                             double length)
{
  if (poses.empty() || !poses.front())
  {
    return nullptr;
  }
  // Tuples are packed without gaps for null poses, so a tuple's index can differ from the index of
  // its pose.
  const auto drawn = std::count_if(poses.begin(), poses.end(), [](double* p) { return p; });
  auto origins = vtkSmartPointer<vtkFloatArray>::New();
  origins->SetNumberOfComponents(3);
  origins->SetNumberOfTuples(drawn);
  auto axes = vtkSmartPointer<vtkFloatArray>::New();
  axes->SetNumberOfComponents(6);
  axes->SetNumberOfTuples(drawn);
  float* origin = origins->GetPointer(0);
  float* axis = axes->GetPointer(0);
  // The columns in float, as makeFrameArrows reads them.
  for (const double* pose : poses)
  {
    if (!pose)
    {
      continue;
    }
    for (int row = 0; row < 3; ++row)
    {
      origin[row] = static_cast<float>(pose[4 * row + 3]);
      axis[row] = static_cast<float>(pose[4 * row]);
      // Each axes tuple holds the x column, then the y column, as stored and not normalized.
      axis[3 + row] = static_cast<float>(pose[4 * row + 1]);
    }
    origin += 3;
    axis += 6;
  }

  auto mapper = vtkSmartPointer<vtkScenovisTriadMapper>::New();
  mapper->SetPoses(origins, axes);
  mapper->SetArrowLength(length);
  double cells[6], points[6];
  // The bounds hold for this length and these poses, so they must be recomputed if either changes.
  triadBounds(poses, length, cells, points);
  mapper->SetTriadBounds(cells, points);
  return mapper;
}

// Returns nullptr and leaves the view untouched when there is nothing to draw; otherwise `view`
// must not be null.
vtkSmartPointer<vtkActor> drawPoseAxes(VTKWidget* view, const std::vector<double*>& poses,
                                       double length)
{
  vtkSmartPointer<vtkScenovisTriadMapper> mapper = buildInstancedTriads(poses, length);
  if (!mapper)
  {
    return nullptr;
  }
  // The mapper's default scalar colouring shows the arrows' RGBA point colours as they are.
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);
  actor->VisibilityOn();
  actor->SetPickable(0);
  actor->GetProperty()->SetLineWidth(3.0f);
  view->addActor(actor);
  return actor;
}

vtkSmartPointer<vtkPolyData> triadOrigins(vtkActor* triads)
{
  // SafeDownCast gives null for a null mapper or one of another type, so an actor not made by
  // drawPoseAxes yields nullptr here.
  auto* mapper = vtkScenovisTriadMapper::SafeDownCast(triads ? triads->GetMapper() : nullptr);
  if (!mapper || !mapper->GetOrigins())
  {
    return nullptr;
  }
  auto points = vtkSmartPointer<vtkPoints>::New();
  // Shares the mapper's array instead of copying it. The result has points but no cells.
  points->SetData(mapper->GetOrigins());
  auto origins = vtkSmartPointer<vtkPolyData>::New();
  origins->SetPoints(points);
  return origins;
}

} // namespace scenovis
