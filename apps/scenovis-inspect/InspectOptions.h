#pragma once

// The command line of scenovis-inspect.

#include <QString>
#include <QStringList>

#include <array>

struct InspectOptions
{
  QString model;   ///< Empty: the user opens one.
  QString scan;    ///< Empty: the user opens one.
  QString initial; ///< A file of twelve numbers, the rows of [R | t]; empty: coarse alignment.
  QString session; ///< A saved session to reopen, in place of MODEL and SCAN; empty: none.
  /// The HTML report written once the inspection is done, with its .json and .csv beside it;
  /// empty: none.
  QString report;
  QString motions = QStringLiteral("all"); ///< motionsName() of the fine alignment.
  double lower = -0.1;
  double upper = 0.1;
  /// A picture of the window, saved once the inspection is shown; the run then ends with the
  /// inspection's exit status. Empty: none.
  QString screenshot;
  bool quit = false; ///< Batch: quit after the report, with the inspection's exit status.
  bool help = false;
};

struct ParsedInspectOptions
{
  InspectOptions options;
  QString error; ///< Empty when the arguments are usable.
};

/// Reads the arguments after the program name; never throws.
ParsedInspectOptions parseInspectOptions(const QStringList& arguments);

QString inspectUsage();
