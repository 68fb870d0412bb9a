// scenovis-demo: the host application that shows what the Scenovis viewer and the Orvalign
// registration do, on a generated machining scene.
#include "DemoOptions.h"
#include "DemoWindow.h"

#include <Scenovis/Scenovis.h>

#include <QApplication>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{

int fail(const QString& message, int status)
{
  std::fprintf(stderr, "scenovis-demo: %s\n%s\n", message.toLocal8Bit().constData(),
               demoUsage().toLocal8Bit().constData());
  return status;
}

/// The window's layout is made for 600 pixels of height; a taller picture is the same layout
/// at a higher resolution, as a high-DPI screen shows it, so that text and lines grow with it.
constexpr int layoutHeight = 600;

double pictureScale(const DemoOptions& options)
{
  return std::max(1.0, static_cast<double>(options.size.height()) / layoutHeight);
}

/// Renders the scene once into the PNG and reports where it went.
int saveScreenshot(DemoWindow& window, const DemoOptions& options)
{
  QImage picture = window.grabViews();
  // A scale that does not divide the size evenly leaves a pixel or two over.
  if (picture.size() != options.size)
  {
    picture = picture.scaled(options.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  if (!picture.save(options.screenshotFile, "PNG"))
  {
    return fail(QStringLiteral("cannot write %1").arg(options.screenshotFile), 1);
  }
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
  {
    arguments << QString::fromLocal8Bit(argv[i]);
  }
  const ParsedOptions parsed = parseDemoOptions(arguments);
  if (!parsed.error.isEmpty())
  {
    return fail(parsed.error, 2);
  }
  const DemoOptions& options = parsed.options;
  if (options.help)
  {
    std::printf("%s\n", demoUsage().toLocal8Bit().constData());
    return 0;
  }

  // The viewer's widget renders through OpenGL; its surface format must be the default before
  // the application object exists.
  Scenovis::setDefaultSurfaceFormat();
  const double scale = pictureScale(options);
  if (scale > 1.0 && !qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
  {
    qputenv("QT_SCALE_FACTOR", QByteArray::number(scale, 'g', 6));
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("scenovis-demo"));

  DemoWindow window;
  const double appliedScale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() > 0
                                  ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                                  : 1.0;
  window.centralWidget()->setFixedSize(
      QSize(static_cast<int>(std::lround(options.size.width() / appliedScale)),
            static_cast<int>(std::lround(options.size.height() / appliedScale))));
  QString error;
  if (!window.showDemoScene(options.meshFile, &error))
  {
    return fail(error, 1);
  }

  if (!options.screenshotFile.isEmpty())
  {
    // A still picture: the tool part of the way along its path, and a pick shown.
    window.holdTool(0.6);
    window.pickViewCentre();
    return saveScreenshot(window, options);
  }

  window.show();
  window.playTool();
  // The requested size is where the window starts; from then on the user resizes it.
  window.centralWidget()->setMinimumSize(0, 0);
  window.centralWidget()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  return app.exec();
}
