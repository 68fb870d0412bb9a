// A host that registers a scan on a worker thread and shows the result from there: each viewer
// call the worker makes is carried out on the GUI thread while the worker waits for it. --quit
// leaves once the worker is done.
#include <Orvalign/Deviation.h>
#include <Orvalign/SurfaceAlignment.h>
#include <Partfile/Partfile.h>
#include <Scenovis/Scenovis.h>

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QVBoxLayout>
#include <QVector3D>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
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
  viewer->openVtkFile("examples/data/part.off");

  // [readme]
  std::atomic<bool> shown{false};
  std::unique_ptr<QThread> worker(QThread::create(
      [viewer, &shown]
      {
        const partfile::Mesh part = partfile::readMesh("examples/data/part.off");
        std::vector<float> scan = partfile::readPoints("examples/data/part_scan.xyz").xyz; // mm
        orvalign::Options options;
        options.maxCorrespondenceDistance = 2.0; // mm
        options.overlap = 0;                     // estimate the overlapping fraction
        const orvalign::SurfaceAlignment a = orvalign::alignToSurface(
            scan.data(), scan.size() / 3, orvalign::Surface(part.xyz, part.triangles), options,
            orvalign::DeviationReport::Measure);
        if (a.deviation.points.size() != scan.size() / 3)
        {
          return; // stopped with an error: nothing measured
        }
        const std::array<float, 12>& t = a.registration.transform; // row-major [R | t]
        std::vector<QVector3D> aligned;
        std::vector<float> deviation;
        for (std::size_t i = 0; i < scan.size() / 3; ++i)
        {
          const float* p = &scan[3 * i];
          aligned.emplace_back(t[0] * p[0] + t[1] * p[1] + t[2] * p[2] + t[3],
                               t[4] * p[0] + t[5] * p[1] + t[6] * p[2] + t[7],
                               t[8] * p[0] + t[9] * p[1] + t[10] * p[2] + t[11]);
          deviation.push_back(float(a.deviation.points[i].distance));
        }
        // From this thread: each call is carried out on the GUI thread and returns once done.
        viewer->renderPointCloud(aligned, deviation, "deviation (mm)");
        const int cloud = viewer->lastItem(); // this thread's own last drawing
        shown = viewer->setColourMap(cloud, scenovis::ColourMap::toleranceBands(-0.05, 0.05));
      }));
  // [/readme]
  if (quit)
  {
    QObject::connect(worker.get(), &QThread::finished, &app, &QApplication::quit);
  }
  // [readme]
  worker->start();
  const int status = app.exec();
  // The worker's calls need this thread's event loop: waiting for the worker without one (a
  // plain wait() or join) while it may still call the viewer would hang both threads.
  QEventLoop finishing;
  QObject::connect(worker.get(), &QThread::finished, &finishing, &QEventLoop::quit);
  if (!worker->isFinished())
  {
    finishing.exec();
  }
  worker->wait();
  // [/readme]
  return status == 0 && shown ? 0 : 1;
}
