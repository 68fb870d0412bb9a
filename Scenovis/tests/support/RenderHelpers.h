#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <vtkActor.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <functional>
#include <memory>

class Scenovis;

namespace scenovis
{
class SceneRegistry;
class VTKWidget;
} // namespace scenovis

namespace testsupport
{

// The viewer's internals that every render test reaches.
using scenovis::SceneRegistry;
using scenovis::VTKWidget;

/// A top-level host widget of a fixed size with a viewer inside, as a host application has it.
struct Host
{
  explicit Host(int width = 300, int height = 300);
  ~Host();
  QWidget window;
  Scenovis* viewer = nullptr; // Qt child of window
  VTKWidget* view() const;
};

/// Shows the widget's window if needed, waits for its GL context, runs the event loop long
/// enough for the scheduled render and repaints, and returns what the widget shows.
QImage grab(QWidget* widget);

/// Runs the event loop for queued work (scheduled renders, repaints) without waiting long.
void processEvents(int milliseconds = 50);

/// Counts the VTK renders of a widget's render window from now on.
class RenderCounter
{
public:
  explicit RenderCounter(VTKWidget* view);
  ~RenderCounter();
  int count() const { return *renders; }

private:
  VTKWidget* view;
  unsigned long tag = 0;
  std::shared_ptr<int> renders = std::make_shared<int>(0);
};

/// True when some pixel inside `region` (whole image when null) is within `tolerance` of
/// `colour` in each channel.
bool containsColour(const QImage& image, const QColor& colour, int tolerance = 12,
                    QRect region = QRect());

/// The number of pixels within `tolerance` of `colour`.
int countColour(const QImage& image, const QColor& colour, int tolerance = 12);

/// The average colour of one image row.
QColor rowAverage(const QImage& image, int row);

/// The number of pixels for which `test` holds.
int countPixels(const QImage& image, const std::function<bool(const QColor&)>& test);

/// A sphere of poly data, fine enough to look round in a 300 pixel view.
vtkSmartPointer<vtkPolyData> sphere(double x, double y, double z, double radius);

/// An actor that shows the poly data in exactly `colour` (unlit), for pixel counts.
vtkSmartPointer<vtkActor> flatActor(const vtkSmartPointer<vtkPolyData>& polyData,
                                    const QColor& colour);

/// The path of `name` in the test program's own temporary folder, which the program removes with
/// all its contents when it exits (not when it is killed).
QString tempPath(const QString& name);

} // namespace testsupport
