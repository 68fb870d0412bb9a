#pragma once
// Pictures of a view rendered on request, at the widget's size or another.

#include <QImage>
#include <QSize>
#include <QString>

namespace scenovis
{

class VTKWidget;

/// Renders the view once and returns the picture: at the render window's size when `size` is
/// QSize() (the default argument of saveScreenshot), else at `size`, with text (through the
/// window's DPI), line widths and point sizes scaled by the ratio of the heights for that render
/// only. A view that has no GL context yet (never shown) renders in an off-screen window of its
/// own at the widget's size from its layout, the camera fitted there first if showing the
/// widget would fit it; the widget's own window gets its renderer back afterwards. With
/// `withOverlays` the view's visible child widgets are painted over the picture. Null, with
/// `error` set, when a side of the size is out of 1..16384 (0 x 600 and -5 x -5 included) or no
/// picture could be made. Everything it changes (window size, DPI, line widths, point sizes,
/// the renderer's window) is restored on every way out, a throw included, and a repaint at the
/// widget's own size is requested.
QImage renderViewImage(VTKWidget* view, const QSize& size, bool withOverlays, QString* error);

/// Writes the image as a PNG to `path`, atomically; false with `error` set when it cannot.
bool writePng(const QImage& image, const QString& path, QString* error);

} // namespace scenovis
