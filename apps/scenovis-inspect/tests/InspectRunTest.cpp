// Runs scenovis-inspect as a quality engineer's batch job does and checks what it leaves: the
// exit status, the report's sections and pictures, and that the report's numbers are those of
// the file library and the deviation measured here, without the application's code.
#include "SamplePart.h"

#include <Orvalign/Deviation.h>
#include <Partfile/Partfile.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
  /// The identity: a cube fits itself in 24 ways, so its tests start from a pose, not a search.
  QString identity = dir.filePath(QStringLiteral("identity.txt"));
  std::pair<int, int> patches;
  Fixture()
  {
    EXPECT_TRUE(writeCube(model));
    patches = writeScan(scan);
    QFile pose(identity);
    EXPECT_TRUE(pose.open(QIODevice::WriteOnly));
    pose.write("1 0 0 0\n0 1 0 0\n0 0 1 0\n");
  }
  QStringList fromIdentity() const { return {QStringLiteral("--initial"), identity}; }
};

QJsonObject readJson(const QString& path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
  {
    return {};
  }
  return QJsonDocument::fromJson(file.readAll()).object();
}

/// One row of the per-point table.
struct PointRow
{
  double x, y, z, deviation; ///< deviation NaN where the point was not measured
};

std::vector<PointRow> readPointTable(const QString& path, QString& header)
{
  std::vector<PointRow> rows;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
  {
    return rows;
  }
  header = QString::fromLatin1(file.readLine()).trimmed();
  while (!file.atEnd())
  {
    const QStringList cells =
        QString::fromLatin1(file.readLine()).trimmed().split(QLatin1Char(','));
    if (cells.size() != 8)
    {
      rows.push_back({NAN, NAN, NAN, NAN});
      continue;
    }
    rows.push_back({cells[0].toDouble(), cells[1].toDouble(), cells[2].toDouble(),
                    cells[3].isEmpty() ? NAN : cells[3].toDouble()});
  }
  return rows;
}

QString writeFile(Fixture& fx, const char* name, const char* text)
{
  const QString path = fx.dir.filePath(QLatin1String(name));
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
  return path;
}

TEST(InspectReport, FindsThePatchesAndReportsTheStatisticsOfItsPose)
{
  Fixture fx;
  const AppRun run =
      runInspect(QStringList{fx.model, fx.scan, QStringLiteral("--lower"), QStringLiteral("-0.1"),
                             QStringLiteral("--upper"), QStringLiteral("0.1"),
                             QStringLiteral("--report"), fx.report, QStringLiteral("--quit")} +
                 fx.fromIdentity());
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

  // The JSON beside the page holds the same numbers: the pose, the band, the statistics.
  const QJsonObject json = readJson(fx.dir.filePath(QStringLiteral("report.json")));
  ASSERT_FALSE(json.isEmpty());
  const QJsonArray transform =
      json.value(QStringLiteral("pose"))[QStringLiteral("transform")].toArray();
  ASSERT_EQ(transform.size(), 12);
  for (int k = 0; k < 12; ++k)
  {
    EXPECT_EQ(transform[k].toDouble(), values[QStringLiteral("pose%1").arg(k)]) << k;
  }
  const QJsonObject jsonStats = json.value(QStringLiteral("statistics")).toObject();
  for (const char* key :
       {"count", "below", "inside", "above", "min", "max", "mean", "stddev", "rms"})
  {
    EXPECT_EQ(jsonStats.value(QLatin1String(key)).toDouble(), values[QLatin1String(key)]) << key;
  }
  EXPECT_EQ(json.value(QStringLiteral("tolerance"))[QStringLiteral("lower")].toDouble(), -0.1);
  EXPECT_EQ(json.value(QStringLiteral("verdict"))[QStringLiteral("status")].toInt(), 4);
  EXPECT_EQ(json.value(QStringLiteral("views")).toArray().size(), 3);
  EXPECT_TRUE(
      json.value(QStringLiteral("inputs"))[QStringLiteral("model")][QStringLiteral("sha256")]
          .toString()
          .size() == 64);
  // The page's keys of the same sigmas.
  const std::pair<const char*, const char*> sigmas[] = {{"sigmaDegrees", "sigmaDeg"},
                                                        {"sigmaMm", "sigmaMm"}};
  for (const auto& [key, pageKey] : sigmas)
  {
    const QJsonArray sigma = json.value(QStringLiteral("pose"))[QLatin1String(key)].toArray();
    ASSERT_EQ(sigma.size(), 3) << key;
    for (int k = 0; k < 3; ++k)
    {
      // A cube fixes every motion: each sigma is finite, and small for 1805 points.
      EXPECT_GT(sigma[k].toDouble(-1), 0) << key << k;
      EXPECT_LT(sigma[k].toDouble(1), 0.05) << key << k;
      const QString axis = QString(QLatin1Char("xyz"[k]));
      EXPECT_EQ(values[QLatin1String(pageKey) + axis], sigma[k].toDouble()) << key << k;
    }
  }

  // The machining errors are what the report finds beyond the band, at their size.
  EXPECT_EQ(stats.above, static_cast<std::size_t>(fx.patches.first));
  EXPECT_EQ(stats.below, static_cast<std::size_t>(fx.patches.second));
  EXPECT_NEAR(stats.max, samplePart::proud, pull);
  EXPECT_NEAR(stats.min, -samplePart::pocket, pull);
}

TEST(InspectReport, AnAmbiguousStartInBatchIsTheBestAndTheReportSaysSo)
{
  // Without a start pose the cube's symmetry leaves the coarse alignment several poses; a batch
  // run asks nobody, takes the best and says so.
  Fixture fx;
  const AppRun run = runInspect({fx.model, fx.scan, QStringLiteral("--lower"), QStringLiteral("-1"),
                                 QStringLiteral("--upper"), QStringLiteral("1"),
                                 QStringLiteral("--report"), fx.report, QStringLiteral("--quit")});
  ASSERT_NE(run.status, 2) << run.err.toStdString();
  const QJsonObject verdict = readJson(fx.dir.filePath(QStringLiteral("report.json")))
                                  .value(QStringLiteral("verdict"))
                                  .toObject();
  const QJsonObject start = verdict.value(QStringLiteral("start")).toObject();
  EXPECT_EQ(start.value(QStringLiteral("source")).toString(), QStringLiteral("coarse"));
  EXPECT_TRUE(start.value(QStringLiteral("ambiguous")).toBool());
  EXPECT_FALSE(start.value(QStringLiteral("operatorChose")).toBool());
  EXPECT_EQ(start.value(QStringLiteral("chosen")).toInt(), 0);
  EXPECT_GE(start.value(QStringLiteral("candidates")).toArray().size(), 2);
  EXPECT_EQ(start.value(QStringLiteral("pose")),
            start.value(QStringLiteral("candidates"))[0][QStringLiteral("pose")]);
  const QString text = verdict.value(QStringLiteral("pose")).toString();
  EXPECT_TRUE(text.contains(QLatin1String("the best candidate was taken without asking")))
      << text.toStdString();
  QFile html(fx.report);
  ASSERT_TRUE(html.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(html.readAll())
                  .contains(QLatin1String("ambiguous: the best taken without asking")));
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
  const QString damagedSession = writeFile(fx, "damaged.json", "{\"format\": \"scenovis-inspect");
  const QString newerSession =
      writeFile(fx, "newer.json", "{\"format\": \"scenovis-inspect session\", \"version\": 7}");
  const QStringList batch =
      QStringList{QStringLiteral("--report"), fx.report, QStringLiteral("--quit")} +
      fx.fromIdentity();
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
       QStringList{fx.model, fx.scan, QStringLiteral("--report"), fx.report,
                   QStringLiteral("--quit"), QStringLiteral("--initial"),
                   fx.dir.filePath(QStringLiteral("pose.txt"))},
       2, "pose.txt", false},
      {"quit without report", QStringList{fx.model, fx.scan, QStringLiteral("--quit")}, 2,
       "--report", false},
      {"damaged session",
       QStringList{QStringLiteral("--session"), damagedSession, QStringLiteral("--report"),
                   fx.report, QStringLiteral("--quit")},
       2, "The session damaged.json is damaged", false},
      {"session of another version",
       QStringList{QStringLiteral("--session"), newerSession, QStringLiteral("--report"), fx.report,
                   QStringLiteral("--quit")},
       2, "has version 7; this scenovis-inspect reads versions 1 and 2", false},
      {"unknown motions",
       QStringList{fx.model, fx.scan, QStringLiteral("--motions"), QStringLiteral("sideways")} +
           batch,
       2, "--motions takes", false},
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

// The sample part of apps/data as the README runs it: no start pose (the coarse alignment finds
// it, 35 degrees and 250 mm away), from the STEP model and from its STL. The report must find
// both machining errors where they are and at their size, and nothing else beyond the band.
TEST(InspectSample, FindsThePocketAndTheShoulderAtTheirSize)
{
  // The regions in the model's frame (mm), as make-sample-part cut them: the pocket's floor
  // and the shoulder's face, each inside its edges by the scanner's margin.
  const auto onPocketFloor = [](const PointRow& p)
  { return p.x > 15 && p.x < 45 && p.y > 15 && p.y < 35 && p.z < 14.2; };
  const auto inPocket = [](const PointRow& p)
  { return p.x > 14.5 && p.x < 45.5 && p.y > 14.5 && p.y < 35.5; };
  const auto onShoulder = [](const PointRow& p) { return p.x > 60 && p.z > 11.5 && p.z < 12.6; };
  const auto nearShoulder = [](const PointRow& p) { return p.x > 59.5 && p.z > 11.5; };
  // The scan's noise is 0.01 mm; the trimmed fit leaves the pose within a few microns.
  constexpr double sizeTolerance = 0.02;

  for (const char* model : {"sample_part.step", "sample_part.stl"})
  {
    SCOPED_TRACE(model);
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("part.html"));
    const AppRun run = runInspect({QStringLiteral(SAMPLE_DATA "/") + QLatin1String(model),
                                   QStringLiteral(SAMPLE_DATA "/sample_part_scan.xyz"),
                                   QStringLiteral("--report"), report, QStringLiteral("--quit")});
    ASSERT_EQ(run.status, 4) << run.err.toStdString();

    const QJsonObject json = readJson(dir.filePath(QStringLiteral("part.json")));
    const QJsonObject verdict = json.value(QStringLiteral("verdict")).toObject();
    EXPECT_EQ(verdict.value(QStringLiteral("status")).toInt(), 4);
    EXPECT_TRUE(verdict.value(QStringLiteral("accepted")).toBool())
        << verdict.value(QStringLiteral("pose")).toString().toStdString();
    EXPECT_EQ(verdict.value(QStringLiteral("start"))[QStringLiteral("source")].toString(),
              QStringLiteral("coarse"));

    QString header;
    const std::vector<PointRow> rows =
        readPointTable(dir.filePath(QStringLiteral("part.csv")), header);
    EXPECT_EQ(header, QStringLiteral("x,y,z,deviation,closest_x,closest_y,closest_z,triangle"));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(json.value(QStringLiteral(
                               "inputs"))[QStringLiteral("scan")][QStringLiteral("points")]
                                                        .toInt()));
    double pocketSum = 0, shoulderSum = 0;
    int pocketCount = 0, shoulderCount = 0, outside = 0, outsideElsewhere = 0;
    for (const PointRow& p : rows)
    {
      ASSERT_TRUE(std::isfinite(p.deviation)) << p.x << " " << p.y << " " << p.z;
      if (onPocketFloor(p))
      {
        pocketSum += p.deviation;
        ++pocketCount;
      }
      if (onShoulder(p))
      {
        shoulderSum += p.deviation;
        ++shoulderCount;
      }
      if (std::abs(p.deviation) > 0.1)
      {
        ++outside;
        outsideElsewhere += !inPocket(p) && !nearShoulder(p);
      }
    }
    // Both regions were seen by the scan, at about the scanner's density (0.8 mm).
    EXPECT_GT(pocketCount, 800);
    EXPECT_GT(shoulderCount, 1400);
    EXPECT_NEAR(pocketSum / pocketCount, -0.3, sizeTolerance);
    EXPECT_NEAR(shoulderSum / shoulderCount, 0.15, sizeTolerance);
    // The points beyond the band are the two errors: nearly all their points, and no other.
    EXPECT_EQ(outsideElsewhere, 0);
    EXPECT_GT(outside, (pocketCount + shoulderCount) * 95 / 100);
    // The report's own statistics count the same points beyond the band.
    const QJsonObject stats = json.value(QStringLiteral("statistics")).toObject();
    EXPECT_EQ(stats.value(QStringLiteral("below")).toInt() +
                  stats.value(QStringLiteral("above")).toInt(),
              outside);
  }
}

} // namespace
