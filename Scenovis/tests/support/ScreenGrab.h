#pragma once

#include <QImage>

class QWidget;

namespace testsupport
{

/// What the X server shows of the widget now, in device pixels: the picture the user sees,
/// not one rendered afresh for the grab, so a view left black or stale shows as such.
QImage grabFromScreen(QWidget* widget);

/// One turn of the event loop: everything posted so far (repaints, scheduled renders) is
/// delivered once, nothing waited for.
void oneTurn();

/// Waits until the widget's top-level window is exposed and its GL context exists.
bool waitUntilShown(QWidget* widget, int timeoutMs = 10000);

} // namespace testsupport
