// scenovis-demo: the host application that shows what the Scenovis viewer and the Orvalign
// registration do, on a generated machining scene.
#include "DemoOptions.h"
#include "DemoWindow.h"

#include <Scenovis/Scenovis.h>

#include <QApplication>
#include <QFileInfo>

#include <cstdio>

namespace
{

int fail(const QString& message, int status)
{
  std::fprintf(stderr, "scenovis-demo: %s\n%s\n", message.toLocal8Bit().constData(),
               demoUsage().toLocal8Bit().constData());
  return status;
}

/// Renders the scene once into the PNG and reports where it went.
int saveScreenshot(DemoWindow& window, const DemoOptions& options)
{
  const QImage picture = window.grabViews();
  if (!picture.save(options.screenshotFile, "PNG"))
    return fail(QStringLiteral("cannot write %1").arg(options.screenshotFile), 1);
  std::printf("Screenshot: %s\n",
              QFileInfo(options.screenshotFile).absoluteFilePath().toLocal8Bit().constData());
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  // Read before QApplication, which aborts where there is no display.
  QStringList arguments;
  for (int i = 1; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  const ParsedOptions parsed = parseDemoOptions(arguments);
  if (!parsed.error.isEmpty())
    return fail(parsed.error, 2);
  const DemoOptions& options = parsed.options;
  if (options.help)
  {
    std::printf("%s\n", demoUsage().toLocal8Bit().constData());
    return 0;
  }

  // The viewer's widget renders through OpenGL; its surface format must be the default before
  // the application object exists.
  Scenovis::setDefaultSurfaceFormat();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("scenovis-demo"));

  DemoWindow window;
  window.centralWidget()->setFixedSize(options.size);
  QString error;
  if (!window.showDemoScene(options.meshFile, &error))
    return fail(error, 1);

  if (!options.screenshotFile.isEmpty())
    return saveScreenshot(window, options);

  window.show();
  // The requested size is where the window starts; from then on the user resizes it.
  window.centralWidget()->setMinimumSize(0, 0);
  window.centralWidget()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  return app.exec();
}
