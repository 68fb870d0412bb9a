#pragma once
// The tool of a view moving along its path: the path line (an item of the view), the trail over
// the poses already run, and the marker at the current pose. One per view, a Qt child of its
// widget, made by the first tool call; it reports to its viewer's toolPositionChanged().
//
// A move changes two things only: the marker's user matrix and the length of the trail's one
// poly-line cell, whose connectivity is a window on a buffer of 0, 1, 2, ... made once per path.
// Nothing is rebuilt or reallocated, whatever the path's length.

#include <Scenovis/Scenovis.h>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderWindow.h>
#include <vtkSmartPointer.h>

#include <array>
#include <functional>
#include <vector>

namespace scenovis
{

class VTKWidget;

class ToolMotion : public QObject
{
  Q_OBJECT

public:
  /// Nanoseconds on a steady clock; the playback reads the time only through it.
  using Clock = std::function<qint64()>;
  /// The ticks of a playback: a frame of a 60 Hz screen.
  static constexpr int tickMilliseconds = 16;

  /// The view's tool, made on the first call, reporting to `viewer`.
  static ToolMotion* obtain(Scenovis* viewer, VTKWidget* view);
  /// The view's tool; null before the first tool call and without a view.
  static ToolMotion* of(const VTKWidget* view);
  ~ToolMotion() override;

  /// False, changing nothing, for an empty list or a pose with a non-finite element.
  bool setPath(const Scenovis::PoseList& poses);
  /// False, changing nothing, without a path or for an index out of it.
  bool setPosition(int index);
  /// -1 without a path.
  int position();
  bool play(double seconds);
  void pause();
  bool playing();
  /// False, changing nothing, for an empty or ragged mesh, a non-finite vertex or an index out
  /// of the vertices.
  bool setMesh(const std::vector<float>& vertices, const std::vector<int>& faces);
  void clearMesh();

  /// For tests and benchmarks: the clock, the playback's step as the timer runs it, and what is
  /// drawn.
  void setClock(Clock clock);
  /// One step of a playback, as the timer makes it; nothing when no playback runs.
  void tick();
  int item() const { return pathItem; }
  vtkActor* marker() const { return markerActor; }
  vtkActor* trail() const { return trailActor; }
  /// The poses the trail covers now: index + 1, or 0 without a path.
  vtkIdType trailPoints() const;
  bool timerActive() const { return timer.isActive(); }

private:
  ToolMotion(Scenovis* viewer, VTKWidget* view);
  /// Whether the path's item is still in the view; when remove() or clearVtkView() took it,
  /// stops the playback and takes the trail and marker away.
  bool hasPath();
  void dropTool();
  /// Moves without checks and reports the change.
  void moveTo(int index);
  /// The marker's shape: the host's mesh when one was set, else a triad of the view's length.
  void shapeMarker();
  /// Keeps the trail and the marker with their item: shown while it is visible, gone with it.
  void syncWithItem();

  QPointer<Scenovis> viewer;
  VTKWidget* view;

  int pathItem = 0;
  int current = -1;
  // Row-major 4 x 4, as vtkMatrix4x4 keeps its elements: a move copies one of them.
  std::vector<std::array<double, 16>> poseMatrices;
  using PointId = vtkCellArray::ArrayType64::ValueType;
  std::vector<PointId> pointOrder; // 0, 1, 2, ...: the trail's connectivity is a prefix

  vtkSmartPointer<vtkActor> trailActor;
  vtkSmartPointer<vtkPolyData> trailData;
  vtkSmartPointer<vtkCellArray::ArrayType64> trailOffsets;
  vtkSmartPointer<vtkCellArray::ArrayType64> trailConnectivity;
  vtkSmartPointer<vtkActor> markerActor;
  vtkNew<vtkMatrix4x4> markerPose;
  vtkSmartPointer<vtkPolyData> toolMesh; // null: the triad

  QTimer timer;
  Clock clock;
  qint64 playStart = 0; // clock time of playStartIndex
  int playStartIndex = 0;
  double posesPerNanosecond = 0.0;

  vtkSmartPointer<vtkRenderWindow> renderWindow;
  unsigned long renderObserver = 0;
};

} // namespace scenovis
