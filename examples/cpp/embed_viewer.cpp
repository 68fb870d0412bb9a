// A Qt host with the viewer embedded: a mesh, a labelled route, the part coloured in tolerance
// bands. --quit leaves after a short turn of the event loop, in which the scene is drawn (the
// suite runs it so).
#include <QTimer>
#include <cstring>

// [readme]
#include <Scenovis/Scenovis.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
  // [/readme]
  const bool quit = argc > 1 && std::strcmp(argv[1], "--quit") == 0;
  // [readme]
  Scenovis::setDefaultSurfaceFormat(); // before QApplication, or the view may stay black
  QApplication app(argc, argv);
  QWidget panel;
  auto* layout = new QVBoxLayout(&panel);
  auto* viewer = new Scenovis(&panel); // viewer and its widget are Qt children of panel
  layout->addWidget(viewer->getVtkView());
  panel.resize(800, 600);
  panel.show();
  if (!viewer->openVtkFile(
          "examples/data/part.off")) // false: nothing changed, lastError() says why
  {
    QMessageBox::warning(&panel, "Mesh", viewer->lastError());
  }
  const int part = viewer->lastItem(); // the handle of what the call drew
  viewer->renderPolyline({{0, 0, 20}, {50, 0, 20}, {50, 50, 20}}, true);
  const int route = viewer->lastItem();
  viewer->setColor(route, QColor(200, 40, 160));

  // Size the triads to the part, and colour the part by its deviation in tolerance bands.
  const scenovis::Bounds box = viewer->bounds(part);
  if (box.valid)
  {
    viewer->setTriadLength(0.1 * (box.max[0] - box.min[0]));
  }
  std::vector<float> deviation = {-0.12f, -0.04f, 0,     0.02f,
                                  0.05f,  0.08f,  0.11f, 0.2f}; // per vertex, mm
  viewer->setValues(part, deviation, "deviation (mm)");
  viewer->setColourMap(part, scenovis::ColourMap::toleranceBands(-0.1, 0.1, 0.05));

  // A pick readout: a click without drag on the part gives the point, its triangle and the
  // deviation there; measure mode joins two picks with a line labelled with its length.
  auto* readout = new QLabel(&panel);
  layout->addWidget(readout);
  QObject::connect(viewer, &Scenovis::picked, readout,
                   [readout](const scenovis::Pick& pick)
                   {
                     readout->setText(QString("(%1, %2, %3) triangle %4: %5 mm")
                                          .arg(pick.point.x())
                                          .arg(pick.point.y())
                                          .arg(pick.point.z())
                                          .arg(pick.element)
                                          .arg(pick.hasValue ? pick.value : qQNaN()));
                   });
  viewer->setMeasureMode(true);
  QObject::connect(viewer, &Scenovis::measured, readout,
                   [readout](QVector3D, QVector3D, double length)
                   { readout->setText(QString("distance %1 mm").arg(length)); });

  // A section at z = 5, keeping what lies above it; the profile along the cut for the host.
  viewer->setSectionPlane({0, 0, 5}, {0, 0, 1});
  const std::vector<std::vector<QVector3D>> profile = viewer->sectionOutline(part);

  // Later: a new part replaces the mesh; the route stays until the host removes it.
  viewer->remove(route);
  // [/readme]
  if (quit)
  {
    // The suite's run: fail on what the program above would only have shown to a user.
    if (part == 0 || viewer->items().empty() || viewer->bounds(route).valid || profile.empty())
    {
      return 1;
    }
    QTimer::singleShot(200, &app, &QApplication::quit);
  }
  // [readme]
  return app.exec();
}
// [/readme]
