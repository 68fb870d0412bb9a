// Runs scenovis-inspect as a quality engineer's batch job does and checks what it leaves: the
// exit status, the report's sections and pictures, and that the report's numbers are those of
// the file library and the deviation measured here, without the application's code.
#include "SamplePart.h"

#include <Orvalign/Deviation.h>
#include <Partfile/Partfile.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{

struct AppRun
{
  int status = -1;
  QString err;
};

AppRun runInspect(const QStringList& arguments)
{
  QProcess app;
  app.start(QStringLiteral(SCENOVIS_INSPECT), arguments);
  AppRun run;
  if (!app.waitForFinished(240000))
  {
    app.kill();
    app.waitForFinished();
    run.err = QStringLiteral("timed out");
    return run;
  }
  run.status = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
  run.err = QString::fromLocal8Bit(app.readAllStandardError());
  return run;
}

/// The data-key / data-value pairs of the report.
std::map<QString, double> reportValues(const QString& html)
{
  std::map<QString, double> values;
  const QRegularExpression pair(QStringLiteral("data-key=\"([^\"]+)\" data-value=\"([^\"]+)\""));
  for (auto it = pair.globalMatch(html); it.hasNext();)
  {
    const auto match = it.next();
    values[match.captured(1)] = match.captured(2).toDouble();
  }
  return values;
}

struct Fixture
{
  QTemporaryDir dir;
  QString model = dir.filePath(QStringLiteral("cube.off"));
  QString scan = dir.filePath(QStringLiteral("scan.xyz"));
  QString report = dir.filePath(QStringLiteral("report.html"));
  std::pair<int, int> patches;
  Fixture()
  {
    EXPECT_TRUE(writeCube(model));
    patches = writeScan(scan);
  }
};

TEST(InspectReport, FindsThePatchesAndReportsTheStatisticsOfItsPose)
{
  Fixture fx;
  const AppRun run =
      runInspect({fx.model, fx.scan, QStringLiteral("--lower"), QStringLiteral("-0.1"),
                  QStringLiteral("--upper"), QStringLiteral("0.1"), QStringLiteral("--report"),
                  fx.report, QStringLiteral("--quit")});
  // Out of tolerance, as `orvalign inspect` says it.
  ASSERT_EQ(run.status, 4) << run.err.toStdString();
  QFile file(fx.report);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(file.readAll());

  for (const char* section :
       {"inputs", "tolerance", "verdict", "pose", "statistics", "views", "histogram"})
  {
    EXPECT_TRUE(html.contains(QStringLiteral("<section id=\"%1\">").arg(QLatin1String(section))))
        << section;
  }
  EXPECT_TRUE(html.contains(QStringLiteral("cube.off")));
  EXPECT_TRUE(html.contains(QStringLiteral("scan.xyz")));
  EXPECT_TRUE(html.contains(QStringLiteral("data-status=\"4\"")));

  // Self-contained: four embedded pictures (three views and the histogram), none linked.
  const QRegularExpression image(QStringLiteral("src=\"data:image/png;base64,([A-Za-z0-9+/=]+)\""));
  int pictures = 0;
  for (auto it = image.globalMatch(html); it.hasNext(); ++pictures)
  {
    const QImage picture =
        QImage::fromData(QByteArray::fromBase64(it.next().captured(1).toLatin1()), "PNG");
    ASSERT_FALSE(picture.isNull()) << "picture " << pictures;
    if (pictures < 3)
    {
      EXPECT_EQ(picture.size(), QSize(800, 600)) << "view " << pictures;
    }
  }
  EXPECT_EQ(pictures, 4);
  EXPECT_FALSE(html.contains(QStringLiteral("src=\"file:")));

  std::map<QString, double> values = reportValues(html);
  // The pose undoes the scan's displacement. Least squares pulls it toward each patch by the
  // patch's share of the faces that fix that direction (81 of 361 points on top: 0.034 mm).
  constexpr double pull = 0.05;
  for (int r = 0; r < 3; ++r)
  {
    EXPECT_NEAR(values[QStringLiteral("pose%1").arg(4 * r + 3)], samplePart::shift[r], pull)
        << "t" << r;
    for (int c = 0; c < 3; ++c)
    {
      EXPECT_NEAR(values[QStringLiteral("pose%1").arg(4 * r + c)], r == c ? 1 : 0, 1e-3);
    }
  }

  // The deviation of the scan moved by the report's pose, measured here.
  const partfile::Mesh mesh = partfile::readMesh(fx.model.toStdString());
  const partfile::PointSet points = partfile::readPoints(fx.scan.toStdString());
  ASSERT_TRUE(mesh.ok() && points.ok());
  std::vector<float> moved(points.xyz.size());
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    for (int r = 0; r < 3; ++r)
    {
      const auto m = [&](int k)
      { return static_cast<float>(values[QStringLiteral("pose%1").arg(k)]); };
      moved[3 * i + r] = m(4 * r) * points.xyz[3 * i] + m(4 * r + 1) * points.xyz[3 * i + 1] +
                         m(4 * r + 2) * points.xyz[3 * i + 2] + m(4 * r + 3);
    }
  }
  const orvalign::Surface surface(mesh.xyz, mesh.triangles);
  const orvalign::DeviationStats stats =
      orvalign::deviationStats(surface.measure(moved.data(), points.size()), -0.1, 0.1);
  ASSERT_TRUE(stats.error.empty());
  EXPECT_EQ(values[QStringLiteral("lower")], -0.1);
  EXPECT_EQ(values[QStringLiteral("upper")], 0.1);
  EXPECT_EQ(values[QStringLiteral("count")], static_cast<double>(points.size()));
  EXPECT_EQ(values[QStringLiteral("count")], static_cast<double>(stats.count));
  EXPECT_EQ(values[QStringLiteral("below")], static_cast<double>(stats.below));
  EXPECT_EQ(values[QStringLiteral("inside")], static_cast<double>(stats.inside));
  EXPECT_EQ(values[QStringLiteral("above")], static_cast<double>(stats.above));
  const std::pair<const char*, double> moments[] = {{"min", stats.min},
                                                    {"max", stats.max},
                                                    {"mean", stats.mean},
                                                    {"stddev", stats.stddev},
                                                    {"rms", stats.rms}};
  for (const auto& [key, expected] : moments)
  {
    // The application moves the points in float as here; the order of operations may differ.
    EXPECT_NEAR(values[QLatin1String(key)], expected, 1e-5) << key;
  }
  for (std::size_t i = 0; i < stats.percentiles.size(); ++i)
  {
    EXPECT_NEAR(values[QStringLiteral("p%1").arg(stats.percentiles[i])], stats.percentileValues[i],
                1e-5)
        << stats.percentiles[i];
  }

  // The machining errors are what the report finds beyond the band, at their size.
  EXPECT_EQ(stats.above, static_cast<std::size_t>(fx.patches.first));
  EXPECT_EQ(stats.below, static_cast<std::size_t>(fx.patches.second));
  EXPECT_NEAR(stats.max, samplePart::proud, pull);
  EXPECT_NEAR(stats.min, -samplePart::pocket, pull);
}

TEST(InspectFailure, ExitStatusAndReasonWithoutAReport)
{
  Fixture fx;
  struct Case
  {
    const char* name;
    QStringList arguments;
    int status;
    const char* reason; ///< In the message; empty: a pass, and a report is written.
    bool report;
  };
  const QString missing = fx.dir.filePath(QStringLiteral("missing.xyz"));
  const QString empty = fx.dir.filePath(QStringLiteral("empty.off"));
  {
    QFile f(empty);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("OFF\n0 0 0\n");
  }
  const QStringList batch = {QStringLiteral("--report"), fx.report, QStringLiteral("--quit")};
  const Case cases[] = {
      {"wide band passes",
       QStringList{fx.model, fx.scan, QStringLiteral("--lower"), QStringLiteral("-0.5"),
                   QStringLiteral("--upper"), QStringLiteral("0.5")} +
           batch,
       0, "", true},
      {"missing scan", QStringList{fx.model, missing} + batch, 2, "missing.xyz", false},
      {"model without triangles", QStringList{empty, fx.scan} + batch, 2, "empty.off", false},
      {"band upside down",
       QStringList{fx.model, fx.scan, QStringLiteral("--lower"), QStringLiteral("0.2"),
                   QStringLiteral("--upper"), QStringLiteral("0.1")} +
           batch,
       2, "--lower", false},
      {"unreadable start pose",
       QStringList{fx.model, fx.scan, QStringLiteral("--initial"),
                   fx.dir.filePath(QStringLiteral("pose.txt"))} +
           batch,
       2, "pose.txt", false},
      {"quit without report", QStringList{fx.model, fx.scan, QStringLiteral("--quit")}, 2,
       "--report", false},
  };
  for (const Case& c : cases)
  {
    QFile::remove(fx.report);
    const AppRun run = runInspect(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String(c.reason)))
        << c.name << ": " << run.err.toStdString();
    EXPECT_EQ(QFile::exists(fx.report), c.report) << c.name;
  }
}

} // namespace
