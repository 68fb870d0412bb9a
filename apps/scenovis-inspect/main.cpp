// scenovis-inspect: opens a CAD model and a scan, aligns the scan onto the model's surface,
// judges its deviation against a tolerance band and writes a report.
#include "../orvalign/InitialPose.h"
#include "InspectOptions.h"
#include "InspectWindow.h"

#include <Scenovis/Scenovis.h>

#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace
{

int fail(const QString& message, int status)
{
  std::fprintf(stderr, "scenovis-inspect: %s\n", message.toLocal8Bit().constData());
  return status;
}

} // namespace

int main(int argc, char** argv)
{
  // Read before QApplication, which aborts where there is no display.
  QStringList arguments;
  for (int i = 1; i < argc; ++i)
  {
    arguments << QString::fromLocal8Bit(argv[i]);
  }
  const ParsedInspectOptions parsed = parseInspectOptions(arguments);
  if (!parsed.error.isEmpty())
  {
    return fail(parsed.error + QLatin1Char('\n') + inspectUsage(), 2);
  }
  const InspectOptions& options = parsed.options;
  if (options.help)
  {
    std::printf("%s\n", inspectUsage().toLocal8Bit().constData());
    return 0;
  }
  std::array<float, 12> pose = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  Motions motions = Motions::All;
  motionsFromName(options.motions.toStdString(), motions);
  if (!options.initial.isEmpty())
  {
    try
    {
      pose = readInitialPose(options.initial.toStdString());
    }
    catch (const std::exception& e)
    {
      return fail(QString::fromLocal8Bit(e.what()), 2);
    }
  }

  // The viewer's widget renders through OpenGL; its surface format must be the default before
  // the application object exists.
  Scenovis::setDefaultSurfaceFormat();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("scenovis-inspect"));

  InspectWindow window;
  if (!options.initial.isEmpty())
  {
    window.setInitialPose(pose);
  }
  window.setTolerance(options.lower, options.upper);
  window.setMotions(motions);
  // After the first inspection or failure: the report, the picture, and in batch the end of
  // the run with the inspection's status.
  const bool ends = options.quit || !options.screenshot.isEmpty();
  if (!options.report.isEmpty() || ends)
  {
    window.onFinished = [&](int status, const QString& error)
    {
      window.onFinished = nullptr;
      QString writeError;
      if (!error.isEmpty())
      {
        fail(error, 2);
      }
      else if (!options.report.isEmpty() && !window.writeReport(options.report, writeError))
      {
        fail(writeError, 2);
        status = 2;
      }
      else if (!options.report.isEmpty())
      {
        std::printf("Report: %s\n",
                    QFileInfo(options.report).absoluteFilePath().toLocal8Bit().constData());
      }
      if (!options.screenshot.isEmpty())
      {
        // Once the view has drawn the inspection: the grab renders the window as it is then.
        QTimer::singleShot(
            300,
            [&window, &options, status]
            {
              const bool saved = window.grab().save(options.screenshot);
              if (saved)
              {
                std::printf(
                    "Window: %s\n",
                    QFileInfo(options.screenshot).absoluteFilePath().toLocal8Bit().constData());
              }
              else
              {
                fail(QStringLiteral("cannot save %1").arg(options.screenshot), 2);
              }
              QApplication::exit(saved ? status : 2);
            });
      }
      else if (options.quit)
      {
        QApplication::exit(status);
      }
    };
  }
  if (!options.session.isEmpty())
  {
    QString error;
    if (!window.openSession(options.session, error))
    {
      return fail(error, 2);
    }
  }
  else if (!options.model.isEmpty())
  {
    window.openFiles(options.model, options.scan);
  }
  if (!options.quit || !options.screenshot.isEmpty())
  {
    window.show();
  }
  return app.exec();
}
