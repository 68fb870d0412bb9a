// A Qt host with the viewer embedded: a mesh, a labelled route, the part coloured in tolerance
// bands. --quit leaves after a short turn of the event loop, in which the scene is drawn (the
// suite runs it so).
#include <QTimer>
#include <cstring>

// [readme]
#include <Scenovis/Scenovis.h>

#include <QApplication>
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

  // Later: a new part replaces the mesh; the route stays until the host removes it.
  viewer->remove(route);
  // [/readme]
  if (quit)
  {
    // The suite's run: fail on what the program above would only have shown to a user.
    if (part == 0 || viewer->items().empty() || viewer->bounds(route).valid)
    {
      return 1;
    }
    QTimer::singleShot(200, &app, &QApplication::quit);
  }
  // [readme]
  return app.exec();
}
// [/readme]
