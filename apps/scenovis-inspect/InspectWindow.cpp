#include "InspectWindow.h"

#include "DeviationHistogram.h"
#include "HtmlReport.h"
#include "ReportViews.h"

#include <Scenovis/Scenovis.h>

#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace
{

/// Posts a fraction in [0, 1] to the progress bar from any thread, once per per-mille step, so
/// that a reader's many calls do not flood the GUI thread's queue.
std::function<void(double)> progressPoster(QProgressBar* bar, double from, double to)
{
  auto last = std::make_shared<std::atomic<int>>(-1);
  return [bar, from, to, last](double fraction)
  {
    const int value = static_cast<int>(std::lround(1000 * (from + (to - from) * fraction)));
    if (last->exchange(value) != value)
    {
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
  const std::string suffix = QFileInfo(path).suffix().toLower().toStdString();
  bool mesh = false, points = false;
  for (const partfile::Format& format : partfile::formats())
  {
    for (const std::string& s : format.suffixes)
    {
      if (QString::fromStdString(s).remove(QLatin1Char('.')).toLower().toStdString() == suffix)
      {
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

} // namespace

InspectWindow::InspectWindow()
{
  setWindowTitle(QStringLiteral("scenovis-inspect"));
  setAcceptDrops(true);

  auto* splitter = new QSplitter(this);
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
            if (cancel)
            {
              cancel->store(true);
              statusBar()->showMessage(QStringLiteral("Cancelling…"));
            }
          });
  connect(&loadWatcher, &QFutureWatcherBase::finished, this,
          [this]
          {
            endWork();
            showLoaded(loadWatcher.result());
          });
  connect(&alignWatcher, &QFutureWatcherBase::finished, this,
          [this]
          {
            endWork();
            showInspection(alignWatcher.result());
          });
  buildMenus();
  statusBar()->showMessage(QStringLiteral("Open a CAD model and a scan, or drop them here."));
  resize(1280, 800);
}

InspectWindow::~InspectWindow()
{
  if (cancel)
  {
    cancel->store(true);
  }
  loadWatcher.waitForFinished();
  alignWatcher.waitForFinished();
}

void InspectWindow::buildMenus()
{
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("Open &model…"), this, &InspectWindow::chooseModel,
                  QKeySequence::Open);
  file->addAction(QStringLiteral("Open &scan…"), this, &InspectWindow::chooseScan,
                  QKeySequence(QStringLiteral("Ctrl+Shift+O")));
  file->addAction(QStringLiteral("Save &report…"), this, &InspectWindow::chooseReport,
                  QKeySequence(QStringLiteral("Ctrl+R")));
  file->addSeparator();
  file->addAction(QStringLiteral("&Quit"), this, &QWidget::close, QKeySequence::Quit);
}

QWidget* InspectWindow::buildJudgePanel()
{
  auto* panel = new QWidget(this);
  auto* layout = new QVBoxLayout(panel);
  auto* band = new QFormLayout;
  const auto spinBox = [panel](double value)
  {
    auto* box = new QDoubleSpinBox(panel);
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
  layout->addLayout(band);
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
  layout->addWidget(alignmentText);

  statistics = new QTableWidget(0, 2, panel);
  statistics->setHorizontalHeaderLabels({QStringLiteral("Statistic"), QStringLiteral("Value")});
  statistics->horizontalHeader()->setStretchLastSection(true);
  statistics->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  statistics->verticalHeader()->hide();
  statistics->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(statistics, 1);

  histogram = new DeviationHistogram(panel);
  layout->addWidget(histogram, 1);
  return panel;
}

void InspectWindow::setInitialPose(const std::array<float, 12>& pose)
{
  initialPose = pose;
}

void InspectWindow::setTolerance(double lower, double upper)
{
  // Both first, then one update: a band passing through lower >= upper is never drawn.
  const QSignalBlocker blockLower(lowerBox), blockUpper(upperBox);
  lowerBox->setValue(lower);
  upperBox->setValue(upper);
  bandsChanged();
}

void InspectWindow::chooseModel()
{
  const QString path = QFileDialog::getOpenFileName(
      this, QStringLiteral("Open CAD model"), QString(),
      QString::fromStdString(partfile::fileDialogFilter(partfile::Kind::mesh)));
  if (!path.isEmpty())
  {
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
      return;
    }
  }
  event->acceptProposedAction();
  openFiles(modelPath, scanPath);
}

void InspectWindow::startWork(const QString& what)
{
  cancel = std::make_shared<std::atomic<bool>>(false);
  progress->setValue(0);
  progress->show();
  cancelButton->show();
  statusBar()->showMessage(what);
}

void InspectWindow::endWork()
{
  progress->hide();
  cancelButton->hide();
  statusBar()->clearMessage();
}

void InspectWindow::openFiles(const QString& modelPath, const QString& scanPath)
{
  if (loadWatcher.isRunning() || alignWatcher.isRunning())
  {
    fail(QStringLiteral("Wait for the current step to finish, or cancel it."));
    return;
  }
  if (modelPath.isEmpty() && scanPath.isEmpty())
  {
    return;
  }
  startWork(QStringLiteral("Loading…"));
  const std::shared_ptr<std::atomic<bool>> flag = cancel;
  const bool both = !modelPath.isEmpty() && !scanPath.isEmpty();
  partfile::ReadOptions modelOptions, scanOptions;
  modelOptions.cancel = scanOptions.cancel = flag.get();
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
    fail(loaded.error);
    return;
  }
  if (loaded.model)
  {
    SceneItems drawn = items;
    if (!drawModel(*viewer, *loaded.model, drawn))
    {
      fail(viewer->lastError());
      return;
    }
    items = drawn;
    model = loaded.model;
    inspection.reset();
  }
  if (loaded.scan)
  {
    scan = loaded.scan;
    inspection.reset();
  }
  if (scan && !inspection)
  {
    drawScan(*viewer, *scan, nullptr, 0, 0, items);
  }
  setWindowTitle(QStringLiteral("scenovis-inspect — %1 / %2")
                     .arg(model ? QFileInfo(QString::fromStdString(model->path)).fileName()
                                : QStringLiteral("no model"),
                          scan ? QFileInfo(QString::fromStdString(scan->path)).fileName()
                               : QStringLiteral("no scan")));
  if (model && scan)
  {
    startAlignment();
  }
}

void InspectWindow::startAlignment()
{
  startWork(QStringLiteral("Aligning…"));
  const std::shared_ptr<std::atomic<bool>> flag = cancel;
  const std::shared_ptr<const ModelInput> m = model;
  const std::shared_ptr<const ScanInput> s = scan;
  const std::array<float, 12> pose = initialPose;
  const std::function<void(double)> post = progressPoster(progress, 0, 1);
  alignWatcher.setFuture(QtConcurrent::run(
      [=]
      {
        return std::make_shared<Inspection>(inspect(
            *m, *s, pose,
            [&](const orvalign::Iteration& iteration)
            { post(static_cast<double>(iteration.index) / inspectIterations); },
            flag.get()));
      }));
}

void InspectWindow::showInspection(std::shared_ptr<Inspection> result)
{
  if (result->cancelled())
  {
    fail(QStringLiteral("The alignment was cancelled; the scan is shown as read."));
    return;
  }
  inspection = std::move(result);
  drawScan(*viewer, *scan, inspection.get(), lowerBox->value(), upperBox->value(), items);
  histogram->setDeviation(inspection->deviation, lowerBox->value(), upperBox->value());

  const orvalign::SurfaceAlignment& a = inspection->alignment;
  const orvalign::Result& reg = a.registration;
  QString text = QStringLiteral("Alignment: %1 after %2 iterations, RMS %3 mm, fitness %4.")
                     .arg(QString::fromLatin1(orvalign::stopName(reg.stop)))
                     .arg(reg.iterations)
                     .arg(reg.rms, 0, 'f', 4)
                     .arg(reg.fitness, 0, 'f', 3);
  if (!reg.error.empty())
  {
    text += QLatin1Char(' ') + QString::fromStdString(reg.error);
  }
  if (!a.freeMotions.empty())
  {
    text += QStringLiteral("\nDegenerate: the model leaves %1 motion(s) free:")
                .arg(a.freeMotions.size());
    for (const orvalign::FreeMotion& f : a.freeMotions)
    {
      text += QStringLiteral("\n  rotation (%1, %2, %3), translation (%4, %5, %6)")
                  .arg(f.rotation[0], 0, 'f', 2)
                  .arg(f.rotation[1], 0, 'f', 2)
                  .arg(f.rotation[2], 0, 'f', 2)
                  .arg(f.translation[0], 0, 'f', 2)
                  .arg(f.translation[1], 0, 'f', 2)
                  .arg(f.translation[2], 0, 'f', 2);
    }
  }
  alignmentText->setText(text);
  const int status = showStatistics();
  if (onFinished)
  {
    onFinished(status, QString());
  }
}

void InspectWindow::bandsChanged()
{
  const double lower = lowerBox->value(), upper = upperBox->value();
  if (!(lower < upper))
  {
    statusBar()->showMessage(QStringLiteral("The lower tolerance must be below the upper."));
    return;
  }
  setBands(*viewer, items, lower, upper);
  histogram->setBand(lower, upper);
  showStatistics();
}

int InspectWindow::showStatistics()
{
  if (!inspection)
  {
    return 2;
  }
  const double lower = lowerBox->value(), upper = upperBox->value();
  const orvalign::DeviationStats s =
      orvalign::deviationStats(inspection->alignment.deviation, lower, upper);
  const int status = inspectionStatus(*inspection, s);
  verdict->setText(status == 0   ? QStringLiteral("PASS")
                   : status == 4 ? QStringLiteral("FAIL")
                   : status == 3 ? QStringLiteral("NOT CONVERGED")
                                 : QStringLiteral("ERROR"));
  verdict->setStyleSheet(status == 0 ? QStringLiteral("color: #080")
                                     : QStringLiteral("color: #b00"));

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
  for (std::size_t i = 0; i < s.percentiles.size() && i < s.percentileValues.size(); ++i)
  {
    rows.push_back({QStringLiteral("Percentile %1 (mm)").arg(s.percentiles[i]),
                    QString::number(s.percentileValues[i], 'f', 4)});
  }
  statistics->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r)
  {
    statistics->setItem(r, 0, new QTableWidgetItem(rows[r].first));
    statistics->setItem(r, 1, new QTableWidgetItem(rows[r].second));
  }
  return status;
}

bool InspectWindow::writeReport(const QString& path, QString& error)
{
  if (!inspection)
  {
    error = QStringLiteral("There is no inspection to report yet.");
    return false;
  }
  ReportContent content;
  content.model = model.get();
  content.scan = scan.get();
  content.inspection = inspection.get();
  content.lower = lowerBox->value();
  content.upper = upperBox->value();
  content.stats =
      orvalign::deviationStats(inspection->alignment.deviation, content.lower, content.upper);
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
  return writeHtmlReport(path, content, error);
}

void InspectWindow::fail(const QString& reason)
{
  statusBar()->showMessage(reason);
  if (isVisible())
  {
    QMessageBox::warning(this, QStringLiteral("scenovis-inspect"), reason);
  }
  if (onFinished)
  {
    onFinished(2, reason);
  }
}
