#include "DemoScene.h"

#include "OffFile.h"
#include "ToolPaths.h"

#include <Scenovis/Scenovis.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

namespace demoscene
{

namespace
{

constexpr int triadEvery = 10;
constexpr int scanTriadEvery = 30;
constexpr float halfOpacity = 0.5f;

std::vector<QVector3D> toQt(const scanregistration::PointList& points)
{
  std::vector<QVector3D> qt;
  qt.reserve(points.size());
  for (const auto& p : points)
    qt.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()),
                    static_cast<float>(p.z()));
  return qt;
}

} // namespace

QString cachedMeshFile(const workpiece::SurfaceMesh& mesh, QString* error)
{
  // Named after the content, so that a changed generator never picks up an old file.
  const uint fingerprint =
    qHashBits(mesh.vertices.data(), mesh.vertices.size() * sizeof(float),
              qHashBits(mesh.faces.data(), mesh.faces.size() * sizeof(int)));
  const QString name = QStringLiteral("workpiece-%1-%2.off")
                         .arg(mesh.triangleCount())
                         .arg(fingerprint, 8, 16, QLatin1Char('0'));
  QStringList directories{QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
                          QDir::tempPath() + QStringLiteral("/scenovis-demo")};
  for (const QString& directory : directories)
  {
    if (directory.isEmpty() || !QDir().mkpath(directory))
      continue;
    const QString path = QDir(directory).filePath(name);
    if (QFileInfo(path).isFile() || writeOffFile(mesh, path, error))
      return path;
  }
  if (error && error->isEmpty())
    *error = QStringLiteral("no writable cache or temporary directory");
  return {};
}

qint64 showMachiningScene(Scenovis& viewer, const QString& meshFile)
{
  // openVtkFile replaces the recorded scene objects, so the mesh comes first and the paths
  // that it would remove come after it.
  QElapsedTimer timer;
  timer.start();
  viewer.openVtkFile(meshFile);
  const qint64 loadMilliseconds = timer.elapsed();

  const Scenovis::PoseList grinding = toolpaths::grindingPath();
  viewer.renderGrindingSurfacing(grinding);
  viewer.renderContourTrajectory(toolpaths::contourTrajectory());

  std::vector<toolpaths::PoseMatrix> spray = toolpaths::sprayPath();
  viewer.renderSprayPath(toolpaths::pointersTo(spray));
  viewer.renderPolyline(toolpaths::inspectionPoints(), true);

  // Last, because addAxis fits the camera to everything drawn so far.
  std::vector<toolpaths::PoseMatrix> triads = toolpaths::everyNth(grinding, triadEvery);
  viewer.addAxis(toolpaths::pointersTo(triads));
  return loadMilliseconds;
}

void showRegistrationScene(Scenovis& viewer, const workpiece::SurfaceMesh& mesh,
                           const scanregistration::Result& registration)
{
  viewer.setVtkMesh({mesh.vertices}, {mesh.faces}, halfOpacity, false);
  viewer.renderPolyline(toQt(registration.measured), false);
  if (!registration.ran)
    return;

  // Each aligned point carries the recovered orientation, so the triads show the scan's frame
  // after registration lying on the surface.
  std::vector<toolpaths::PoseMatrix> triads;
  for (std::size_t i = 0; i < registration.aligned.size(); i += scanTriadEvery)
  {
    Eigen::Isometry3d pose = registration.recovered;
    pose.translation() = registration.aligned[i];
    triads.push_back(toolpaths::toPoseMatrix(pose));
  }
  viewer.addAxis(toolpaths::pointersTo(triads));
}

} // namespace demoscene
