#include "DemoScene.h"

#include "OffFile.h"
#include "ToolPaths.h"

#include <Scenovis/Scenovis.h>

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace demoscene
{

namespace
{

constexpr int triadEvery = 10;
// Light enough that the scan points behind the surface still show through it.
constexpr float scanViewOpacity = 0.35f;

std::vector<QVector3D> toQt(const scanregistration::PointList& points)
{
  std::vector<QVector3D> qt;
  qt.reserve(points.size());
  for (const auto& p : points)
  {
    qt.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()),
                    static_cast<float>(p.z()));
  }
  return qt;
}

} // namespace

QString cachedMeshFile(const workpiece::SurfaceMesh& mesh, QString* error)
{
  // Named after the content, so that a changed generator never picks up an old file.
  const uint fingerprint = qHashBits(mesh.vertices.data(), mesh.vertices.size() * sizeof(float),
                                     qHashBits(mesh.faces.data(), mesh.faces.size() * sizeof(int)));
  const QString name = QStringLiteral("workpiece-%1-%2.off")
                           .arg(mesh.triangleCount())
                           .arg(fingerprint, 8, 16, QLatin1Char('0'));
  QStringList directories{QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
                          QDir::tempPath() + QStringLiteral("/scenovis-demo")};
  for (const QString& directory : directories)
  {
    if (directory.isEmpty() || !QDir().mkpath(directory))
    {
      continue;
    }
    const QString path = QDir(directory).filePath(name);
    if (QFileInfo(path).isFile() || writeOffFile(mesh, path, error))
    {
      return path;
    }
  }
  if (error && error->isEmpty())
  {
    *error = QStringLiteral("no writable cache or temporary directory");
  }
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

  // Each path in its own colour through its handle, as the legend names them.
  const Scenovis::PoseList grinding = toolpaths::grindingPath();
  viewer.renderGrindingSurfacing(grinding);
  viewer.setColor(viewer.lastItem(), QColor(grindingPathHex));
  viewer.renderContourTrajectory(toolpaths::contourTrajectory());
  viewer.setColor(viewer.lastItem(), QColor(contourHex));

  std::vector<toolpaths::PoseMatrix> spray = toolpaths::sprayPath();
  viewer.renderSprayPath(toolpaths::pointersTo(spray));
  viewer.setColor(viewer.lastItem(), QColor(sprayLineHex));
  // The probe's route with its numbers, and the points themselves as dots of their own colour.
  viewer.renderPolyline(toolpaths::inspectionPoints(), true);
  viewer.renderPointCloud(toolpaths::inspectionPoints());

  // Last, because addAxis fits the camera to everything drawn so far.
  std::vector<toolpaths::PoseMatrix> triads = toolpaths::everyNth(grinding, triadEvery);
  viewer.addAxis(toolpaths::pointersTo(triads));
  return loadMilliseconds;
}

orvalign::Surface surfaceOf(const workpiece::SurfaceMesh& mesh)
{
  return orvalign::Surface(mesh.vertices,
                           std::vector<std::uint32_t>(mesh.faces.begin(), mesh.faces.end()));
}

std::vector<float> deviations(const orvalign::Surface& surface,
                              const scanregistration::PointList& points)
{
  std::vector<float> xyz;
  xyz.reserve(3 * points.size());
  for (const auto& p : points)
  {
    xyz.insert(xyz.end(),
               {static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())});
  }
  orvalign::MeasureOptions options;
  options.threads = 0;
  const orvalign::Measurement measurement = surface.measure(xyz.data(), points.size(), options);
  // On an error every point keeps NaN, which the colour map draws in its colour for no value.
  std::vector<float> values(points.size(), std::numeric_limits<float>::quiet_NaN());
  for (std::size_t i = 0; i < measurement.points.size(); ++i)
  {
    values[i] = static_cast<float>(measurement.points[i].distance);
  }
  return values;
}

float deviationRange(const std::vector<float>& measuredDeviations)
{
  std::vector<float> magnitudes;
  for (float d : measuredDeviations)
  {
    magnitudes.push_back(std::abs(d));
  }
  if (magnitudes.empty())
  {
    return 1.0f;
  }
  const auto at = magnitudes.begin() + static_cast<std::ptrdiff_t>(0.98 * (magnitudes.size() - 1));
  std::nth_element(magnitudes.begin(), at, magnitudes.end());
  return std::max(1.0f, std::ceil(*at));
}

void showScanScene(Scenovis& viewer, const workpiece::SurfaceMesh& mesh,
                   const orvalign::Surface& surface, const scanregistration::PointList& scan,
                   float range)
{
  viewer.setVtkMesh({mesh.vertices}, {mesh.faces}, scanViewOpacity, false);
  viewer.renderPointCloud(toQt(scan), deviations(surface, scan), deviationTitle(), -range, range);
}

} // namespace demoscene
