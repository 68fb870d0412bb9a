// Runs the scenovis-demo program as a user does and looks at what it leaves: its exit status,
// its messages and the screenshot.
#include "DemoScene.h"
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

int countPixels(const QImage& image, const QRect& region,
                const std::function<bool(const QColor&)>& matches)
{
  int count = 0;
  for (int y = region.top(); y <= region.bottom(); ++y)
  {
    for (int x = region.left(); x <= region.right(); ++x)
    {
      if (matches(image.pixelColor(x, y)))
      {
        ++count;
      }
    }
  }
  return count;
}

/// The first and last column of `region` with at least `least` pixels that match.
std::pair<int, int> columnExtent(const QImage& image, const QRect& region,
                                 const std::function<bool(const QColor&)>& matches, int least)
{
  int first = -1, last = -1;
  for (int x = region.left(); x <= region.right(); ++x)
  {
    if (countPixels(image, QRect(x, region.top(), 1, region.height()), matches) >= least)
    {
      first = first < 0 ? x : first;
      last = x;
    }
  }
  return {first, last};
}

bool near(const QColor& a, const QColor& b, int tolerance)
{
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

bool nearGrey(const QColor& c, int level, int tolerance)
{
  return std::abs(c.red() - level) <= tolerance && std::abs(c.green() - level) <= tolerance &&
         std::abs(c.blue() - level) <= tolerance;
}

} // namespace

TEST(DemoScreenshot, TellsTheStoryInThreeViews)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A coarse work-piece keeps the run short; the paths are planned over the same surface.
  const QString mesh = dir.filePath(QStringLiteral("panel.off"));
  ASSERT_TRUE(writeOffFile(workpiece::triangulate(2000), mesh, nullptr));
  const QString png = dir.filePath(QStringLiteral("shot.png"));

  const DemoRun run = runDemo({mesh, QStringLiteral("--screenshot"), png});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains(QDir(dir.path()).absoluteFilePath(QStringLiteral("shot.png"))))
      << run.out.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral("recovered [R | t]"))) << run.out.toStdString();

  QImage image(png);
  ASSERT_FALSE(image.isNull());
  ASSERT_EQ(image.size(), QSize(1200, 600));
  image = image.convertToFormat(QImage::Format_RGB32);
  const int viewWidth = image.width() / 3;
  const auto view = [&](int index, int top = 0)
  { return QRect(index * viewWidth, top, viewWidth, image.height() - top); };
  // The scene of a view, without the scalar bar at its right edge.
  const auto scene = [&](int index)
  { return QRect(index * viewWidth, 0, int(0.8 * viewWidth), image.height()); };

  // The gradient at the bottom corners of every view.
  for (int index = 0; index < 3; ++index)
  {
    for (const int x : {index * viewWidth + 6, (index + 1) * viewWidth - 6})
    {
      EXPECT_TRUE(nearGrey(image.pixelColor(x, image.height() - 3), 179, 6)) << "bottom at x " << x;
    }
  }

  // Machining view: the shaded mesh (darker than any background row) fills at least 70 % of
  // the view's width below the legend; the paths, the axes and the inspection points show.
  const auto shadedGrey = [](const QColor& c)
  {
    return std::abs(c.red() - c.green()) < 12 && std::abs(c.green() - c.blue()) < 12 &&
           c.green() >= 30 && c.green() <= 165;
  };
  EXPECT_GT(countPixels(image, view(0), shadedGrey), 20000) << "mesh pixels";
  const std::pair<int, int> extent = columnExtent(image, view(0, 200), shadedGrey, 3);
  EXPECT_GE(extent.second - extent.first, int(0.7 * viewWidth))
      << "mesh from column " << extent.first << " to " << extent.second;
  const auto cyan = [](const QColor& c)
  {
    return c.red() < 90 && c.green() > 110 && c.blue() > 110 && std::abs(c.green() - c.blue()) < 40;
  };
  EXPECT_GT(countPixels(image, view(0), cyan), 300) << "spray sweep pixels";
  // The grinding path and the contour in the colours the demo gives them through their handles.
  for (const char* hex : {demoscene::grindingPathHex, demoscene::contourHex})
  {
    EXPECT_GT(
        countPixels(image, view(0), [&](const QColor& c) { return near(c, QColor(hex), 60); }), 300)
        << "path pixels of " << hex;
  }
  for (const QColor& axis : {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)})
  {
    EXPECT_GT(countPixels(image, view(0), [&](const QColor& c) { return near(c, axis, 80); }), 100)
        << "axis pixels of " << axis.name().toStdString();
  }
  const auto orange = [](const QColor& c)
  {
    return c.red() > 150 && c.blue() < 60 && c.green() > 0.35 * c.red() &&
           c.green() < 0.7 * c.red();
  };
  EXPECT_GT(countPixels(image, view(0, 200), orange), 30) << "inspection point pixels";

  // The legend over its top left corner: a light box with dark writing.
  const QRect legend(10, 10, 200, 120);
  EXPECT_GT(countPixels(image, legend, [](const QColor& c) { return c.lightness() < 80; }), 300);
  EXPECT_GT(countPixels(image, legend, [](const QColor& c) { return c.lightness() > 240; }), 5000);

  // The scan: strongly red and blue before the registration, near white after it; both views
  // carry the scalar bar with its two ends.
  const auto red = [](const QColor& c) { return c.red() > 150 && c.green() < 90 && c.blue() < 90; };
  const auto blue = [](const QColor& c)
  { return c.blue() > 150 && c.red() < 90 && c.green() < 110; };
  // Half way up the map (the scan lies up to about half the range above the surface) is still
  // clearly red or blue.
  const auto reddish = [](const QColor& c)
  { return c.red() > c.green() + 50 && c.red() > c.blue() + 50; };
  const auto bluish = [](const QColor& c)
  { return c.blue() > c.red() + 50 && c.blue() > c.green() + 30; };
  const int redBefore = countPixels(image, scene(1), reddish);
  const int blueBefore = countPixels(image, scene(1), bluish);
  const int offAfter = countPixels(image, scene(2), reddish) + countPixels(image, scene(2), bluish);
  std::printf("deviation pixels: red %d, blue %d before; red or blue %d after\n", redBefore,
              blueBefore, offAfter);
  EXPECT_GT(redBefore, 30);
  EXPECT_GT(blueBefore, 300);
  EXPECT_LT(offAfter, 20);
  for (int index : {1, 2})
  {
    const QRect bar((index + 1) * viewWidth - int(0.15 * viewWidth), 0, int(0.15 * viewWidth),
                    image.height());
    EXPECT_GT(countPixels(image, bar, red), 200) << "scalar bar of view " << index;
    EXPECT_GT(countPixels(image, bar, blue), 200) << "scalar bar of view " << index;
  }
}

TEST(DemoScreenshot, TwiceTheSizeIsTheSamePictureAtTwiceTheResolution)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString mesh = dir.filePath(QStringLiteral("panel.off"));
  ASSERT_TRUE(writeOffFile(workpiece::triangulate(2000), mesh, nullptr));
  QImage pictures[2];
  const QSize sizes[2] = {{1200, 600}, {2400, 1200}};
  for (int i = 0; i < 2; ++i)
  {
    const QString png = dir.filePath(QStringLiteral("shot%1.png").arg(i));
    const DemoRun run =
        runDemo({mesh, QStringLiteral("--screenshot"), png, QStringLiteral("--size"),
                 QStringLiteral("%1x%2").arg(sizes[i].width()).arg(sizes[i].height())});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    pictures[i] = QImage(png).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(pictures[i].size(), sizes[i]);
  }
  // Text, lines and the mesh all cover four times the pixels: the legend's writing (dark), the
  // cyan paths and the shaded mesh.
  const struct
  {
    const char* what;
    QRect region; // at 1200 x 600
    std::function<bool(const QColor&)> test;
  } contents[] = {
      {"legend text", QRect(10, 10, 260, 150), [](const QColor& c) { return c.lightness() < 80; }},
      {"paths", QRect(0, 0, 400, 600),
       [](const QColor& c) { return c.red() < 90 && c.green() > 110 && c.blue() > 110; }},
      {"mesh", QRect(0, 200, 400, 400),
       [](const QColor& c)
       {
         return std::abs(c.red() - c.green()) < 12 && std::abs(c.green() - c.blue()) < 12 &&
                c.green() >= 30 && c.green() <= 165;
       }},
  };
  for (const auto& content : contents)
  {
    const QRect big(content.region.topLeft() * 2, content.region.size() * 2);
    const double ratio = double(countPixels(pictures[1], big, content.test)) /
                         countPixels(pictures[0], content.region, content.test);
    // Anti-aliased edges make up less of a larger glyph or line, so a little over 4 is fine;
    // text or lines of unchanged pixel size would give 1 to 2.
    EXPECT_GT(ratio, 3.0) << content.what;
    EXPECT_LT(ratio, 6.5) << content.what;
    std::printf("%s: %.2f times the pixels\n", content.what, ratio);
  }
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
      {{QStringLiteral("--size"), QStringLiteral("800")},
       QStringLiteral("--size 800: expected WxH")},
      {{QStringLiteral("--size"), QStringLiteral("10x10")},
       QStringLiteral("--size 10x10: expected WxH")},
      {{QStringLiteral("--screenshot")}, QStringLiteral("--screenshot needs a value")},
      {{QStringLiteral("--screenshot"), QStringLiteral("shot.jpg")},
       QStringLiteral("must end in .png")},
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

// The scan views colour each point by its distance to the work-piece's mesh as the deviation
// library measures it: that must be the distance along the surface's normal the scan was made
// with, sign included (positive above the panel, material left), to within the mesh's chords.
TEST(DemoDeviation, TheMeshMeasuredDistanceIsTheSurfacesOwnWithItsSign)
{
  const workpiece::SurfaceMesh mesh = workpiece::triangulate(demoscene::workpieceTriangles);
  const orvalign::Surface surface = demoscene::surfaceOf(mesh);
  ASSERT_TRUE(surface.isValid()) << surface.error();
  scanregistration::PointList points;
  std::vector<double> expected;
  for (const double offset : {-2.0, -0.3, 0.0, 0.05, 0.3, 2.0})
  {
    for (int i = 0; i < 20; ++i)
    {
      // Inside the panel's outline, away from its rim, where the closest point is below.
      const double x = workpiece::length * (0.1 + 0.8 * ((i * 7) % 20) / 19.0);
      const double y = workpiece::width * (0.1 + 0.8 * i / 19.0);
      const Eigen::Vector3d p =
          workpiece::surfacePoint(x, y) + offset * workpiece::surfaceNormal(x, y);
      points.push_back(p);
      expected.push_back(workpiece::signedDistance(p));
      ASSERT_NEAR(expected.back(), offset, 1e-6);
    }
  }
  const std::vector<float> measured = demoscene::deviations(surface, points);
  ASSERT_EQ(measured.size(), points.size());
  double worst = 0;
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    worst = std::max(worst, std::abs(measured[i] - expected[i]));
  }
  std::printf("largest difference to the analytic distance: %.4f mm\n", worst);
  EXPECT_LT(worst, 0.005);
}
