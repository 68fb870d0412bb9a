/*
 * Draws the model and the scan into a viewer and keeps their item ids in SceneItems, through which
 * later calls find the cloud to replace or recolour. A scan without an inspection is drawn plain;
 * with one, the aligned points carry their deviations and get the tolerance bands.
 */
#include "InspectScene.h"

#include <Scenovis/Scenovis.h>

#include <QVector3D>

bool drawModel(Scenovis& viewer, const ModelInput& model, SceneItems& items)
{
  const std::vector<std::uint32_t>& triangles = model.mesh.triangles;
  std::vector<std::vector<int>> faces(1, std::vector<int>(triangles.begin(), triangles.end()));
  if (!viewer.setVtkMesh({model.mesh.xyz}, faces, 0.6f, false))
  {
    return false;
  }
  items.model = viewer.lastItem();
  return true;
}

void drawScan(Scenovis& viewer, const ScanInput& scan, const Inspection* inspection, double lower,
              double upper, SceneItems& items)
{
  if (items.cloud != 0)
  {
    viewer.remove(items.cloud);
    items.cloud = 0;
  }
  const std::vector<float>& xyz = inspection ? inspection->alignedXyz : scan.points.xyz;
  // Integer division leaves out an incomplete last triple: 8 floats give 2 points.
  std::vector<QVector3D> points(xyz.size() / 3);
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    points[i] = QVector3D(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
  }
  // `lower` and `upper` are not read on this path.
  if (!inspection)
  {
    viewer.renderPointCloud(points);
    items.cloud = viewer.lastItem();
    return;
  }
  viewer.renderPointCloud(points, inspection->deviation, QStringLiteral("Deviation (mm)"));
  items.cloud = viewer.lastItem();
  setBands(viewer, items, lower, upper);
}

bool setBands(Scenovis& viewer, const SceneItems& items, double lower, double upper)
{
  return items.cloud != 0 &&
         viewer.setColourMap(items.cloud, scenovis::ColourMap::toleranceBands(lower, upper));
}
