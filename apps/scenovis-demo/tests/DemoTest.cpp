// Runs the scenovis-demo program as a user does and looks at what it leaves: its exit status,
// its messages and the screenshot.
#include "OffFile.h"
#include "WorkpieceSurface.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace
{

struct DemoRun
{
  int status = -1;
  QString out;
  QString err;
};

DemoRun runDemo(const QStringList& arguments, int timeoutMs = 120000)
{
  QProcess demo;
  demo.start(QStringLiteral(SCENOVIS_DEMO), arguments);
  DemoRun run;
  if (!demo.waitForFinished(timeoutMs))
  {
    demo.kill();
    demo.waitForFinished();
    run.err = QStringLiteral("timed out");
    return run;
  }
  run.status = demo.exitStatus() == QProcess::NormalExit ? demo.exitCode() : -1;
  run.out = QString::fromLocal8Bit(demo.readAllStandardOutput());
  run.err = QString::fromLocal8Bit(demo.readAllStandardError());
  return run;
}

int countPixels(const QImage& image, const std::function<bool(const QColor&)>& matches)
{
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
  {
    for (int x = 0; x < image.width(); ++x)
    {
      if (matches(image.pixelColor(x, y)))
        ++count;
    }
  }
  return count;
}

bool nearGrey(const QColor& c, int level, int tolerance)
{
  return std::abs(c.red() - level) <= tolerance && std::abs(c.green() - level) <= tolerance &&
         std::abs(c.blue() - level) <= tolerance;
}

} // namespace

TEST(DemoScreenshot, ShowsBackgroundMeshPathsAndAxes)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A coarse work-piece keeps the run short; the paths are planned over the same surface.
  const QString mesh = dir.filePath(QStringLiteral("panel.off"));
  ASSERT_TRUE(writeOffFile(workpiece::triangulate(2000), mesh, nullptr));
  const QString png = dir.filePath(QStringLiteral("shot.png"));

  const DemoRun run = runDemo({mesh, QStringLiteral("--screenshot"), png, QStringLiteral("--size"),
                           QStringLiteral("640x360")});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains(QDir(dir.path()).absoluteFilePath(QStringLiteral("shot.png"))))
    << run.out.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral("recovered [R | t]"))) << run.out.toStdString();

  QImage image(png);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(640, 360));
  image = image.convertToFormat(QImage::Format_RGB32);

  // The gradient in the corners of both views: near white at the top, light grey at the
  // bottom, in between half-way down.
  for (const int x : {3, image.width() - 4})
  {
    EXPECT_TRUE(nearGrey(image.pixelColor(x, 2), 252, 6)) << "top at x " << x;
    EXPECT_TRUE(nearGrey(image.pixelColor(x, image.height() - 3), 179, 6)) << "bottom at x " << x;
    EXPECT_TRUE(nearGrey(image.pixelColor(x, image.height() / 2), 215, 8)) << "middle at x " << x;
  }

  const int area = image.width() * image.height();
  // Shaded grey surfaces are darker than any background row.
  const int grey = countPixels(image, [](const QColor& c) {
    return std::abs(c.red() - c.green()) < 12 && std::abs(c.green() - c.blue()) < 12 &&
           c.green() >= 30 && c.green() <= 165;
  });
  EXPECT_GT(grey, area / 40) << "mesh pixels";
  const int cyan = countPixels(image, [](const QColor& c) {
    return c.red() < 90 && c.green() > 110 && c.blue() > 110 && std::abs(c.green() - c.blue()) < 40;
  });
  EXPECT_GT(cyan, 1000) << "path pixels";
  const int red = countPixels(image, [](const QColor& c) {
    return c.red() > 150 && c.green() < 80 && c.blue() < 80;
  });
  const int green = countPixels(image, [](const QColor& c) {
    return c.green() > 150 && c.red() < 80 && c.blue() < 80;
  });
  const int blue = countPixels(image, [](const QColor& c) {
    return c.blue() > 150 && c.red() < 80 && c.green() < 80;
  });
  std::printf("pixels of %d: grey %d, cyan %d, red %d, green %d, blue %d\n", area, grey, cyan,
              red, green, blue);
  EXPECT_GT(red, 200) << "red axis pixels";
  EXPECT_GT(green, 200) << "green axis pixels";
  EXPECT_GT(blue, 200) << "blue axis pixels";
}

TEST(DemoArguments, BadArgumentsFailWithMessage)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString text = dir.filePath(QStringLiteral("notes.txt"));
  ASSERT_TRUE(writeOffFile(workpiece::triangulate(2), text, nullptr));
  const QString folder = dir.filePath(QStringLiteral("folder.stl"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString missing = dir.filePath(QStringLiteral("missing.off"));

  const struct
  {
    QStringList arguments;
    QString message;
  } cases[] = {
    {{QStringLiteral("--frobnicate")}, QStringLiteral("unknown option --frobnicate")},
    {{QStringLiteral("--size")}, QStringLiteral("--size needs a value")},
    {{QStringLiteral("--size"), QStringLiteral("800")}, QStringLiteral("--size 800: expected WxH")},
    {{QStringLiteral("--size"), QStringLiteral("10x10")}, QStringLiteral("--size 10x10: expected WxH")},
    {{QStringLiteral("--screenshot")}, QStringLiteral("--screenshot needs a value")},
    {{QStringLiteral("--screenshot"), QStringLiteral("shot.jpg")}, QStringLiteral("must end in .png")},
    {{missing}, missing + QStringLiteral(": no such file")},
    {{text}, text + QStringLiteral(": not an OBJ, OFF or STL file")},
    {{folder}, folder + QStringLiteral(": not a file")},
    {{missing, missing}, QStringLiteral("more than one mesh file")},
  };
  for (const auto& c : cases)
  {
    const DemoRun run = runDemo(c.arguments, 20000);
    const std::string label = c.arguments.join(QLatin1Char(' ')).toStdString();
    EXPECT_NE(run.status, 0) << label;
    EXPECT_NE(run.status, -1) << label << ": did not exit by itself";
    EXPECT_TRUE(run.err.contains(c.message)) << label << ": " << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("usage: scenovis-demo"))) << label;
    EXPECT_TRUE(run.out.isEmpty()) << label;
  }
}

int main(int argc, char** argv)
{
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
