// The inspection's data functions on their own: what a failed or cancelled load leaves, and what
// a cancelled alignment gives the window to draw.
#include "Inspection.h"
#include "SamplePart.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

namespace
{

struct Files
{
  QTemporaryDir dir;
  QString cube = dir.filePath(QStringLiteral("cube.off"));
  QString scan = dir.filePath(QStringLiteral("scan.xyz"));
  Files()
  {
    EXPECT_TRUE(writeCube(cube));
    writeScan(scan);
  }
  QString write(const char* name, const char* text)
  {
    const QString path = dir.filePath(QLatin1String(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
  }
};

TEST(InspectionLoad, AFailedReadLeavesWhatWasLoadedAndSaysWhy)
{
  Files files;
  ModelInput model;
  ScanInput scan;
  std::string error;
  ASSERT_TRUE(loadModel(files.cube.toStdString(), {}, model, error)) << error;
  ASSERT_TRUE(loadScan(files.scan.toStdString(), {}, scan, error)) << error;
  const std::size_t triangles = model.mesh.triangleCount(), points = scan.points.size();
  EXPECT_EQ(triangles, 12u);

  std::atomic<bool> cancelled{true};
  partfile::ReadOptions cancelling;
  cancelling.cancel = &cancelled;
  struct Case
  {
    const char* name;
    QString path;
    partfile::ReadOptions options;
    const char* reason; ///< Part of the error.
  };
  const Case models[] = {
      {"missing", files.dir.filePath(QStringLiteral("none.off")), {}, "none.off"},
      {"no triangle", files.write("empty.off", "OFF\n0 0 0\n"), {}, "empty.off"},
      {"cancelled", files.cube, cancelling, ""},
  };
  for (const Case& c : models)
  {
    error.clear();
    EXPECT_FALSE(loadModel(c.path.toStdString(), c.options, model, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(model.path, files.cube.toStdString()) << c.name;
    EXPECT_EQ(model.mesh.triangleCount(), triangles) << c.name;
    EXPECT_TRUE(model.surface.isValid()) << c.name;
  }
  const Case scans[] = {
      {"missing", files.dir.filePath(QStringLiteral("none.xyz")), {}, "none.xyz"},
      {"two points", files.write("two.xyz", "0 0 0\n1 1 1\n"), {}, "two.xyz"},
      {"cancelled", files.scan, cancelling, ""},
  };
  for (const Case& c : scans)
  {
    error.clear();
    EXPECT_FALSE(loadScan(c.path.toStdString(), c.options, scan, error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(scan.path, files.scan.toStdString()) << c.name;
    EXPECT_EQ(scan.points.size(), points) << c.name;
  }
}

TEST(InspectionAlign, ReportsIterationsAndStopsOnCancel)
{
  Files files;
  ModelInput model;
  ScanInput scan;
  std::string error;
  ASSERT_TRUE(loadModel(files.cube.toStdString(), {}, model, error)) << error;
  ASSERT_TRUE(loadScan(files.scan.toStdString(), {}, scan, error)) << error;
  const StartPose identity;

  int seen = 0;
  std::atomic<bool> cancel{false};
  const Inspection done = inspect(
      model, scan, identity, Motions::All, [&](const orvalign::Iteration&) { ++seen; }, &cancel);
  EXPECT_EQ(done.alignment.registration.stop, orvalign::Stop::Converged);
  EXPECT_EQ(seen, done.alignment.registration.iterations);
  EXPECT_EQ(done.alignedXyz.size(), scan.points.xyz.size());
  EXPECT_EQ(done.deviation.size(), scan.points.size());
  // The aligned scan is the read one moved by the pose: one point checked against the shift.
  EXPECT_NEAR(done.alignedXyz[0] - scan.points.xyz[0], samplePart::shift[0], 0.05);

  // Cancelled at the first iteration: nothing to draw as aligned, and an error status.
  seen = 0;
  const Inspection stopped = inspect(
      model, scan, identity, Motions::All,
      [&](const orvalign::Iteration&)
      {
        ++seen;
        cancel = true;
      },
      &cancel);
  EXPECT_TRUE(stopped.cancelled());
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(stopped.alignedXyz.empty());
  EXPECT_EQ(inspectionStatus(stopped, orvalign::deviationStats(stopped.alignment.deviation, -1, 1)),
            2);
}

} // namespace
