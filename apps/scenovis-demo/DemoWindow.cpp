/*
 * Builds a window with three Scenovis views side by side, fills them with the machining scene and
 * the scan before and after registration, and takes pictures of them. The viewer's signals come
 * back through the connections made in the constructor; their handlers store a text in toolText or
 * pickText, and updateReadout draws both in one label. playTool, holdTool and showToolPosition
 * share toolLoops, which decides whether a finished tool path starts again. grabViews and
 * pickViewCentre first run the event loop through settle, because the views render only from
 * there.
 */
#include "DemoWindow.h"

#include "DemoOptions.h"
#include "DemoScene.h"
#include "ScanRegistration.h"
#include "ToolPaths.h"
#include "WorkpieceSurface.h"

#include <Scenovis/Scenovis.h>

#include <QAbstractEventDispatcher>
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
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{

/// A viewer in a panel of its own: the viewer's widget is a Qt child of the panel and sits in
/// its layout, like any other widget of the host.
Scenovis* addViewer(QSplitter* splitter)
{
  // The splitter owns the panel and, through it, whatever is parented to the panel.
  auto* panel = new QWidget(splitter);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* viewer = new Scenovis(panel);
  layout->addWidget(viewer->getVtkView());
  splitter->addWidget(panel);
  return viewer;
}

/// A caption in the top left corner of a view, drawn by Qt over the GL picture, so that it
/// stays as crisp as the rest of the window's text at any scale.
QLabel* addCaption(Scenovis* viewer, const QString& html)
{
  QWidget* view = viewer->getVtkView();
  // A child of the view but in no layout, so its place and size are set by hand, and adjustSize
  // has to follow each later change of its text.
  auto* label = new QLabel(html, view);
  label->setTextFormat(Qt::RichText);
  label->setStyleSheet(QStringLiteral(
      "QLabel { background: rgba(255, 255, 255, 215); color: #202020; border: 1px solid #b0b0b0;"
      " border-radius: 4px; padding: 4px 6px; }"));
  label->move(8, 8);
  label->adjustSize();
  // Qt does not show a child by itself when it is added to a parent that is already visible.
  label->show();
  return label;
}

// `glyph` goes into the HTML unescaped, so that character entities work.
QString swatch(const char* colour, const char* glyph = "&#9644;")
{
  return QStringLiteral("<span style=\"color:%1; font-size:large\">%2</span>")
      .arg(QLatin1String(colour), QLatin1String(glyph));
}

/// What each drawing is, in the colours the viewer gives it.
QString legendHtml()
{
  const QString row = QStringLiteral("<tr><td>%1</td><td>&nbsp;%2</td></tr>");
  QString html = QStringLiteral("<b>Machining scene</b><table cellspacing=\"0\">");
  // No constant ties the colours written out here to the viewer; they have to be changed by hand
  // along with it.
  html += row.arg(swatch("#9a9a9a", "&#9632;"), QStringLiteral("work-piece"));
  html += row.arg(swatch(demoscene::grindingPathHex), QStringLiteral("grinding path (zigzag)"));
  html += row.arg(swatch(demoscene::trailHex) + swatch("#8c99b8", "&#9646;"),
                  QStringLiteral("ground so far, grinding tool"));
  html += row.arg(swatch(demoscene::contourHex), QStringLiteral("contour trajectory (edge loop)"));
  html += row.arg(swatch(demoscene::sprayLineHex), QStringLiteral("spray sweep (arc above)"));
  html += row.arg(swatch("#ff8c00", "&#9679;"), QStringLiteral("inspection points 0-5"));
  html += row.arg(swatch("#e00000", "&#9658;") + swatch("#00b000", "&#9658;") +
                      swatch("#0000e0", "&#9658;"),
                  QStringLiteral("tool axes x, y, z"));
  html += row.arg(swatch(demoscene::sectionHex), QStringLiteral("section outline (far end)"));
  html += row.arg(swatch("#1030cc", "&#9679;") + swatch("#f0f0f0", "&#9679;") +
                      swatch("#cc0808", "&#9679;"),
                  QStringLiteral("scan, by deviation (right)"));
  html += QStringLiteral("</table>");
  return html;
}

/// Lets the event loop deliver what is queued (the viewers' scheduled renders and repaints) until
/// `window` is on the screen and nothing is left to deliver, or `atMostMilliseconds` have passed.
/// A fixed wait made every screenshot cost 600 ms of idling, more than the views' first frames.
void settle(const QWidget* window, int atMostMilliseconds)
{
  QElapsedTimer timer;
  timer.start();
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  int idleTurns = 0;
  // The limit is tested between turns only, so a slow handler or render can overrun it.
  while (timer.elapsed() < atMostMilliseconds)
  {
    // Returns whether anything was delivered, and comes back at once when nothing is waiting.
    const bool delivered = dispatcher->processEvents(QEventLoop::AllEvents);
    const QWindow* handle = window->windowHandle();
    // The handle is null until the native window has been created, hence the test before
    // isExposed.
    const bool exposed = handle && handle->isExposed();
    // Two idle turns in a row: a render may queue its repaint while being delivered.
    idleTurns = delivered || !exposed ? 0 : idleTurns + 1;
    // In an exposed window the turns delivered, idle, delivered, idle, idle end on the fifth: the
    // second delivery sets the count back to 0.
    if (idleTurns >= 2)
    {
      return;
    }
    if (!delivered && !exposed)
    {
      // The display server's answer (the expose) is on its way: wait for it, not in a spin,
      // but no longer than a timer's 10 ms, so that the limit holds without an answer too.
      QTimer::singleShot(10, dispatcher, [] {});
      dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
  }
}

// Whether every pixel equals the top left one. Lines are read as QRgb, so the image must have 32
// bits per pixel, which grabViews sees to by converting it, and it must hold at least one pixel.
bool isUniform(const QImage& image)
{
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y)
  {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
    {
      if (line[x] != first)
      {
        return false;
      }
    }
  }
  return true;
}

} // namespace

DemoWindow::DemoWindow(QWidget* parent) : QMainWindow(parent)
{
  setWindowTitle(QStringLiteral("Scenovis demo"));

  views = new QSplitter(Qt::Horizontal, this);
  views->setChildrenCollapsible(false);
  machining = addViewer(views);
  scanBefore = addViewer(views);
  scanAfter = addViewer(views);
  setCentralWidget(views);
  addCaption(machining, legendHtml());
  addCaption(scanBefore, QStringLiteral("<b>Scan as measured</b><br>before registration"));
  afterCaption = addCaption(scanAfter, QStringLiteral("<b>Scan registered</b>"));
  // The readout at the machining view's bottom left, kept there as the view is resized.
  readout = addCaption(machining, QString());
  // Installed after the readout exists, because a resize leads to updateReadout, which uses that
  // label.
  machining->getVtkView()->installEventFilter(this);
  connect(machining, &Scenovis::toolPositionChanged, this,
          [this](int index) { showToolPosition(index); });
  connect(machining, &Scenovis::picked, this,
          [this](const scenovis::Pick& pick) { showPick(pick); });
  connect(machining, &Scenovis::measured, this,
          [this](const QVector3D& from, const QVector3D& to, double length)
          {
            // The line break in this plain text is turned into an HTML one by updateReadout.
            pickText = QStringLiteral("measured %1 mm\nfrom (%2, %3, %4) to (%5, %6, %7)")
                           .arg(length, 0, 'f', 2)
                           .arg(from.x(), 0, 'f', 1)
                           .arg(from.y(), 0, 'f', 1)
                           .arg(from.z(), 0, 'f', 1)
                           .arg(to.x(), 0, 'f', 1)
                           .arg(to.y(), 0, 'f', 1)
                           .arg(to.z(), 0, 'f', 1);
            updateReadout();
          });

  QMenu* fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
  QToolBar* toolBar = addToolBar(QStringLiteral("Scene"));
  toolBar->setMovable(false);

  QAction* open =
      fileMenu->addAction(QStringLiteral("&Open mesh..."), this, [this] { chooseMesh(); });
  open->setShortcut(QKeySequence::Open);
  QAction* clear =
      fileMenu->addAction(QStringLiteral("&Clear view"), this, [this] { clearViews(); });
  QAction* demo = fileMenu->addAction(QStringLiteral("&Demo scene"), this,
                                      [this]
                                      {
                                        QString error;
                                        // A failure leaves the present scene standing, since the
                                        // views are cleared only once there is a mesh file to
                                        // show.
                                        if (!showDemoScene(QString(), &error))
                                        {
                                          QMessageBox::warning(this, windowTitle(), error);
                                          return;
                                        }
                                        playTool();
                                      });
  QMenu* toolMenu = menuBar()->addMenu(QStringLiteral("&Tool"));
  QAction* play = toolMenu->addAction(QStringLiteral("&Play"), this, [this] { playTool(); });
  QAction* pause = toolMenu->addAction(QStringLiteral("P&ause"), this,
                                       [this]
                                       {
                                         // Without this, a restart already waiting in
                                         // showToolPosition's timer would set the tool going again
                                         // after the pause.
                                         toolLoops = false;
                                         machining->pauseToolPath();
                                       });
  QAction* measure = toolMenu->addAction(QStringLiteral("&Measure"));
  measure->setCheckable(true);
  connect(measure, &QAction::toggled, this,
          [this](bool on)
          {
            machining->setMeasureMode(on);
            // Switching the mode either way replaces the last pick's text; when it is switched
            // off, the readout falls back to its hint.
            pickText = on ? QStringLiteral("measure: click two points") : QString();
            updateReadout();
          });
  fileMenu->addSeparator();
  QAction* quit = fileMenu->addAction(QStringLiteral("&Quit"), this, [this] { close(); });
  quit->setShortcut(QKeySequence::Quit);
  toolBar->addActions({open, clear, demo});
  toolBar->addSeparator();
  toolBar->addActions({play, pause, measure});

  fileLabel = new QLabel(this);
  loadLabel = new QLabel(this);
  statusBar()->addWidget(fileLabel, 1);
  statusBar()->addPermanentWidget(loadLabel);
}

DemoWindow::~DemoWindow() = default;

// The generated mesh is built even when a file is given, because the scan views and the deviations
// are based on it; the file appears in the machining view only. A refused registration is no
// failure: it still returns true and shows in the caption.
bool DemoWindow::showDemoScene(const QString& meshFile, QString* error)
{
  const workpiece::SurfaceMesh mesh = workpiece::triangulate(demoscene::workpieceTriangles);
  QString path = meshFile;
  if (path.isEmpty())
  {
    path = demoscene::cachedMeshFile(mesh, error);
    if (path.isEmpty())
    {
      return false;
    }
  }

  machining->clearVtkView();
  scanBefore->clearVtkView();
  scanAfter->clearVtkView();
  const qint64 milliseconds = demoscene::showMachiningScene(*machining, path);
  showLoad(path, milliseconds);

  const scanregistration::Result result = scanregistration::registerScan();
  std::fputs(scanregistration::describe(result).toLocal8Bit().constData(), stdout);
  // Flushed at once, so that the text does not sit in the buffer when stdout is a pipe or a file.
  std::fflush(stdout);
  const orvalign::Surface surface = demoscene::surfaceOf(mesh);
  // Taken from the scan before registration and used for both views, so that a colour means the
  // same deviation in each.
  const float range = demoscene::deviationRange(demoscene::deviations(surface, result.measured));
  demoscene::showScanScene(*scanBefore, mesh, surface, result.measured, range);
  if (result.ran)
  {
    demoscene::showScanScene(*scanAfter, mesh, surface, result.aligned, range);
    afterCaption->setText(QStringLiteral("<b>Scan registered</b><br>by pcTransformation, RMS %1 mm")
                              .arg(result.rmsResidual, 0, 'f', 3));
  }
  else
  {
    // scanAfter was cleared above and gets no scene on this path, so the caption has to explain
    // the empty view.
    afterCaption->setText(QStringLiteral("<b>Registration refused the scan</b>"));
  }
  afterCaption->adjustSize();
  return true;
}

void DemoWindow::playTool()
{
  // Set before the path plays, since showToolPosition reads it at the last pose.
  toolLoops = true;
  machining->playToolPath(demoscene::toolSeconds);
}

void DemoWindow::holdTool(double fraction)
{
  // Cleared before the tool is moved: if the last pose is then reported to showToolPosition, it
  // must not schedule a restart.
  toolLoops = false;
  machining->pauseToolPath();
  const int poses = static_cast<int>(toolpaths::grindingPath().size());
  // Scaled to the last index, not to the count: with 101 poses 0.25 gives index 25 and 1.0 gives
  // 100. The count comes from the same grindingPath that the scene draws.
  machining->setToolPosition(
      static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * (poses - 1))));
}

// Lets the window appear and render for up to two seconds, then picks. The result goes through
// showPick, as one from the viewer's own signal does.
void DemoWindow::pickViewCentre()
{
  if (!isVisible())
  {
    show();
  }
  settle(this, 2000);
  const QWidget* view = machining->getVtkView();
  showPick(machining->pickAt(QPoint(view->width() / 2, view->height() / 2)));
}

void DemoWindow::showToolPosition(int index)
{
  const int poses = static_cast<int>(toolpaths::grindingPath().size());
  // The index counts from 0 and the text from 1, so index 0 of 101 poses reads "pose 1 of 101".
  toolText = QStringLiteral("grinding tool at pose %1 of %2").arg(index + 1).arg(poses);
  updateReadout();
  // The path ran to its end: a pause, then again from the start.
  if (toolLoops && index == poses - 1)
  {
    // With `this` as context the call is dropped if the window is gone by then. Both conditions
    // are tested when it fires, because the tool may have been paused, cleared or started again
    // within the 1.5 seconds.
    QTimer::singleShot(1500, this,
                       [this]
                       {
                         if (toolLoops && !machining->toolPathPlaying())
                         {
                           machining->playToolPath(demoscene::toolSeconds);
                         }
                       });
  }
}

void DemoWindow::showPick(const scenovis::Pick& pick)
{
  if (pick.item == 0)
  {
    pickText = QStringLiteral("picked nothing");
    updateReadout();
    return;
  }
  // Stays as the name if the viewer's list does not hold the picked item.
  QString name = QStringLiteral("item %1").arg(pick.item);
  for (const scenovis::Item& item : machining->items())
  {
    if (item.id == pick.item)
    {
      name = item.name;
    }
  }
  const char* element = "point";
  switch (pick.elementKind)
  {
  case scenovis::PickElement::Triangle:
    element = "triangle";
    break;
  case scenovis::PickElement::PoseIndex:
    element = "pose";
    break;
  default:
    break;
  }
  // Each further arg fills the lowest number left: after the name and the kind, the element takes
  // %3 and the coordinates %4 to %6.
  pickText = QStringLiteral("picked %1\n%2 %3 at (%4, %5, %6) mm")
                 .arg(name, QLatin1String(element))
                 .arg(pick.element)
                 .arg(pick.point.x(), 0, 'f', 1)
                 .arg(pick.point.y(), 0, 'f', 1)
                 .arg(pick.point.z(), 0, 'f', 1);
  updateReadout();
}

// Rebuilds the label from toolText and pickText, so whoever changes either one only has to call
// this.
void DemoWindow::updateReadout()
{
  QString html = toolText.toHtmlEscaped();
  // Escaped first, then given its line breaks; the other way round the breaks themselves would be
  // escaped and shown as text.
  html += QStringLiteral("<br>") +
          (pickText.isEmpty()
               ? QStringLiteral("click to pick")
               : pickText.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
  readout->setText(html);
  readout->adjustSize();
  const QWidget* view = machining->getVtkView();
  // Needs the size just adjusted: in a view 600 high, a label 40 high goes to y = 600 - 40 - 8 =
  // 552.
  readout->move(8, view->height() - readout->height() - 8);
}

// Only watches: the event goes on to the base class, whose answer is returned, so the view still
// handles its own resize.
bool DemoWindow::eventFilter(QObject* watched, QEvent* event)
{
  if (watched == machining->getVtkView() && event->type() == QEvent::Resize)
  {
    updateReadout();
  }
  return QMainWindow::eventFilter(watched, event);
}

// Does not check the path. chooseMesh has done so through meshFileProblem; any other caller has to
// do the same, or a failed read goes unnoticed.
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
  // Empty when the dialog was cancelled, which is no error and gets no message.
  if (path.isEmpty())
  {
    return;
  }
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
  scanBefore->clearVtkView();
  scanAfter->clearVtkView();
  fileLabel->clear();
  loadLabel->clear();
  // Keeps a restart that is still waiting from playing a path in the cleared view.
  toolLoops = false;
  toolText.clear();
  pickText.clear();
  updateReadout();
}

void DemoWindow::showLoad(const QString& path, qint64 milliseconds)
{
  fileLabel->setText(QFileInfo(path).fileName());
  loadLabel->setText(QStringLiteral("loaded in %1 ms").arg(milliseconds));
}

QImage DemoWindow::grabViews()
{
  if (!isVisible())
  {
    show();
  }
  // The views render at the next turns of the event loop, after they are first exposed; a
  // picture of one colour means the first frame has not reached them yet.
  QImage picture;
  // The waits grow from 300 to 3000 ms, 16.5 s in all at worst, though settle returns sooner once
  // the views are idle. If all ten pictures are of one colour, the last is returned all the same,
  // so a caller may get a blank one.
  for (int attempt = 0; attempt < 10; ++attempt)
  {
    settle(this, 300 * (attempt + 1));
    // Grabs the splitter, not the window, so the picture holds the three views without menu, tool
    // bar or status bar.
    picture = views->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (!isUniform(picture))
    {
      break;
    }
  }
  return picture;
}
