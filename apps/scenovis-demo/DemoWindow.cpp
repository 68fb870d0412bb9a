#include "DemoWindow.h"

#include "DemoOptions.h"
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

bool isUniform(const QImage& image)
{
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y)
  {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
    {
      if (line[x] != first)
        return false;
    }
  }
  return true;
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
  if (path.isEmpty())
    return;
  // The viewer says nothing about a file it cannot read; the host checks first.
  const QString problem = meshFileProblem(path);
  if (!problem.isEmpty())
  {
    QMessageBox::warning(this, windowTitle(), problem);
    return;
  }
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
  // The views render at the next turns of the event loop, after they are first exposed; a
  // picture of one colour means the first frame has not reached them yet.
  QImage picture;
  for (int attempt = 0; attempt < 10; ++attempt)
  {
    settle(300);
    picture = views->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (!isUniform(picture))
      break;
  }
  return picture;
}
