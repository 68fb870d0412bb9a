#include "DemoWindow.h"

#include "DemoScene.h"
#include "ScanRegistration.h"
#include "WorkpieceSurface.h"

#include <Scenovis/Scenovis.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QOpenGLWidget>
#include <QPainter>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <cstdio>

namespace
{

/// A viewer in a panel of its own: the viewer's widget is a Qt child of the panel and sits in
/// its layout, like any other widget of the host.
Scenovis* addViewer(QSplitter* splitter)
{
  auto* panel = new QWidget(splitter);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* viewer = new Scenovis(panel);
  layout->addWidget(viewer->getVtkView());
  splitter->addWidget(panel);
  return viewer;
}

/// Lets the event loop deliver what is queued: the viewers' scheduled renders and repaints.
void settle(int milliseconds)
{
  QElapsedTimer timer;
  timer.start();
  do
  {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  } while (timer.elapsed() < milliseconds);
}

} // namespace

DemoWindow::DemoWindow(QWidget* parent)
  : QMainWindow(parent)
{
  setWindowTitle(QStringLiteral("Scenovis demo"));

  views = new QSplitter(Qt::Horizontal, this);
  views->setChildrenCollapsible(false);
  machining = addViewer(views);
  registration = addViewer(views);
  setCentralWidget(views);

  QMenu* fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
  QToolBar* toolBar = addToolBar(QStringLiteral("Scene"));
  toolBar->setMovable(false);

  QAction* open = fileMenu->addAction(QStringLiteral("&Open mesh..."), this,
                                      [this] { chooseMesh(); });
  open->setShortcut(QKeySequence::Open);
  QAction* clear = fileMenu->addAction(QStringLiteral("&Clear view"), this,
                                       [this] { clearViews(); });
  QAction* demo = fileMenu->addAction(QStringLiteral("&Demo scene"), this, [this] {
    QString error;
    if (!showDemoScene(QString(), &error))
      QMessageBox::warning(this, windowTitle(), error);
  });
  fileMenu->addSeparator();
  QAction* quit = fileMenu->addAction(QStringLiteral("&Quit"), this, [this] { close(); });
  quit->setShortcut(QKeySequence::Quit);
  toolBar->addActions({open, clear, demo});

  fileLabel = new QLabel(this);
  loadLabel = new QLabel(this);
  statusBar()->addWidget(fileLabel, 1);
  statusBar()->addPermanentWidget(loadLabel);
}

DemoWindow::~DemoWindow() = default;

bool DemoWindow::showDemoScene(const QString& meshFile, QString* error)
{
  const workpiece::SurfaceMesh mesh = workpiece::triangulate(demoscene::workpieceTriangles);
  QString path = meshFile;
  if (path.isEmpty())
  {
    path = demoscene::cachedMeshFile(mesh, error);
    if (path.isEmpty())
      return false;
  }

  machining->clearVtkView();
  registration->clearVtkView();
  const qint64 milliseconds = demoscene::showMachiningScene(*machining, path);
  showLoad(path, milliseconds);

  const scanregistration::Result result = scanregistration::registerScan();
  std::fputs(scanregistration::describe(result).toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
  demoscene::showRegistrationScene(*registration, mesh, result);
  return true;
}

void DemoWindow::openMesh(const QString& path)
{
  QElapsedTimer timer;
  timer.start();
  machining->openVtkFile(path);
  showLoad(path, timer.elapsed());
}

void DemoWindow::chooseMesh()
{
  const QString path = QFileDialog::getOpenFileName(
    this, QStringLiteral("Open mesh"), QString(),
    QStringLiteral("Meshes (*.obj *.off *.stl *.OBJ *.OFF *.STL);;All files (*)"));
  if (!path.isEmpty())
    openMesh(path);
}

void DemoWindow::clearViews()
{
  machining->clearVtkView();
  registration->clearVtkView();
  fileLabel->clear();
  loadLabel->clear();
}

void DemoWindow::showLoad(const QString& path, qint64 milliseconds)
{
  fileLabel->setText(QFileInfo(path).fileName());
  loadLabel->setText(QStringLiteral("loaded in %1 ms").arg(milliseconds));
}

QImage DemoWindow::grabViews()
{
  if (!isVisible())
    show();
  // The views render at the next turns of the event loop, after they are first exposed.
  settle(300);
  return views->grab().toImage().convertToFormat(QImage::Format_RGB32);
}
