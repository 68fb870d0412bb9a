#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

/// What the command line asks for:
///   scenovis-demo [MESH_FILE] [--screenshot FILE.png] [--size WxH]
struct DemoOptions
{
  QString meshFile;       // empty: the generated work-piece
  QString screenshotFile; // empty: stay open as a window
  QSize size{1200, 600};  // of the picture: three views side by side
  bool help = false;
};

/// The outcome of reading the command line: the options, or the reason they are unusable.
struct ParsedOptions
{
  DemoOptions options;
  QString error; // empty when the options are usable
};

/// Reads the arguments (without the program name) and checks that a mesh file given is a
/// readable OBJ, OFF or STL file. Needs no QApplication, so bad arguments fail fast even where
/// there is no display.
ParsedOptions parseDemoOptions(const QStringList& arguments);

/// Empty when `path` is a readable OBJ, OFF or STL file (suffix in any case), else why not.
QString meshFileProblem(const QString& path);

/// The one-line usage text.
QString demoUsage();
