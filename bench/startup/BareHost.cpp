// The least a host does to show a mesh file and save its picture: one viewer in a widget,
// openVtkFile and saveScreenshot. Usage: startup_bare_host MESH_FILE PICTURE.png
#include <Scenovis/Scenovis.h>

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
  if (argc != 3)
  {
    std::fprintf(stderr, "usage: startup_bare_host MESH_FILE PICTURE.png\n");
    return 2;
  }
  Scenovis::setDefaultSurfaceFormat();
  QApplication app(argc, argv);
  QWidget host;
  host.resize(1200, 600);
  auto* layout = new QVBoxLayout(&host);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* viewer = new Scenovis(&host);
  layout->addWidget(viewer->getVtkView());
  if (!viewer->openVtkFile(QString::fromLocal8Bit(argv[1])) ||
      !viewer->saveScreenshot(QString::fromLocal8Bit(argv[2]), QSize(1200, 600)))
  {
    std::fprintf(stderr, "startup_bare_host: %s\n", viewer->lastError().toLocal8Bit().constData());
    return 1;
  }
  return 0;
}
