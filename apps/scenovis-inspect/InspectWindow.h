#pragma once

// The main window: the view of model and scan, the judging panel (tolerance, verdict,
// statistics, histogram) and the background work of loading and aligning with its progress bar
// and Cancel.

#include "InspectScene.h"
#include "Inspection.h"

#include <QFutureWatcher>
#include <QMainWindow>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class DeviationHistogram;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class Scenovis;

class InspectWindow : public QMainWindow
{
public:
  InspectWindow();
  ~InspectWindow() override;

  /// Reads the files off the GUI thread (an empty path keeps what is loaded), then aligns once
  /// both a model and a scan are there. A file that fails leaves everything as it was and
  /// reports its reason through the status bar (and a message box when the window is shown).
  void openFiles(const QString& modelPath, const QString& scanPath);
  /// The pose the next alignment starts from: the rows of [R | t].
  void setInitialPose(const std::array<float, 12>& pose);
  /// Sets the band's spin boxes; the colours, the histogram and the verdict follow.
  void setTolerance(double lower, double upper);

  /// Called once each time a load fails (status 2 and the reason) or an inspection finishes
  /// (its exit status, see inspectionStatus(), and an empty reason).
  std::function<void(int status, const QString& error)> onFinished;

  /// Writes the HTML report of the current inspection. False with the reason when there is
  /// none or the file cannot be written.
  bool writeReport(const QString& path, QString& error);

protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  struct Loaded
  {
    std::shared_ptr<ModelInput> model;
    std::shared_ptr<ScanInput> scan;
    QString error;
  };

  void buildMenus();
  QWidget* buildJudgePanel();
  void chooseModel();
  void chooseScan();
  void chooseReport();
  void startWork(const QString& what);
  void endWork();
  void showLoaded(const Loaded& loaded);
  void startAlignment();
  void showInspection(std::shared_ptr<Inspection> result);
  void bandsChanged();
  /// Fills the table and the verdict for the current band; returns the inspection's status.
  int showStatistics();
  void fail(const QString& reason);

  Scenovis* viewer = nullptr;
  SceneItems items;
  std::shared_ptr<ModelInput> model;
  std::shared_ptr<ScanInput> scan;
  std::shared_ptr<Inspection> inspection;
  std::array<float, 12> initialPose = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

  // One background job at a time; the flag is shared with it so that it outlives a cancel.
  std::shared_ptr<std::atomic<bool>> cancel;
  QFutureWatcher<Loaded> loadWatcher;
  QFutureWatcher<std::shared_ptr<Inspection>> alignWatcher;

  QProgressBar* progress = nullptr;
  QPushButton* cancelButton = nullptr;
  QDoubleSpinBox* lowerBox = nullptr;
  QDoubleSpinBox* upperBox = nullptr;
  QLabel* verdict = nullptr;
  QLabel* alignmentText = nullptr;
  QTableWidget* statistics = nullptr;
  DeviationHistogram* histogram = nullptr;
};
