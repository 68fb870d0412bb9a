#pragma once

// The main window: the view of model and scan, the judging panel (tolerance, verdict, pose,
// statistics, histogram, section profile) and the background work of loading and aligning with
// its progress bar and Cancel.

#include "InspectScene.h"
#include "Inspection.h"
#include "SessionFile.h"

#include <QFutureWatcher>
#include <QMainWindow>
#include <QVector3D>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class DeviationHistogram;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableWidget;
class Scenovis;
class SectionProfile;
namespace scenovis
{
struct Pick;
}

class InspectWindow : public QMainWindow
{
public:
  InspectWindow();
  ~InspectWindow() override;

  /// Reads the files off the GUI thread (an empty path keeps what is loaded), then aligns once
  /// both a model and a scan are there. A file that fails leaves everything as it was and
  /// reports its reason through the status bar (and a message box when the window is shown and
  /// onFinished is not set).
  void openFiles(const QString& modelPath, const QString& scanPath);
  /// The pose the next alignment starts from: the rows of [R | t]. Without one, each alignment
  /// starts from the coarse alignment's pose.
  void setInitialPose(const std::array<float, 12>& pose);
  /// The motions the fine alignment may use; the combo box follows.
  void setMotions(Motions motions);
  /// Sets the band's spin boxes; the colours, the histogram and the verdict follow.
  void setTolerance(double lower, double upper);
  /// Cuts the view at `at` mm along axis 0 (x), 1 (y) or 2 (z) and shows the profile there;
  /// `on` false takes the plane away.
  void setSection(bool on, int axis, double at);

  /// Reopens a saved session: its inputs, aligned from its pose, its tolerance, view (the
  /// camera as it was saved, turned or zoomed with the mouse) and section. False with the reason
  /// (nothing changes) when the file is refused.
  bool openSession(const QString& path, QString& error);
  /// Saves the current session; false with the reason.
  bool saveSessionTo(const QString& path, QString& error) const;

  /// Asks the operator which of an ambiguous coarse alignment's candidates to take; returns its
  /// index, or -1 to stop. By default a list dialog when the window is shown, else the best
  /// without asking.
  std::function<int(const orvalign::CoarseResult&)> chooseCandidate;

  /// Called once each time a load fails (status 2 and the reason) or an inspection finishes
  /// (its exit status, see inspectionStatus(), and an empty reason). While it is set, failures
  /// raise no message box.
  std::function<void(int status, const QString& error)> onFinished;

  /// Writes the HTML report of the current inspection, and beside it (same name, .json and
  /// .csv) the JSON report and the per-point table. False with the reason when there is none or
  /// a file cannot be written.
  bool writeReport(const QString& path, QString& error);

  /// The current inspection, null before the first; for the tests.
  const Inspection* currentInspection() const { return inspection.get(); }
  /// The text the last pick shows; for the tests.
  QString pickText() const;
  /// Shows what `pick` hit, as a click on the view does.
  void showPick(const scenovis::Pick& pick);
  /// The section's profile chart; for the tests.
  const SectionProfile* sectionProfile() const { return profile; }
  /// The viewer; for the tests.
  Scenovis* view() const { return viewer; }
  const SceneItems& sceneItems() const { return items; }

protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  struct Loaded
  {
    std::shared_ptr<ModelInput> model;
    std::shared_ptr<ScanInput> scan;
    QString error;
  };

  void buildMenus();
  QWidget* buildJudgePanel();
  QWidget* buildSectionPanel(QWidget* parent);
  void chooseModel();
  void chooseScan();
  void chooseReport();
  void chooseSessionToOpen();
  void chooseSessionToSave();
  void addRecent(const QString& path);
  void fillRecentMenu();
  void openRecent(const QString& path);
  void startWork(const QString& what, bool busy = false);
  void endWork();
  void showLoaded(const Loaded& loaded);
  void startAlignment();
  void startFineAlignment(const StartPose& start);
  void showCoarse(const std::shared_ptr<orvalign::CoarseResult>& result);
  void showInspection(std::shared_ptr<Inspection> result);
  void showAlignmentText();
  void bandsChanged();
  void sectionChanged();
  void setView(const QVector3D& direction, const QVector3D& up);
  /// Fills the table and the verdict for the current band; returns the inspection's status.
  int showStatistics();
  void fail(const QString& reason);

  Scenovis* viewer = nullptr;
  SceneItems items;
  std::shared_ptr<ModelInput> model;
  std::shared_ptr<ScanInput> scan;
  std::shared_ptr<Inspection> inspection;
  std::array<float, 12> initialPose = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  bool poseGiven = false;
  QVector3D viewDirection{-1, -1, -1}, viewUp{0, 0, 1};
  /// A session being reopened: applied once its inspection is shown.
  std::unique_ptr<Session> pendingSession;

  // One background job at a time; the flag is shared with it so that it outlives a cancel.
  std::shared_ptr<std::atomic<bool>> cancel;
  QFutureWatcher<Loaded> loadWatcher;
  QFutureWatcher<std::shared_ptr<orvalign::CoarseResult>> coarseWatcher;
  QFutureWatcher<std::shared_ptr<Inspection>> alignWatcher;

  QProgressBar* progress = nullptr;
  QPushButton* cancelButton = nullptr;
  QDoubleSpinBox* lowerBox = nullptr;
  QDoubleSpinBox* upperBox = nullptr;
  QComboBox* motionsBox = nullptr;
  QLabel* verdict = nullptr;
  QLabel* alignmentText = nullptr;
  QLabel* pickLabel = nullptr;
  QTableWidget* statistics = nullptr;
  DeviationHistogram* histogram = nullptr;
  QCheckBox* sectionBox = nullptr;
  QComboBox* sectionAxisBox = nullptr;
  QDoubleSpinBox* sectionAtBox = nullptr;
  SectionProfile* profile = nullptr;
  QMenu* recentMenu = nullptr;
};
