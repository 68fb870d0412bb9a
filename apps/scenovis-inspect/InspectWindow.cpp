/*
 * Runs the interactive inspection: loading, a coarse search for the start pose unless one is
 * given, the fine alignment, then the display. Each step runs on a worker thread and its
 * QFutureWatcher brings the result back to the GUI thread, where a show method stores it and
 * starts the next step. The steps share one cancel flag, replaced at the start of each. `model`,
 * `scan` and `inspection` hold the current state, and a new input drops the inspection. Errors of
 * the steps end in fail(), which also informs a host through `onFinished`.
 */
#include "InspectWindow.h"

#include "DeviationHistogram.h"
#include "HtmlReport.h"
#include "JsonReport.h"
#include "ReportViews.h"
#include "SectionProfile.h"

#include <Scenovis/Scenovis.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QVector3D>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace
{

/// Posts a fraction in [0, 1] to the progress bar from any thread, once per per-mille step, so
/// that a reader's many calls do not flood the GUI thread's queue.
std::function<void(double)> progressPoster(QProgressBar* bar, double from, double to)
{
  // Shared, because std::function copies its target and the copies must agree on the last value
  // posted. It starts at -1 so that a first value of 0 still goes out.
  auto last = std::make_shared<std::atomic<int>>(-1);
  return [bar, from, to, last](double fraction)
  {
    // The step's fraction is mapped into its share of the bar. With from 0.5 and to 1, a fraction
    // of 0.3 gives 0.65 and so the value 650.
    const int value = static_cast<int>(std::lround(1000 * (from + (to - from) * fraction)));
    if (last->exchange(value) != value)
    {
      // Widgets may only be touched on the GUI thread, so the call is queued to the bar's own
      // thread.
      QMetaObject::invokeMethod(
          bar, [bar, value] { bar->setValue(value); }, Qt::QueuedConnection);
    }
  };
}

/// Which input a file is, by its suffix as the file library's format table lists it. PLY holds
/// either: it is the scan when a model is already there.
enum class Role
{
  Model,
  Scan,
  Unknown
};

Role roleOf(const QString& path, bool haveModel)
{
  // Only the part after the last dot counts, in lower case: "part.v2.STL" gives "stl". The table's
  // suffixes are brought to the same form before the comparison.
  const std::string suffix = QFileInfo(path).suffix().toLower().toStdString();
  bool mesh = false, points = false;
  for (const partfile::Format& format : partfile::formats())
  {
    for (const std::string& s : format.suffixes)
    {
      if (QString::fromStdString(s).remove(QLatin1Char('.')).toLower().toStdString() == suffix)
      {
        // Gathered over the whole table rather than stopping at the first hit, since one suffix
        // may be listed both for meshes and for points.
        mesh = mesh || format.mesh;
        points = points || format.points;
      }
    }
  }
  if (mesh && points)
    return haveModel ? Role::Scan : Role::Model;
  if (mesh)
    return Role::Model;
  if (points)
    return Role::Scan;
  return Role::Unknown;
}

QSettings settings()
{
  // A QSettings cannot be copied. Returning the temporary directly works because C++17 constructs
  // it in the caller's place; a named local returned from here would not compile.
  return QSettings(QStringLiteral("scenovis"), QStringLiteral("scenovis-inspect"));
}

// With at most 8 entries the number in front of each menu entry stays a single digit, which serves
// as its access key.
constexpr int maxRecent = 8;

/// One line per candidate for the operator: its score and how far it turns and moves the scan.
QString describeCandidate(const orvalign::CoarseCandidate& c, int index)
{
  // The transform is row-major, the rows of [R | t]: 0, 5 and 10 are the diagonal of R, while 3, 7
  // and 11 are the shift.
  const std::array<float, 12>& m = c.transform;
  // The trace of a rotation is 1 + 2 cos(angle). A quarter turn about z has the diagonal 0, 0, 1,
  // so the trace is 1, the cosine 0 and the angle 90°. The clamp keeps rounding from pushing the
  // cosine past 1, where acos() returns NaN.
  const double trace = m[0] + m[5] + m[10];
  const double degrees =
      std::acos(std::max(-1.0, std::min(1.0, (trace - 1) / 2))) * 57.29577951308232;
  return QStringLiteral("%1: score %2, turn %3°, shift (%4, %5, %6) mm, %7")
      .arg(index + 1)
      .arg(c.score, 0, 'f', 3)
      .arg(degrees, 0, 'f', 1)
      .arg(m[3], 0, 'f', 1)
      .arg(m[7], 0, 'f', 1)
      .arg(m[11], 0, 'f', 1)
      .arg(QString::fromLatin1(orvalign::stopName(c.refinement.stop)));
}

const char* axisNames[] = {"x", "y", "z"};

} // namespace

InspectWindow::InspectWindow()
{
  setWindowTitle(QStringLiteral("scenovis-inspect"));
  setAcceptDrops(true);

  auto* splitter = new QSplitter(this);
  splitter->setObjectName(QStringLiteral("splitter"));
  auto* viewHost = new QWidget(splitter);
  auto* viewLayout = new QVBoxLayout(viewHost);
  viewLayout->setContentsMargins(0, 0, 0, 0);
  viewer = new Scenovis(viewHost);
  viewLayout->addWidget(viewer->getVtkView());
  // The render widget has no size hint of its own: without a minimum the panel takes it all.
  viewHost->setMinimumSize(480, 360);
  splitter->addWidget(viewHost);
  QWidget* panel = buildJudgePanel();
  panel->setMaximumWidth(520);
  splitter->addWidget(panel);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({860, 420});
  setCentralWidget(splitter);

  auto* sectionDock = new QDockWidget(QStringLiteral("Section"), this);
  // saveState() and restoreState() recognise a dock by its object name, so changing the name loses
  // the stored layout.
  sectionDock->setObjectName(QStringLiteral("sectionDock"));
  sectionDock->setWidget(buildSectionPanel(sectionDock));
  addDockWidget(Qt::BottomDockWidgetArea, sectionDock);

  progress = new QProgressBar(this);
  progress->setRange(0, 1000);
  cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  statusBar()->addPermanentWidget(progress);
  statusBar()->addPermanentWidget(cancelButton);
  progress->hide();
  cancelButton->hide();
  connect(cancelButton, &QPushButton::clicked, this,
          [this]
          {
            // Null until the first step has started. Setting the flag only asks the worker to
            // stop; the step ends when the worker returns and its watcher reports it finished.
            if (cancel)
            {
              cancel->store(true);
              statusBar()->showMessage(QStringLiteral("Cancelling…"));
            }
          });
  connect(&loadWatcher, &QFutureWatcherBase::finished, this,
          [this]
          {
            // endWork() comes before the show method in all three handlers. The show method may
            // start the next step or put a message in the status bar, and endWork() afterwards
            // would hide that step's progress bar and clear the message.
            endWork();
            showLoaded(loadWatcher.result());
          });
  connect(&coarseWatcher, &QFutureWatcherBase::finished, this,
          [this]
          {
            endWork();
            showCoarse(coarseWatcher.result());
          });
  connect(&alignWatcher, &QFutureWatcherBase::finished, this,
          [this]
          {
            endWork();
            showInspection(alignWatcher.result());
          });
  connect(viewer, &Scenovis::picked, this, &InspectWindow::showPick);
  // Has to follow the creation of the docks, because the View menu lists those that exist at this
  // moment.
  buildMenus();
  statusBar()->showMessage(QStringLiteral("Open a CAD model and a scan, or drop them here."));
  resize(1400, 1000);
  // Restored last, once the docks and the status bar exist. On a first run the stored values are
  // empty, the restore calls change nothing and the size set above remains.
  const QSettings stored = settings();
  restoreGeometry(stored.value(QStringLiteral("window/geometry")).toByteArray());
  restoreState(stored.value(QStringLiteral("window/state")).toByteArray());
}

InspectWindow::~InspectWindow()
{
  // The workers post to the progress bar, a descendant of this window that is deleted only after
  // this body has run. Waiting here keeps them from posting to a deleted widget, and the flag
  // shortens the wait.
  if (cancel)
  {
    cancel->store(true);
  }
  loadWatcher.waitForFinished();
  coarseWatcher.waitForFinished();
  alignWatcher.waitForFinished();
}

void InspectWindow::closeEvent(QCloseEvent* event)
{
  QSettings stored = settings();
  stored.setValue(QStringLiteral("window/geometry"), saveGeometry());
  stored.setValue(QStringLiteral("window/state"), saveState());
  QMainWindow::closeEvent(event);
}

void InspectWindow::buildMenus()
{
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("Open &model…"), this, &InspectWindow::chooseModel,
                  QKeySequence::Open);
  file->addAction(QStringLiteral("Open &scan…"), this, &InspectWindow::chooseScan,
                  QKeySequence(QStringLiteral("Ctrl+Shift+O")));
  recentMenu = file->addMenu(QStringLiteral("Open &recent"));
  fillRecentMenu();
  file->addSeparator();
  file->addAction(QStringLiteral("Open s&ession…"), this, &InspectWindow::chooseSessionToOpen,
                  QKeySequence(QStringLiteral("Ctrl+Shift+E")));
  file->addAction(QStringLiteral("Save s&ession…"), this, &InspectWindow::chooseSessionToSave,
                  QKeySequence::Save);
  file->addAction(QStringLiteral("Save &report…"), this, &InspectWindow::chooseReport,
                  QKeySequence(QStringLiteral("Ctrl+R")));
  file->addSeparator();
  file->addAction(QStringLiteral("&Quit"), this, &QWidget::close, QKeySequence::Quit);

  QMenu* inspect = menuBar()->addMenu(QStringLiteral("&Inspect"));
  inspect->addAction(
      QStringLiteral("&Align again"), this,
      [this]
      {
        // With an inspection present, the fine alignment runs again from the same start pose, so a
        // changed choice of motions applies without another coarse search. Without one, the run
        // begins with finding the start.
        if (!model || !scan)
        {
          fail(QStringLiteral("Open a model and a scan first."));
        }
        else if (inspection)
        {
          startFineAlignment(inspection->start);
        }
        else
        {
          startAlignment();
        }
      },
      QKeySequence(QStringLiteral("Ctrl+L")));
  inspect->addAction(
      QStringLiteral("Find the &start pose again"), this,
      [this]
      {
        if (model && scan)
        {
          // Sets aside a pose given by the host or a session; otherwise startAlignment() would use
          // it again and skip the search.
          poseGiven = false;
          startAlignment();
        }
      },
      QKeySequence(QStringLiteral("Ctrl+Shift+L")));

  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  view->addAction(
      QStringLiteral("&Iso"), this,
      [this] {
        setView({-1, -1, -1}, {0, 0, 1});
      },
      QKeySequence(QStringLiteral("Ctrl+1")));
  view->addAction(
      QStringLiteral("&Top"), this,
      [this] {
        // Looking along z, the up vector cannot be z as in the other views, because an up vector
        // parallel to the view direction leaves the turn about it undefined. Here y points up.
        setView({0, 0, -1}, {0, 1, 0});
      },
      QKeySequence(QStringLiteral("Ctrl+2")));
  view->addAction(
      QStringLiteral("&Front"), this,
      [this] {
        setView({0, 1, 0}, {0, 0, 1});
      },
      QKeySequence(QStringLiteral("Ctrl+3")));
  view->addAction(
      QStringLiteral("&Right"), this,
      [this] {
        setView({-1, 0, 0}, {0, 0, 1});
      },
      QKeySequence(QStringLiteral("Ctrl+4")));
  view->addSeparator();
  QAction* measure = view->addAction(QStringLiteral("&Measure between two picks"));
  measure->setCheckable(true);
  connect(measure, &QAction::toggled, this, [this](bool on) { viewer->setMeasureMode(on); });
  // A dock's own toggle action follows its visibility, so a section panel that the user closed can
  // be brought back from this menu.
  for (QDockWidget* dock : findChildren<QDockWidget*>())
  {
    view->addAction(dock->toggleViewAction());
  }
}

QWidget* InspectWindow::buildJudgePanel()
{
  auto* panel = new QWidget(this);
  auto* layout = new QVBoxLayout(panel);
  auto* band = new QFormLayout;
  const auto spinBox = [panel](double value)
  {
    auto* box = new QDoubleSpinBox(panel);
    // Whatever is set is clamped to this range and rounded to three decimals: 0.12345 becomes
    // 0.123. Since the rest of the window reads the band from the boxes, the judgement, the report
    // and the session use the rounded value.
    box->setRange(-1000, 1000);
    box->setDecimals(3);
    box->setSingleStep(0.01);
    box->setSuffix(QStringLiteral(" mm"));
    box->setValue(value);
    return box;
  };
  lowerBox = spinBox(-0.1);
  upperBox = spinBox(0.1);
  band->addRow(QStringLiteral("Lower tolerance"), lowerBox);
  band->addRow(QStringLiteral("Upper tolerance"), upperBox);
  motionsBox = new QComboBox(panel);
  // Each entry carries its enum value as data. setMotions() searches by it and the alignment reads
  // it back, so entries may be reordered or reworded freely, but a new motion needs an entry here.
  motionsBox->addItem(QStringLiteral("All six motions"), static_cast<int>(Motions::All));
  motionsBox->addItem(QStringLiteral("Translation only"), static_cast<int>(Motions::Translation));
  motionsBox->addItem(QStringLiteral("Rotation about x"), static_cast<int>(Motions::AboutX));
  motionsBox->addItem(QStringLiteral("Rotation about y"), static_cast<int>(Motions::AboutY));
  motionsBox->addItem(QStringLiteral("Rotation about z"), static_cast<int>(Motions::AboutZ));
  motionsBox->setToolTip(QStringLiteral("The motions the fine alignment may use (Inspect > Align "
                                        "again applies a change)"));
  band->addRow(QStringLiteral("Alignment may use"), motionsBox);
  layout->addLayout(band);
  // Connected only after the initial values are set. bandsChanged() uses the histogram and the
  // verdict label, which are built further down, so it must not run during construction.
  connect(lowerBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
          &InspectWindow::bandsChanged);
  connect(upperBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
          &InspectWindow::bandsChanged);

  verdict = new QLabel(QStringLiteral("No inspection yet"), panel);
  QFont big = verdict->font();
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  verdict->setFont(big);
  layout->addWidget(verdict);
  alignmentText = new QLabel(panel);
  alignmentText->setWordWrap(true);
  alignmentText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(alignmentText);
  pickLabel = new QLabel(QStringLiteral("Click a point of the scan to read its deviation."), panel);
  pickLabel->setWordWrap(true);
  pickLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(pickLabel);

  statistics = new QTableWidget(0, 2, panel);
  statistics->setHorizontalHeaderLabels({QStringLiteral("Statistic"), QStringLiteral("Value")});
  statistics->horizontalHeader()->setStretchLastSection(true);
  statistics->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  statistics->verticalHeader()->hide();
  statistics->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(statistics, 1);

  histogram = new DeviationHistogram(panel);
  layout->addWidget(histogram, 2);
  return panel;
}

QWidget* InspectWindow::buildSectionPanel(QWidget* parent)
{
  auto* panel = new QWidget(parent);
  auto* layout = new QHBoxLayout(panel);
  auto* controls = new QFormLayout;
  sectionBox = new QCheckBox(QStringLiteral("Cut the view"), panel);
  sectionAxisBox = new QComboBox(panel);
  for (const char* axis : axisNames)
  {
    sectionAxisBox->addItem(QStringLiteral("normal to %1").arg(QLatin1String(axis)));
  }
  // The index is the axis number itself, 0 for x to 2 for z, and is used to index coordinates. The
  // default is a cut normal to y. Like the other defaults it is set before the connections below,
  // as sectionChanged() needs the profile.
  sectionAxisBox->setCurrentIndex(1);
  sectionAtBox = new QDoubleSpinBox(panel);
  sectionAtBox->setRange(-1e6, 1e6);
  sectionAtBox->setDecimals(2);
  sectionAtBox->setSingleStep(0.5);
  sectionAtBox->setSuffix(QStringLiteral(" mm"));
  controls->addRow(sectionBox);
  controls->addRow(QStringLiteral("Plane"), sectionAxisBox);
  controls->addRow(QStringLiteral("At"), sectionAtBox);
  layout->addLayout(controls);
  profile = new SectionProfile(panel);
  layout->addWidget(profile, 1);
  connect(sectionBox, &QCheckBox::toggled, this, &InspectWindow::sectionChanged);
  connect(sectionAxisBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &InspectWindow::sectionChanged);
  connect(sectionAtBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
          &InspectWindow::sectionChanged);
  return panel;
}

void InspectWindow::setInitialPose(const std::array<float, 12>& pose)
{
  // Starts nothing by itself. The pose is taken by the next startAlignment(), and by later ones
  // too, until the user asks to find the start pose again.
  initialPose = pose;
  poseGiven = true;
}

void InspectWindow::setMotions(Motions motions)
{
  motionsBox->setCurrentIndex(motionsBox->findData(static_cast<int>(motions)));
}

void InspectWindow::setTolerance(double lower, double upper)
{
  // Both first, then one update: a band passing through lower >= upper is never drawn.
  const QSignalBlocker blockLower(lowerBox), blockUpper(upperBox);
  lowerBox->setValue(lower);
  upperBox->setValue(upper);
  // The blocked signals would have triggered this update, so it has to be called by hand.
  bandsChanged();
}

void InspectWindow::setSection(bool on, int axis, double at)
{
  const QSignalBlocker a(sectionBox), b(sectionAxisBox), c(sectionAtBox);
  sectionBox->setChecked(on);
  // Clamped to 0..2, because the index is later used to pick a coordinate.
  sectionAxisBox->setCurrentIndex(std::max(0, std::min(2, axis)));
  sectionAtBox->setValue(at);
  sectionChanged();
}

void InspectWindow::setView(const QVector3D& direction, const QVector3D& up)
{
  // Remembered for saveSessionTo(). Turning the view by hand does not change these two, which is
  // why a session stores the camera as well.
  viewDirection = direction;
  viewUp = up;
  viewer->setViewDirection(direction, up);
}

void InspectWindow::chooseModel()
{
  const QString path = QFileDialog::getOpenFileName(
      this, QStringLiteral("Open CAD model"), QString(),
      QString::fromStdString(partfile::fileDialogFilter(partfile::Kind::mesh)));
  if (!path.isEmpty())
  {
    // An empty path stands for "keep what is there": the scan already loaded stays and is aligned
    // to the new model.
    openFiles(path, QString());
  }
}

void InspectWindow::chooseScan()
{
  const QString path = QFileDialog::getOpenFileName(
      this, QStringLiteral("Open scan"), QString(),
      QString::fromStdString(partfile::fileDialogFilter(partfile::Kind::points)));
  if (!path.isEmpty())
  {
    openFiles(QString(), path);
  }
}

void InspectWindow::chooseReport()
{
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save report"), QString(),
                                                    QStringLiteral("HTML report (*.html)"));
  QString error;
  if (!path.isEmpty() && !writeReport(path, error))
  {
    fail(error);
  }
}

void InspectWindow::chooseSessionToOpen()
{
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open session"), QString(),
                                                    QStringLiteral("Inspection session (*.json)"));
  QString error;
  if (!path.isEmpty() && !openSession(path, error))
  {
    fail(error);
  }
}

void InspectWindow::chooseSessionToSave()
{
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save session"), QString(),
                                                    QStringLiteral("Inspection session (*.json)"));
  QString error;
  if (path.isEmpty())
  {
    return;
  }
  if (!saveSessionTo(path, error))
  {
    fail(error);
    return;
  }
  // Only a session that was really written reaches the list.
  addRecent(path);
  statusBar()->showMessage(QStringLiteral("Session saved to %1").arg(path), 5000);
}

void InspectWindow::addRecent(const QString& path)
{
  QSettings stored = settings();
  QStringList recent = stored.value(QStringLiteral("recent")).toStringList();
  // The absolute path makes the same file one entry, whatever directory it was named from.
  // Removing it before prepending moves a known file to the front instead of listing it twice.
  const QString absolute = QFileInfo(path).absoluteFilePath();
  recent.removeAll(absolute);
  recent.prepend(absolute);
  while (recent.size() > maxRecent)
  {
    recent.removeLast();
  }
  stored.setValue(QStringLiteral("recent"), recent);
  fillRecentMenu();
}

void InspectWindow::fillRecentMenu()
{
  recentMenu->clear();
  // Reads through a new QSettings object. Within one process Qt shows it the values that
  // addRecent() has just set through another, even before they reach the disk.
  const QStringList recent = settings().value(QStringLiteral("recent")).toStringList();
  for (int i = 0; i < recent.size(); ++i)
  {
    // A copy, captured by value below: the list is gone by the time the user clicks the entry.
    const QString path = recent[i];
    recentMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(path).fileName()), this,
                          [this, path] { openRecent(path); });
  }
  recentMenu->setEnabled(!recent.isEmpty());
}

void InspectWindow::openRecent(const QString& path)
{
  // The list mixes sessions and inputs. A .json file is taken as a session, everything else is
  // sorted by its suffix.
  if (QFileInfo(path).suffix().compare(QLatin1String("json"), Qt::CaseInsensitive) == 0)
  {
    QString error;
    if (!openSession(path, error))
    {
      fail(error);
    }
    return;
  }
  switch (roleOf(path, model != nullptr))
  {
  case Role::Model:
    openFiles(path, QString());
    break;
  case Role::Scan:
    openFiles(QString(), path);
    break;
  case Role::Unknown:
    fail(QStringLiteral("%1 is neither a model nor a scan format that can be read.")
             .arg(QFileInfo(path).fileName()));
    break;
  }
}

void InspectWindow::dragEnterEvent(QDragEnterEvent* event)
{
  if (event->mimeData()->hasUrls())
  {
    event->acceptProposedAction();
  }
}

void InspectWindow::dropEvent(QDropEvent* event)
{
  QString modelPath, scanPath;
  // Starts from the window's state and turns true with the first model in the drop itself. Two PLY
  // files dropped on an empty window thus become the model and the scan, in that order; with a
  // model already loaded, a single PLY is the scan.
  bool haveModel = model != nullptr;
  for (const QUrl& url : event->mimeData()->urls())
  {
    const QString path = url.toLocalFile();
    switch (roleOf(path, haveModel))
    {
    case Role::Model:
      modelPath = path;
      haveModel = true;
      break;
    case Role::Scan:
      scanPath = path;
      break;
    case Role::Unknown:
      fail(QStringLiteral("%1 is neither a model nor a scan format that can be read.")
               .arg(QFileInfo(path).fileName()));
      // One unreadable file rejects the whole drop, and nothing of it is loaded. When several
      // files have the same role, the last one is used.
      return;
    }
  }
  event->acceptProposedAction();
  openFiles(modelPath, scanPath);
}

void InspectWindow::startWork(const QString& what, bool busy)
{
  // A new flag for each step instead of resetting the old one: a worker holds the flag it was
  // started with, and a shared one set back to false would take back its cancellation.
  cancel = std::make_shared<std::atomic<bool>>(false);
  // A step without a measure of its progress shows the busy bar.
  progress->setRange(0, busy ? 0 : 1000);
  progress->setValue(0);
  progress->show();
  cancelButton->show();
  statusBar()->showMessage(what);
}

void InspectWindow::endWork()
{
  // The flag is left in place, because showCoarse() still asks after this call whether the step
  // was cancelled.
  progress->hide();
  cancelButton->hide();
  statusBar()->clearMessage();
}

void InspectWindow::openFiles(const QString& modelPath, const QString& scanPath)
{
  if (loadWatcher.isRunning() || coarseWatcher.isRunning() || alignWatcher.isRunning())
  {
    fail(QStringLiteral("Wait for the current step to finish, or cancel it."));
    return;
  }
  if (modelPath.isEmpty() && scanPath.isEmpty())
  {
    return;
  }
  startWork(QStringLiteral("Loading…"));
  // The read options hold only a raw pointer to the flag. The lambda's copy of this shared pointer
  // keeps the flag alive until the worker is done, even if `cancel` has been replaced.
  const std::shared_ptr<std::atomic<bool>> flag = cancel;
  const bool both = !modelPath.isEmpty() && !scanPath.isEmpty();
  partfile::ReadOptions modelOptions, scanOptions;
  modelOptions.cancel = scanOptions.cancel = flag.get();
  // With two files each gets half of the bar, so the scan half read stands at 750 of 1000. A
  // single file uses the whole bar.
  modelOptions.progress = progressPoster(progress, 0, both ? 0.5 : 1);
  scanOptions.progress = progressPoster(progress, both ? 0.5 : 0, 1);
  const std::string modelFile = modelPath.toStdString(), scanFile = scanPath.toStdString();
  loadWatcher.setFuture(QtConcurrent::run(
      [=]
      {
        Loaded loaded;
        std::string error;
        if (!modelFile.empty())
        {
          loaded.model = std::make_shared<ModelInput>();
          if (!loadModel(modelFile, modelOptions, *loaded.model, error))
          {
            // An error returns neither input, so a model that was read is not shown when its scan
            // fails.
            return Loaded{nullptr, nullptr, QString::fromStdString(error)};
          }
        }
        if (!scanFile.empty())
        {
          loaded.scan = std::make_shared<ScanInput>();
          if (!loadScan(scanFile, scanOptions, *loaded.scan, error))
          {
            return Loaded{nullptr, nullptr, QString::fromStdString(error)};
          }
        }
        // Catches a cancellation that the readers did not report themselves, for instance one set
        // after the last of them had finished.
        if (flag->load())
        {
          return Loaded{nullptr, nullptr, QStringLiteral("Loading was cancelled.")};
        }
        return loaded;
      }));
}

void InspectWindow::showLoaded(const Loaded& loaded)
{
  if (!loaded.error.isEmpty())
  {
    // The waiting session belongs to this load. Left in place, it would impose its view and
    // section on the next inspection of other files.
    pendingSession.reset();
    fail(loaded.error);
    return;
  }
  if (loaded.model)
  {
    // Drawn into a copy first. If the viewer refuses the mesh, `items`, `model` and the inspection
    // remain as they were.
    SceneItems drawn = items;
    if (!drawModel(*viewer, *loaded.model, drawn))
    {
      pendingSession.reset();
      fail(viewer->lastError());
      return;
    }
    items = drawn;
    model = loaded.model;
    inspection.reset();
    addRecent(QString::fromStdString(model->path));
    // The section starts across the middle of the part.
    const partfile::Bounds box = model->mesh.bounds();
    const int axis = sectionAxisBox->currentIndex();
    // Blocked because sectionChanged() runs once at the end of this function anyway. With bounds
    // from 10 to 50 along the chosen axis the plane is set at 30. For a session, showInspection()
    // later puts the stored position in its place.
    const QSignalBlocker block(sectionAtBox);
    sectionAtBox->setValue(0.5 * (box.min[axis] + box.max[axis]));
  }
  if (loaded.scan)
  {
    scan = loaded.scan;
    inspection.reset();
    addRecent(QString::fromStdString(scan->path));
  }
  // Also runs when only the model is new: drawing it replaced the scene's objects, so the scan has
  // to be drawn again, as read, until the next alignment is done.
  if (scan && !inspection)
  {
    drawScan(*viewer, *scan, nullptr, 0, 0, items);
  }
  // The two-argument arg() fills both places in one pass. Chained calls would also replace a "%2"
  // that happened to stand in the model's file name.
  setWindowTitle(QStringLiteral("scenovis-inspect — %1 / %2")
                     .arg(model ? QFileInfo(QString::fromStdString(model->path)).fileName()
                                : QStringLiteral("no model"),
                          scan ? QFileInfo(QString::fromStdString(scan->path)).fileName()
                               : QStringLiteral("no scan")));
  sectionChanged();
  if (model && scan)
  {
    startAlignment();
  }
}

void InspectWindow::startAlignment()
{
  if (poseGiven)
  {
    StartPose start;
    start.pose = initialPose;
    startFineAlignment(start);
    return;
  }
  startWork(QStringLiteral("Finding the start pose (coarse alignment)…"));
  const std::shared_ptr<std::atomic<bool>> flag = cancel;
  // The worker gets its own shared pointers and does not touch the window's members, which belong
  // to the GUI thread.
  const std::shared_ptr<const ModelInput> m = model;
  const std::shared_ptr<const ScanInput> s = scan;
  const std::function<void(double)> post = progressPoster(progress, 0, 1);
  coarseWatcher.setFuture(QtConcurrent::run(
      [=] {
        return std::make_shared<orvalign::CoarseResult>(findStartPose(*m, *s, flag.get(), post));
      }));
}

void InspectWindow::showCoarse(const std::shared_ptr<orvalign::CoarseResult>& result)
{
  // The flag is checked besides the result, since the user may press Cancel after the search has
  // completed but before this handler runs.
  if (result->stop == orvalign::CoarseStop::Cancelled || (cancel && cancel->load()))
  {
    fail(QStringLiteral("The coarse alignment was cancelled; the scan is shown as read."));
    return;
  }
  if (result->candidates.empty())
  {
    fail(QStringLiteral("The coarse alignment found no start pose (%1): %2 Give one with "
                        "--initial.")
             .arg(QString::fromLatin1(orvalign::coarseStopName(result->stop)),
                  QString::fromStdString(result->error)));
    return;
  }
  StartPose start;
  start.coarse = true;
  start.search = *result;
  // The choice is put to somebody only if a host has installed `chooseCandidate` or the window is
  // visible. Otherwise `chosen` stays as StartPose sets it, so a batch run is not held up by a
  // dialog. The ambiguity remains recorded in `search` and appears in the alignment text.
  if (result->ambiguous && (chooseCandidate || isVisible()))
  {
    int chosen = -1;
    if (chooseCandidate)
    {
      chosen = chooseCandidate(*result);
    }
    else
    {
      QStringList choices;
      for (std::size_t i = 0; i < result->candidates.size(); ++i)
      {
        choices << describeCandidate(result->candidates[i], static_cast<int>(i));
      }
      bool ok = false;
      const QString picked = QInputDialog::getItem(
          this, QStringLiteral("Ambiguous start pose"),
          QStringLiteral("The scan fits the model in more than one way. Choose the pose:"), choices,
          0, false, &ok);
      // The texts begin with the candidate's number, so no two are equal and the search returns
      // the right index. A dismissed dialog gives -1.
      chosen = ok ? static_cast<int>(choices.indexOf(picked)) : -1;
    }
    // Covers the dismissed dialog and also an index from the host's callback that lies outside the
    // list, before it is used to read a candidate.
    if (chosen < 0 || chosen >= static_cast<int>(result->candidates.size()))
    {
      fail(QStringLiteral("No start pose was chosen; the scan is shown as read."));
      return;
    }
    start.chosen = chosen;
    start.operatorChose = true;
  }
  start.pose = result->candidates[static_cast<std::size_t>(start.chosen)].transform;
  startFineAlignment(start);
}

void InspectWindow::startFineAlignment(const StartPose& start)
{
  if (loadWatcher.isRunning() || coarseWatcher.isRunning() || alignWatcher.isRunning())
  {
    fail(QStringLiteral("Wait for the current step to finish, or cancel it."));
    return;
  }
  startWork(QStringLiteral("Aligning…"));
  const std::shared_ptr<std::atomic<bool>> flag = cancel;
  const std::shared_ptr<const ModelInput> m = model;
  const std::shared_ptr<const ScanInput> s = scan;
  // The motions and the band are read here, on the GUI thread, because the worker may not access
  // the widgets. Changes made while it runs do not affect its alignment.
  const Motions motions = static_cast<Motions>(motionsBox->currentData().toInt());
  const std::function<void(double)> post = progressPoster(progress, 0, 1);
  const double lower = lowerBox->value(), upper = upperBox->value();
  // Capturing by value copies the StartPose that the reference names. That matters for "Align
  // again", where it lives inside the current inspection, which is replaced when this step
  // finishes.
  alignWatcher.setFuture(QtConcurrent::run(
      [=]
      {
        auto result = std::make_shared<Inspection>(inspect(
            *m, *s, start, motions,
            [&](const orvalign::Iteration& iteration)
            { post(static_cast<double>(iteration.index) / inspectIterations); },
            flag.get()));
        // The statistics are worked out on the worker and stored with the band they are for, so
        // that a reader can tell whether they match the band in the boxes. They are left out for a
        // cancelled run or an empty band.
        if (!result->cancelled() && lower < upper)
        {
          result->stats = orvalign::deviationStats(result->alignment.deviation, lower, upper);
          result->statsLower = lower;
          result->statsUpper = upper;
        }
        return result;
      }));
}

void InspectWindow::showInspection(std::shared_ptr<Inspection> result)
{
  if (result->cancelled())
  {
    pendingSession.reset();
    fail(QStringLiteral("The alignment was cancelled; the scan is shown as read."));
    return;
  }
  // Stored before anything is drawn: the section, the statistics and the alignment text below all
  // read the member.
  inspection = std::move(result);
  drawScan(*viewer, *scan, inspection.get(), lowerBox->value(), upperBox->value(), items);
  histogram->setDeviation(inspection->deviation, lowerBox->value(), upperBox->value());
  showAlignmentText();
  if (pendingSession)
  {
    // Taken out of the member first, so the session's view and section are applied once, and a
    // later "Align again" leaves the user's view alone.
    const Session s = *pendingSession;
    pendingSession.reset();
    setView(QVector3D(s.viewDirection[0], s.viewDirection[1], s.viewDirection[2]),
            QVector3D(s.viewUp[0], s.viewUp[1], s.viewUp[2]));
    // The camera as the user left it, over the menu's direction; a version 1 file has none, and
    // a camera that cannot be placed leaves the direction's fit.
    if (s.hasCamera)
    {
      viewer->setCamera(s.camera);
    }
    // Calls sectionChanged() itself, hence the separate call in the other branch only.
    setSection(s.section, s.sectionAxis, s.sectionAt);
  }
  else
  {
    sectionChanged();
  }
  const int status = showStatistics();
  // Last, so that a host that saves a picture or a report from the callback finds the view, the
  // section and the statistics up to date.
  if (onFinished)
  {
    onFinished(status, QString());
  }
}

void InspectWindow::showAlignmentText()
{
  const orvalign::SurfaceAlignment& a = inspection->alignment;
  const orvalign::Result& reg = a.registration;
  const orvalign::Result& check = inspection->check;
  QString text = QStringLiteral("Alignment: %1 after %2 iterations, RMS %3 mm, fitness %4.")
                     .arg(QString::fromLatin1(orvalign::stopName(reg.stop)))
                     .arg(reg.iterations)
                     .arg(reg.rms, 0, 'f', 4)
                     .arg(reg.fitness, 0, 'f', 3);
  if (!reg.error.empty())
  {
    text += QLatin1Char(' ') + QString::fromStdString(reg.error);
  }
  text += QStringLiteral("\nPose %1.").arg(QString::fromStdString(verdictText(*inspection)));
  // The check names the free motions, while the alignment result is only counted here. The named
  // form is preferred and the count is used when the check reports none.
  if (!check.freeMotions.empty())
  {
    text += QStringLiteral("\nDegenerate: free %1.").arg(QString::fromStdString(check.freeMotions));
  }
  else if (!a.freeMotions.empty())
  {
    text += QStringLiteral("\nDegenerate: the model leaves %1 motion(s) free.")
                .arg(a.freeMotions.size());
  }
  const auto sigma = [](double v, const char* unit)
  {
    // An uncertainty that is not finite means that the model does not hold this motion, so "free"
    // is printed instead of a number.
    return std::isfinite(v) ? QString::number(v, 'f', 4) + QString::fromUtf8(unit)
                            : QStringLiteral("free");
  };
  text +=
      QStringLiteral("\nUncertainty (1σ): turns %1, %2, %3 about x, y, z; slides %4, %5, %6.")
          .arg(sigma(check.sigmaDegrees[0], "°"), sigma(check.sigmaDegrees[1], "°"),
               sigma(check.sigmaDegrees[2], "°"), sigma(check.sigmaTranslation[0], " mm"),
               sigma(check.sigmaTranslation[1], " mm"), sigma(check.sigmaTranslation[2], " mm"));
  const StartPose& start = inspection->start;
  text += start.coarse
              ? QStringLiteral("\nStart: coarse alignment, candidate %1 of %2%3.")
                    .arg(start.chosen + 1)
                    .arg(start.search.candidates.size())
                    .arg(start.search.ambiguous ? QStringLiteral(" (ambiguous)") : QString())
              : QStringLiteral("\nStart: the given pose.");
  alignmentText->setText(text);
}

void InspectWindow::bandsChanged()
{
  const double lower = lowerBox->value(), upper = upperBox->value();
  // Equal limits are rejected as well. The view, the histogram and the verdict then keep the last
  // valid band, which lets the user pass through such a state while typing.
  if (!(lower < upper))
  {
    statusBar()->showMessage(QStringLiteral("The lower tolerance must be below the upper."));
    return;
  }
  setBands(*viewer, items, lower, upper);
  histogram->setBand(lower, upper);
  showStatistics();
}

void InspectWindow::sectionChanged()
{
  if (!sectionBox->isChecked() || !model)
  {
    // Also reached with the box ticked but no model loaded. The cut is then removed from the view
    // too, and the profile says why it is empty.
    viewer->clearSectionPlane();
    profile->clearProfile(sectionBox->isChecked() ? QStringLiteral("Section: no model")
                                                  : QStringLiteral("Section: none"));
    return;
  }
  const int axis = sectionAxisBox->currentIndex();
  const double at = sectionAtBox->value();
  QVector3D normal, origin;
  // A default QVector3D is zero, so setting one coordinate gives the unit normal along the axis
  // and a point on the plane.
  normal[axis] = 1;
  origin[axis] = static_cast<float>(at);
  if (!viewer->setSectionPlane(origin, normal))
  {
    profile->clearProfile(QStringLiteral("Section: cannot cut the view"));
    return;
  }
  // The profile's axes are the other two, in order (y z, x z, x y).
  const int u = axis == 0 ? 1 : 0, v = axis == 2 ? 1 : 2;
  std::vector<std::vector<QPointF>> outline;
  // Taken from the drawn model item, so the outline is the one of the view. For a cut normal to y,
  // the point (3, 7, 5) becomes (3, 5) in the profile.
  for (const std::vector<QVector3D>& line : viewer->sectionOutline(items.model))
  {
    std::vector<QPointF> points;
    for (const QVector3D& p : line)
    {
      points.emplace_back(p[u], p[v]);
    }
    outline.push_back(std::move(points));
  }
  // The scan's points within a slab about the plane, as the scanner's spacing allows.
  std::vector<QPointF> near;
  if (scan)
  {
    // Follows what is drawn: the aligned points once there is an inspection, before that the
    // points as read.
    const std::vector<float>& xyz = inspection ? inspection->alignedXyz : scan->points.xyz;
    constexpr double halfWidth = 0.4;
    for (std::size_t i = 0; i + 2 < xyz.size(); i += 3)
    {
      // The slab reaches 0.4 to either side. With the plane at 10, a point at 10.3 is shown and
      // one at 10.5 is not. A NaN coordinate fails the comparison and drops out.
      if (std::abs(xyz[i + axis] - at) <= halfWidth)
      {
        near.emplace_back(xyz[i + u], xyz[i + v]);
      }
    }
  }
  profile->setProfile(outline, near, QLatin1String(axisNames[u]), QLatin1String(axisNames[v]));
}

QString InspectWindow::pickText() const
{
  return pickLabel->text();
}

void InspectWindow::showPick(const scenovis::Pick& pick)
{
  const QString at = QStringLiteral("(%1, %2, %3) mm")
                         .arg(pick.point.x(), 0, 'f', 3)
                         .arg(pick.point.y(), 0, 'f', 3)
                         .arg(pick.point.z(), 0, 'f', 3);
  QString text;
  // The test against 0 is needed because `items.cloud` is 0 while no scan is drawn, and a pick
  // without an item would then match it.
  if (pick.item != 0 && pick.item == items.cloud &&
      pick.elementKind == scenovis::PickElement::Point)
  {
    text = QStringLiteral("Scan point %1 at %2").arg(pick.element).arg(at);
    // drawScan() passes the points on in their stored order, so the picked element is also the
    // index of its deviation.
    const std::size_t i = static_cast<std::size_t>(pick.element);
    if (inspection && i < inspection->deviation.size())
    {
      const float d = inspection->deviation[i];
      text += std::isfinite(d)
                  ? QStringLiteral(": deviation %1 mm (%2)")
                        .arg(d, 0, 'f', 4)
                        .arg(d < lowerBox->value()   ? QStringLiteral("below the band")
                             : d > upperBox->value() ? QStringLiteral("above the band")
                                                     : QStringLiteral("within the band"))
                  : QStringLiteral(": not measured");
    }
  }
  else if (pick.item != 0 && pick.item == items.model)
  {
    text = QStringLiteral("Model at %1").arg(at);
  }
  else
  {
    // Picks on anything else leave the last reading in the label.
    return;
  }
  pickLabel->setText(text);
  statusBar()->showMessage(text);
}

int InspectWindow::showStatistics()
{
  if (!inspection)
  {
    // The status for "error": without an inspection there is nothing to judge, and the table and
    // the verdict are not touched.
    return 2;
  }
  const double lower = lowerBox->value(), upper = upperBox->value();
  const orvalign::DeviationStats s = inspection->statsFor(lower, upper);
  const int status = inspectionStatus(*inspection, s);
  // The same codes as the exit status in the usage text, so the label and a batch run agree.
  verdict->setText(status == 0   ? QStringLiteral("PASS")
                   : status == 4 ? QStringLiteral("FAIL")
                   : status == 3 ? QStringLiteral("NOT CONVERGED")
                                 : QStringLiteral("ERROR"));
  verdict->setStyleSheet(status == 0 ? QStringLiteral("color: #080")
                                     : QStringLiteral("color: #b00"));

  // The fractions lie in 0..1 and are shown as percentages: 0.975 becomes 97.50.
  std::vector<std::pair<QString, QString>> rows = {
      {QStringLiteral("Measured points"), QString::number(s.count)},
      {QStringLiteral("Below"),
       QStringLiteral("%1 (%2 %)").arg(s.below).arg(100 * s.fractionBelow, 0, 'f', 2)},
      {QStringLiteral("Within"),
       QStringLiteral("%1 (%2 %)").arg(s.inside).arg(100 * s.fractionInside, 0, 'f', 2)},
      {QStringLiteral("Above"),
       QStringLiteral("%1 (%2 %)").arg(s.above).arg(100 * s.fractionAbove, 0, 'f', 2)},
      {QStringLiteral("Min (mm)"), QString::number(s.min, 'f', 4)},
      {QStringLiteral("Max (mm)"), QString::number(s.max, 'f', 4)},
      {QStringLiteral("Mean (mm)"), QString::number(s.mean, 'f', 4)},
      {QStringLiteral("Std dev (mm)"), QString::number(s.stddev, 'f', 4)},
      {QStringLiteral("RMS (mm)"), QString::number(s.rms, 'f', 4)}};
  // Percentiles and their values are two parallel lists; the loop ends with the shorter one.
  for (std::size_t i = 0; i < s.percentiles.size() && i < s.percentileValues.size(); ++i)
  {
    rows.push_back({QStringLiteral("Percentile %1 (mm)").arg(s.percentiles[i]),
                    QString::number(s.percentileValues[i], 'f', 4)});
  }
  statistics->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r)
  {
    // The table owns its items and deletes the one it replaces, so refilling it after each change
    // of the band does not leak.
    statistics->setItem(r, 0, new QTableWidgetItem(rows[r].first));
    statistics->setItem(r, 1, new QTableWidgetItem(rows[r].second));
  }
  return status;
}

bool InspectWindow::writeReport(const QString& path, QString& error)
{
  // An inspection exists only together with its model and scan, so this test also covers the two
  // pointers used below.
  if (!inspection)
  {
    error = QStringLiteral("There is no inspection to report yet.");
    return false;
  }
  ReportContent content;
  // The content borrows raw pointers from the window's shared ones. They hold for this call only,
  // so the content must not be kept beyond it.
  content.model = model.get();
  content.scan = scan.get();
  content.modelFile = describeInput(QString::fromStdString(model->path));
  content.scanFile = describeInput(QString::fromStdString(scan->path));
  content.created = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
  content.inspection = inspection.get();
  content.lower = lowerBox->value();
  content.upper = upperBox->value();
  content.stats = inspection->statsFor(content.lower, content.upper);
  content.status = inspectionStatus(*inspection, content.stats);
  if (!renderReportViews(*model, *scan, *inspection, content.lower, content.upper, QSize(800, 600),
                         content.views, error))
  {
    return false;
  }
  // A chart of its own at the report's size, as the views are, whatever the panel's size.
  DeviationHistogram reportHistogram;
  reportHistogram.resize(800, 420);
  reportHistogram.setDeviation(inspection->deviation, content.lower, content.upper);
  content.histogram = reportHistogram.grab().toImage();
  const QFileInfo info(path);
  // completeBaseName() removes the last suffix only: "out/part.v2.html" gives "out/part.v2.json"
  // and "out/part.v2.csv".
  const QString base = info.dir().filePath(info.completeBaseName());
  // The chain stops at the first failure with its reason in `error`. Files written before that
  // stay on disk.
  return writeHtmlReport(path, content, error) &&
         writeJsonReport(base + QStringLiteral(".json"), content, error) &&
         writePointTable(base + QStringLiteral(".csv"), *inspection, error);
}

bool InspectWindow::saveSessionTo(const QString& path, QString& error) const
{
  if (!model || !scan)
  {
    error = QStringLiteral("There is no model and scan to save a session of.");
    return false;
  }
  Session s;
  s.model = QString::fromStdString(model->path);
  s.scan = QString::fromStdString(scan->path);
  // With an inspection the aligned pose is saved, not the start. Reopening then begins the fine
  // alignment at the result and needs no coarse search.
  s.pose = inspection ? inspection->alignment.registration.transform : initialPose;
  s.lower = lowerBox->value();
  s.upper = upperBox->value();
  s.motions = QLatin1String(motionsName(static_cast<Motions>(motionsBox->currentData().toInt())));
  s.viewDirection = {viewDirection.x(), viewDirection.y(), viewDirection.z()};
  s.viewUp = {viewUp.x(), viewUp.y(), viewUp.z()};
  s.camera = viewer->camera();
  s.hasCamera = true;
  s.section = sectionBox->isChecked();
  s.sectionAxis = sectionAxisBox->currentIndex();
  s.sectionAt = sectionAtBox->value();
  return saveSession(path, s, error);
}

bool InspectWindow::openSession(const QString& path, QString& error)
{
  // openFiles() makes the same test, but only after the tolerance, motions and pose below would
  // already have been changed for a session that does not load.
  if (loadWatcher.isRunning() || coarseWatcher.isRunning() || alignWatcher.isRunning())
  {
    error = QStringLiteral("Wait for the current step to finish, or cancel it.");
    return false;
  }
  Session s;
  Motions motions = Motions::All;
  if (!loadSession(path, s, error))
  {
    return false;
  }
  // The last check before the window is changed: a damaged session leaves the band, the motions
  // and the pose as they are.
  if (!motionsFromName(s.motions.toStdString(), motions))
  {
    error = QStringLiteral("The session %1 is damaged: \"motions\" is not one of all, "
                           "translation, about-x, about-y, about-z.")
                .arg(QFileInfo(path).fileName());
    return false;
  }
  addRecent(path);
  setTolerance(s.lower, s.upper);
  setMotions(motions);
  setInitialPose(s.pose);
  // The view and the section wait for showInspection(). Applied now, the section position would be
  // overwritten when the model is loaded.
  pendingSession = std::make_unique<Session>(s);
  openFiles(s.model, s.scan);
  // True only means that loading has been started. Failures from here on are reported through
  // fail().
  return true;
}

void InspectWindow::fail(const QString& reason)
{
  statusBar()->showMessage(reason);
  // A host that takes the outcome (a batch run, a test) is not stopped by a modal box.
  if (isVisible() && !onFinished)
  {
    QMessageBox::warning(this, QStringLiteral("scenovis-inspect"), reason);
  }
  if (onFinished)
  {
    // Status 2 is the "error" exit status of the usage text. A cancelled step arrives here as
    // well, so a waiting host is informed of that too.
    onFinished(2, reason);
  }
}
