#pragma once

// The saved session of scenovis-inspect: what to reopen the inspection from. A JSON object with
// "format": "scenovis-inspect session" and a "version": 2 adds the view's camera to what
// version 1 held, and files of both are read (one of version 1 reopens its view direction, as it
// did). A file of another version, or one that is damaged or lacks a field, is refused with its
// reason rather than half read.

#include <Scenovis/Camera.h>

#include <QString>

#include <array>

struct Session
{
  QString model; ///< Absolute paths of the inputs.
  QString scan;
  /// The pose the inspection had (rows of [R | t]); reopening aligns from it, with no coarse
  /// search.
  std::array<float, 12> pose = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  double lower = -0.1, upper = 0.1;
  QString motions = QStringLiteral("all"); ///< motionsName() of the fine alignment.
  /// The view's direction and up vector, as last set from the View menu.
  std::array<double, 3> viewDirection = {-1, -1, -1};
  std::array<double, 3> viewUp = {0, 0, 1};
  /// The camera as the user left it, turned and zoomed with the mouse; reopening puts it back
  /// over the view direction. Not in a version 1 file.
  bool hasCamera = false;
  scenovis::Camera camera;
  bool section = false; ///< A section plane is set.
  int sectionAxis = 0;  ///< Its normal: 0 x, 1 y, 2 z.
  double sectionAt = 0; ///< Its position along that axis, in mm.
};

/// The version this build writes; it reads this one and version 1, which had no camera.
constexpr int sessionVersion = 2;

/// Writes `session` to `path` atomically; false with the reason.
bool saveSession(const QString& path, const Session& session, QString& error);

/// Reads `path`; false with one sentence naming the file and what is wrong (not JSON, another
/// format, another version, a missing or malformed field), `session` then untouched.
bool loadSession(const QString& path, Session& session, QString& error);
