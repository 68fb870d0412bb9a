#include "Screenshot.h"

#include "VTKWidget.h"
#include "VboCacheRelease.h"

#include <QWidget>

#include <QLayout>
#include <QPainter>
#include <QSaveFile>
#include <vtkActor.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPropCollection.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkScalarBarActor.h>
#include <vtkUnsignedCharArray.h>
#include <vtkWindowToImageFilter.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace scenovis
{

namespace
{

constexpr int largestSide = 16384;

/// Line widths and point sizes are in pixels and would thin out in a larger picture; this
/// scales them for one render and puts them back when it goes.
class PixelSizes
{
public:
  PixelSizes(vtkRenderer* renderer, double scale)
  {
    vtkPropCollection* props = renderer->GetViewProps();
    vtkCollectionSimpleIterator it;
    props->InitTraversal(it);
    while (vtkProp* prop = props->GetNextProp(it))
    {
      if (auto* actor = vtkActor::SafeDownCast(prop))
      {
        vtkProperty* property = actor->GetProperty();
        saved.push_back({property, property->GetLineWidth(), property->GetPointSize()});
        property->SetLineWidth(static_cast<float>(property->GetLineWidth() * scale));
        property->SetPointSize(static_cast<float>(property->GetPointSize() * scale));
      }
    }
  }
  ~PixelSizes()
  {
    for (const Saved& s : saved)
    {
      s.property->SetLineWidth(s.lineWidth);
      s.property->SetPointSize(s.pointSize);
    }
  }
  PixelSizes(const PixelSizes&) = delete;
  PixelSizes& operator=(const PixelSizes&) = delete;

private:
  struct Saved
  {
    vtkSmartPointer<vtkProperty> property;
    float lineWidth;
    float pointSize;
  };
  std::vector<Saved> saved;
};

/// The render window at the picture's size and DPI while it lives; at its own size and DPI again
/// when it goes, however the render or the capture ended (a picture of 16384 x 16384 may run out
/// of memory), with a repaint at the widget's size requested. Otherwise one failed picture would
/// leave the widget drawing at the huge size and make every later picture that size too.
class PictureWindow
{
public:
  explicit PictureWindow(VTKWidget* view)
      : view(view), window(view->renderWindow()), width(window->GetSize()[0]),
        height(window->GetSize()[1]), dpi(window->GetDPI())
  {
  }
  ~PictureWindow()
  {
    if (resized)
    {
      window->SetSize(width, height);
      window->SetDPI(dpi);
    }
    // Qt may fail to queue the render; the widget then shows its next one.
    try
    {
      view->requestRepaint();
    }
    catch (...)
    {
    }
  }
  PictureWindow(const PictureWindow&) = delete;
  PictureWindow& operator=(const PictureWindow&) = delete;

  /// Sizes the window for the picture, its text through the DPI scaled by `scale`. Called on a
  /// constructed guard, so that a throw from here still restores.
  void resize(const QSize& target, double scale)
  {
    resized = true;
    window->SetDPI(std::max(1, static_cast<int>(std::lround(dpi * scale))));
    window->SetSize(target.width(), target.height());
  }

private:
  VTKWidget* view;
  vtkRenderWindow* window;
  const int width;
  const int height;
  const int dpi;
  bool resized = false;
};

QImage toQImage(vtkImageData* image)
{
  int dimensions[3];
  image->GetDimensions(dimensions);
  const int width = dimensions[0];
  const int height = dimensions[1];
  auto* pixels = vtkUnsignedCharArray::SafeDownCast(image->GetPointData()->GetScalars());
  if (!pixels || pixels->GetNumberOfComponents() != 3 ||
      pixels->GetNumberOfTuples() != static_cast<vtkIdType>(width) * height)
  {
    return {};
  }
  QImage picture(width, height, QImage::Format_RGB888);
  // VTK's rows run bottom to top.
  for (int y = 0; y < height; ++y)
  {
    std::memcpy(picture.scanLine(height - 1 - y), pixels->GetPointer(3 * width * y), 3 * width);
  }
  return picture;
}

} // namespace

namespace
{

/// The renderer in an off-screen window of its own while it lives, back in the widget's window
/// when it goes, however the picture ended.
class OffScreenWindow
{
public:
  explicit OffScreenWindow(VTKWidget* view) : view(view), renderer(view->getRenderer())
  {
    window->SetOffScreenRendering(1);
    window->SetMultiSamples(0); // as the widget's surface format
    window->SetAlphaBitPlanes(1);
    view->renderWindow()->RemoveRenderer(renderer);
    window->AddRenderer(renderer);
  }
  ~OffScreenWindow()
  {
    // Its GL buffers belong to this window's context; the widget's makes its own when shown.
    if (window->GetGenericContext())
    {
      window->MakeCurrent();
    }
    {
      // Thousands of parts would each walk the whole buffer cache.
      const BatchedVboRelease release(window);
      renderer->ReleaseGraphicsResources(window);
    }
    window->RemoveRenderer(renderer);
    view->renderWindow()->AddRenderer(renderer);
    window->Finalize();
  }
  OffScreenWindow(const OffScreenWindow&) = delete;
  OffScreenWindow& operator=(const OffScreenWindow&) = delete;

  vtkRenderWindow* get() { return window; }

private:
  VTKWidget* view;
  vtkRenderer* renderer;
  vtkNew<vtkRenderWindow> window;
};

void relayOutScalarBars(vtkRenderer* renderer)
{
  vtkPropCollection* props = renderer->GetViewProps();
  vtkCollectionSimpleIterator it;
  props->InitTraversal(it);
  while (vtkProp* prop = props->GetNextProp(it))
  {
    if (auto* bar = vtkScalarBarActor::SafeDownCast(prop))
    {
      bar->Modified();
    }
  }
}

/// Reads the window's back buffer after a render.
QImage capture(vtkRenderWindow* window)
{
  vtkNew<vtkWindowToImageFilter> capture;
  capture->SetInput(window);
  capture->SetInputBufferTypeToRGB();
  capture->ReadFrontBufferOff();
  capture->ShouldRerenderOff();
  capture->Update();
  return toQImage(capture->GetOutput());
}

/// The widget's size in device pixels as its layout gives it: before the first show the host's
/// layouts have not placed it yet.
QSize laidOutSize(VTKWidget* view)
{
  for (QWidget* w = view; w; w = w->parentWidget())
  {
    if (QLayout* layout = w->layout())
    {
      layout->activate();
    }
  }
  const double ratio = view->screenPixelRatio();
  return QSize(static_cast<int>(std::lround(view->width() * ratio)),
               static_cast<int>(std::lround(view->height() * ratio)));
}

QImage renderOnScreen(VTKWidget* view, const QSize& widgetSize, const QSize& target)
{
  vtkRenderWindow* window = view->renderWindow();
  const double scale = static_cast<double>(target.height()) / std::max(1, widgetSize.height());
  PictureWindow sized(view);
  PixelSizes sizes(view->getRenderer(), target == widgetSize ? 1.0 : scale);
  if (target != widgetSize)
  {
    sized.resize(target, scale);
  }
  window->Render();
  return capture(window);
}

QImage renderOffScreen(VTKWidget* view, const QSize& widgetSize, const QSize& target)
{
  OffScreenWindow offScreen(view);
  vtkRenderWindow* window = offScreen.get();
  // The DPI the widget's window gets when it is shown.
  const int dpi = static_cast<int>(std::lround(72.0 * view->screenPixelRatio()));
  window->SetDPI(dpi);
  window->SetSize(widgetSize.width(), widgetSize.height());
  if (view->fitsAgainWhenShown())
  {
    // Showing the widget fits the camera again at its real shape; so does its first picture.
    view->resetCamera();
  }
  const double scale = static_cast<double>(target.height()) / std::max(1, widgetSize.height());
  PixelSizes sizes(view->getRenderer(), target == widgetSize ? 1.0 : scale);
  window->SetDPI(std::max(1, static_cast<int>(std::lround(dpi * scale))));
  window->SetSize(target.width(), target.height());
  // A scalar bar lays its labels out with the sizes of their texts, which a fresh context knows
  // only after its first frame; the second frame is the one a shown widget would show.
  window->Render();
  relayOutScalarBars(view->getRenderer());
  window->Render();
  QImage picture = capture(window);
  view->requestRepaint();
  return picture;
}

/// Paints the visible child widgets of the view over the picture where they stand, scaled as
/// the picture's text is, by the ratio of the heights.
void paintOverlays(VTKWidget* view, QImage& picture)
{
  if (view->width() < 1 || view->height() < 1)
  {
    return;
  }
  const double sx = static_cast<double>(picture.width()) / view->width();
  const double sy = static_cast<double>(picture.height()) / view->height();
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  for (QWidget* child : view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
  {
    if (child->isHidden() || child->isWindow())
    {
      continue;
    }
    child->ensurePolished();
    painter.save();
    painter.translate(child->x() * sx, child->y() * sy);
    painter.scale(sy, sy);
    // Only what the widget paints: a caption without a filled background stays see-through.
    child->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.restore();
  }
}

} // namespace

QImage renderViewImage(VTKWidget* view, const QSize& size, bool withOverlays, QString* error)
{
  const bool onScreen = view->isValid();
  QSize widgetSize;
  if (onScreen)
  {
    const int* own = view->renderWindow()->GetSize();
    widgetSize = QSize(own[0], own[1]);
  }
  else
  {
    widgetSize = laidOutSize(view);
  }
  // Only the default argument means the widget's size; every other size is the caller's, and
  // 0 x 600 or -5 x -5 is refused rather than taken for it.
  const QSize target = size == QSize() ? widgetSize : size;
  if (target.width() < 1 || target.height() < 1 || target.width() > largestSide ||
      target.height() > largestSide)
  {
    *error = QStringLiteral("picture size %1 x %2 is out of 1..%3")
                 .arg(target.width())
                 .arg(target.height())
                 .arg(largestSide);
    return {};
  }

  QImage picture = onScreen ? renderOnScreen(view, widgetSize, target)
                            : renderOffScreen(view, widgetSize, target);
  if (picture.isNull() || picture.size() != target)
  {
    *error = QStringLiteral("the render window gave no picture of %1 x %2")
                 .arg(target.width())
                 .arg(target.height());
    return {};
  }
  if (withOverlays)
  {
    paintOverlays(view, picture);
  }
  return picture;
}

bool writePng(const QImage& image, const QString& path, QString* error)
{
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
  {
    *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  if (!image.save(&file, "PNG") || !file.commit())
  {
    *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

} // namespace scenovis
