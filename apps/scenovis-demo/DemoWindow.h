#pragma once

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

  /// The views as they are shown, once the renders they have scheduled are done, in device
  /// pixels.
  QImage grabViews();

private:
  void chooseMesh();
  void clearViews();
  void showLoad(const QString& path, qint64 milliseconds);

  QSplitter* views = nullptr;
  Scenovis* machining = nullptr;
  Scenovis* scanBefore = nullptr;
  Scenovis* scanAfter = nullptr;
  QLabel* afterCaption = nullptr;
  QLabel* fileLabel = nullptr;
  QLabel* loadLabel = nullptr;
};
