// Inspecting a scan against its part: the deviation measured by Orvalign, drawn by the viewer,
// the view aimed and saved by the host. --quit leaves once the picture is saved.
#include <Orvalign/Deviation.h>
#include <Partfile/Partfile.h>
#include <Scenovis/Scenovis.h>

#include <QApplication>
#include <QDebug>
#include <QTimer>
#include <QVBoxLayout>
#include <QVector3D>
#include <QWidget>

#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
  const bool quit = argc > 1 && std::strcmp(argv[1], "--quit") == 0;
  Scenovis::setDefaultSurfaceFormat();
  QApplication app(argc, argv);
  QWidget panel;
  auto* layout = new QVBoxLayout(&panel);
  auto* viewer = new Scenovis(&panel);
  layout->addWidget(viewer->getVtkView());
  panel.resize(800, 600);
  panel.show();

  const partfile::Mesh part = partfile::readMesh("examples/data/part.off");
  const partfile::PointSet measured = partfile::readPoints("examples/data/part_scan.xyz");
  const orvalign::Measurement m = orvalign::Surface(part.xyz, part.triangles)
                                      .measure(measured.xyz.data(), measured.xyz.size() / 3);
  // [readme]
  std::vector<QVector3D> scan;  // measured points, mm
  std::vector<float> deviation; // signed distance to the part, one per point
  for (std::size_t i = 0; i < m.points.size(); ++i)
  {
    scan.emplace_back(measured.xyz[3 * i], measured.xyz[3 * i + 1], measured.xyz[3 * i + 2]);
    deviation.push_back(float(m.points[i].distance));
  }
  viewer->renderPointCloud(scan, deviation, "deviation (mm)");        // range from the values
  viewer->renderPointCloud(scan, deviation, "deviation (mm)", -2, 2); // or a fixed range
  viewer->setColourMap(viewer->lastItem(),                            // or tolerance bands
                       scenovis::ColourMap::toleranceBands(-0.5, 0.5, 0.25));
  viewer->setViewDirection({0, 0, -1}, {0, 1, 0});   // top; front: {0, 1, 0}, {0, 0, 1}
  viewer->setViewDirection({-1, -1, -1}, {0, 0, 1}); // isometric, also the first drawing's camera
  viewer->resetCamera();                             // fit again after the user moved away
  if (!viewer->saveScreenshot("inspection.png", {2400, 1200}))
  {
    qWarning() << viewer->lastError(); // e.g. "cannot write ...: Permission denied"
    return 1;
  }
  // [/readme]
  if (quit)
  {
    QTimer::singleShot(0, &app, &QApplication::quit);
  }
  return app.exec();
}
