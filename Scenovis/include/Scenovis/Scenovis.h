#pragma once

#include <Scenovis/ScenovisExport.h>

#include <Eigen/Geometry>
#include <Eigen/StdVector>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVector3D>
#include <tova_path_planning/TrajectoryInfo.h>

#include <vector>

class QWidget;
class SceneRegistry;
class VTKWidget;

/// A 3D view of machining geometry for a Qt host. Construct it with the host widget as parent,
/// place getVtkView() in a layout, then call the drawing methods on the GUI thread. Nothing is
/// rendered inside a call: every change shows at the next turn of the event loop.
///
/// A viewer constructed without a widget parent has no view; all its methods then do nothing.
class SCENOVIS_EXPORT Scenovis : public QObject
{
public:
  using PoseList =
    std::vector<Eigen::Isometry3d, Eigen::aligned_allocator<Eigen::Isometry3d>>;

  explicit Scenovis(QObject* parent);
  ~Scenovis() override;

  /// The render widget, owned by the parent given at construction; null without one.
  QWidget* getVtkView();
  /// Why the last call that reports failure (saveScreenshot) failed, for a person to read.
  QString lastError() const;
  /// Removes everything shown; the camera stays where it is.
  void clearVtkView();

  /// Shows the mesh of an OBJ, OFF or STL file (chosen by suffix, any case) in place of the
  /// current meshes, pose sequences and trajectories.
  void openVtkFile(const QString& path);
  /// Shows one mesh per part from flat xyz vertex lists and flat triangle index lists, in place
  /// of the current meshes, pose sequences and trajectories. `scaleBy1000` multiplies every
  /// coordinate by 1000 (metres to millimetres).
  void setVtkMesh(const std::vector<std::vector<float>>& vertices,
                  const std::vector<std::vector<int>>& faces, float opacity, bool scaleBy1000);

  /// Draws the points as one open cyan line, optionally labelled with their indices.
  void renderPolyline(const std::vector<QVector3D>& points, bool showPointIds);
  /// Draws the axis triad of every pose (row-major 3 x 4 [R | t]) and a cyan line through them.
  void renderSprayPath(const std::vector<double*>& poses);

  /// Draw a tool path as a line through the pose positions.
  void renderGrindingSurfacing(const PoseList& poses);
  void renderSprayPainting(const PoseList& poses);
  void renderTireMachining(const PoseList& poses);

  /// Draw a planned trajectory as a line through its path points.
  void renderContourTrajectory(const tova_path_planning::TrajectoryInfo& trajectory);
  void renderZigzagTrajectory(const tova_path_planning::TrajectoryInfo& trajectory);

  /// Draws red, green and blue axis arrows for every pose (row-major 3 x 4 [R | t]) and fits
  /// the camera to the scene.
  void addAxis(const std::vector<double*>& poses);

  /// Draws the points as dots of a fixed size on screen (6 pixels across at the screen's own
  /// density; round and shaded as small balls where the GL driver gives points sprite
  /// coordinates, as every core-profile driver does, square otherwise), as one actor whatever
  /// their number. A cloud costs its float coordinates and values and no cells.
  /// Like a polyline, the cloud stays until clearVtkView, is not a scene object (a mesh load
  /// leaves it in place), and does not move the camera (unless it is the view's first drawing,
  /// see setViewDirection).
  ///
  /// Without values every point is orange (1.0, 0.55, 0.0), a colour no other drawing uses.
  /// With values, one per point in point order, each point is coloured by its value:
  /// - when the values have both signs, through a diverging map, blue below zero, white at zero,
  ///   red above, over a range symmetric about zero;
  /// - otherwise through a sequential map, dark violet at the low end to yellow at the high end.
  /// The range runs from the 2nd to the 98th percentile of the finite values (for signed values
  /// the larger of the two magnitudes on both sides; above two million values, of an evenly
  /// strided sample of a million), so a few outliers do not wash out the rest;
  /// values beyond it take the end colours. NaN and infinite values are grey (0.5, 0.5, 0.5).
  /// A scalar bar titled `valueTitle`, with the range's numbers, stands at the view's right edge;
  /// each view has one, set by its last call with values.
  ///
  /// With a value count other than the point count nothing is drawn and one warning goes to
  /// qWarning; so too when memory runs out. An empty point list draws nothing. Coordinates and
  /// values are copied; the caller's vectors are not kept.
  void renderPointCloud(const std::vector<QVector3D>& points,
                        const std::vector<float>& values = {}, const QString& valueTitle = {});
  /// The same, with the colour range given by the host instead of taken from the values: useful
  /// to compare clouds against one tolerance band, e.g. a scan before and after registration at
  /// (-2, 2) mm. The map is diverging, white at zero, when rangeLow < 0 < rangeHigh, and
  /// sequential otherwise. A range that is not finite or has rangeLow >= rangeHigh falls back to
  /// the values' own range.
  void renderPointCloud(const std::vector<QVector3D>& points, const std::vector<float>& values,
                        const QString& valueTitle, float rangeLow, float rangeHigh);

  /// Fits the camera to everything visible, keeping its direction of view, as the drawing
  /// methods that fit do. Nothing visible: the camera stays. Shows at the next repaint.
  void resetCamera();
  /// Looks along `direction` with `up` pointing up on screen, then fits as resetCamera does.
  /// Neither vector needs unit length; `up` is made perpendicular to `direction`. A zero or
  /// non-finite vector, or an `up` parallel to `direction`, leaves the camera as it is.
  /// Presets in a z-up machine cell:
  /// - top:       setViewDirection({0, 0, -1}, {0, 1, 0})
  /// - front:     setViewDirection({0, 1, 0}, {0, 0, 1})
  /// - isometric: setViewDirection({-1, -1, -1}, {0, 0, 1}), also the camera of a view's first
  ///   drawing.
  void setViewDirection(const QVector3D& direction, const QVector3D& up);
  /// Renders the view as it looks now and writes it as a PNG file to `path` (replacing a file
  /// there). An empty `size` takes the widget's size in device pixels; another size renders the
  /// view anew at that size, with text, line widths and point sizes scaled by the ratio of the
  /// heights, so 2400 x 1200 looks like 1200 x 600 at twice the resolution. The widget itself is
  /// left unchanged. Returns false, with the reason in lastError(), when there is no view, the
  /// view has not been shown yet (it has no GL context), the size is out of 1..16384 or the file
  /// cannot be written. Blocks for one render; call it on the GUI thread.
  bool saveScreenshot(const QString& path, const QSize& size = {});

private:
  VTKWidget* view = nullptr;
  SceneRegistry* registry = nullptr;
  QString lastErrorText;
};
