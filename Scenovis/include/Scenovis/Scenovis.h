#pragma once

#include <Scenovis/ScenovisExport.h>

#include <Eigen/Geometry>
#include <Eigen/StdVector>
#include <QObject>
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

  /// Draws the points as one open cyan line, optionally labelled with their indices. Up to 50
  /// points every point is labelled; above that, each frame shows only the labels that fit
  /// without overlap (more as the view zooms in), and points at NaN or infinity get none.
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

private:
  VTKWidget* view = nullptr;
  SceneRegistry* registry = nullptr;
};
