#pragma once

// Drives an InspectWindow as a user's steps do and waits, with the event loop running, for the
// step to finish: what every window test needs.

#include "InspectWindow.h"

#include <QString>

struct WindowResult
{
  bool finished = false; ///< onFinished was called before the time ran out
  int status = -1;
  QString error;
};

/// Runs the event loop until `window` calls onFinished once (or `seconds` pass), with `start`
/// run first inside the loop.
WindowResult runUntilFinished(InspectWindow& window, const std::function<void()>& start,
                              double seconds = 120);

/// The sample data folder of the checkout.
QString sampleFile(const char* name);

/// Runs the event loop for `milliseconds`, so that the view draws what was last set.
void settle(int milliseconds);
