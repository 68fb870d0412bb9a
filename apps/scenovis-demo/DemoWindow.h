#pragma once

#include <Scenovis/Pick.h>

#include <QImage>
#include <QMainWindow>
#include <QString>

class QLabel;
class QSplitter;
class Scenovis;

/// The demo's host window, built the way a machining application embeds the viewer: three
/// Scenovis views side by side, the machining scene and the scan before and after its
/// registration coloured by deviation, each with a caption (the first with a legend) laid over
/// it, and the menu, toolbar and status bar a host adds around them.
class DemoWindow : public QMainWindow
{
public:
  explicit DemoWindow(QWidget* parent = nullptr);
  ~DemoWindow() override;

  /// Both scenes on the generated work-piece; `meshFile`, when given, is shown instead of the
  /// work-piece mesh in the machining view. Prints the registration result. False, with
  /// `error` set, when the work-piece mesh file cannot be written.
  bool showDemoScene(const QString& meshFile, QString* error);

  /// Loads a mesh file into the machining view in place of its scene objects.
  void openMesh(const QString& path);

  /// Plays the grinding tool along its path, and again from the start each time it ends.
  void playTool();
  /// Stops the tool at `fraction` (0 to 1) of its path and keeps it there: a still picture.
  void holdTool(double fraction);
  /// Picks what the middle of the machining view shows, as a click there would, and shows it in
  /// the readout; the view is rendered first.
  void pickViewCentre();

  /// The views as they are shown, once the renders they have scheduled are done, in device
  /// pixels.
  QImage grabViews();

protected:
  /// Keeps the readout at the bottom of the machining view as it is resized.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void chooseMesh();
  void clearViews();
  void showLoad(const QString& path, qint64 milliseconds);
  /// The readout under the machining view: the tool's pose and the last pick or measurement.
  void showPick(const scenovis::Pick& pick);
  void showToolPosition(int index);
  void updateReadout();

  QSplitter* views = nullptr;
  Scenovis* machining = nullptr;
  Scenovis* scanBefore = nullptr;
  Scenovis* scanAfter = nullptr;
  QLabel* afterCaption = nullptr;
  QLabel* fileLabel = nullptr;
  QLabel* loadLabel = nullptr;
  QLabel* readout = nullptr;
  QString toolText;
  QString pickText;
  bool toolLoops = false;
};
