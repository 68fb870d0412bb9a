// The inspection's data functions on their own: what a failed or cancelled load leaves, and what
// a cancelled alignment gives the window to draw.
#include "Inspection.h"
#include "SamplePart.h"
#include "SessionFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace
{

// Test inputs on disk: a cube model and a scan of it in a temporary directory. QTemporaryDir
// deletes the directory when it is destroyed, so the paths hold only while this object lives.
struct Files
{
  // Must stay the first member: members are initialised in declaration order, and the two paths
  // below are built from it.
  QTemporaryDir dir;
  QString cube = dir.filePath(QStringLiteral("cube.off"));
  QString scan = dir.filePath(QStringLiteral("scan.xyz"));
  Files()
  {
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(writeCube(cube));
    writeScan(scan);
  }
  // Puts a small text file beside the cube and the scan and returns its path. The QFile closes as
  // it goes out of scope, so the text is on disk before the caller reads it.
  QString write(const char* name, const char* text)
  {
    const QString path = dir.filePath(QLatin1String(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
  }
};

// One model and one scan are loaded properly, then go through every failing load in turn. A
// failure that altered them would therefore show at once and in the cases after it.
TEST(InspectionLoad, AFailedReadLeavesWhatWasLoadedAndSaysWhy)
{
  Files files;
  ModelInput model;
  ScanInput scan;
  std::string error;
  ASSERT_TRUE(loadModel(files.cube.toStdString(), {}, model, error)) << error;
  ASSERT_TRUE(loadScan(files.scan.toStdString(), {}, scan, error)) << error;
  const std::size_t triangles = model.mesh.triangleCount(), points = scan.points.size();
  // Six square faces of two triangles each.
  EXPECT_EQ(triangles, 12u);

  // Set before any read starts, so the cancelled cases need no timing. The options keep only a
  // pointer to this flag, and the cases copy that pointer, so the flag has to outlive them.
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
  // The second file is a well-formed OFF header announcing no vertices and no faces, so it can be
  // opened but yields no model. The cancelled case has an empty reason, which is found in any
  // string; what counts there is the check that the error is not empty.
  const Case models[] = {
      {"missing", files.dir.filePath(QStringLiteral("none.off")), {}, "none.off"},
      {"no triangle", files.write("empty.off", "OFF\n0 0 0\n"), {}, "empty.off"},
      {"cancelled", files.cube, cancelling, ""},
  };
  for (const Case& c : models)
  {
    // Cleared so that the message of the previous case cannot pass for this one's.
    error.clear();
    EXPECT_FALSE(loadModel(c.path.toStdString(), c.options, model, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    // Path, mesh and surface are checked together: a load that replaced just one of them would
    // leave a model whose parts do not belong together.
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

// Runs the same alignment twice from the default start pose, once to the end and once cancelled
// from inside its own progress callback.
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
  // The cancel flag is passed here too but stays false, so handing one over must not stop the run
  // by itself. The callback has to come exactly once per iteration for the two counts to agree.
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
  // The flag is raised during the first report, so a count of one shows that it is looked at
  // before a second iteration is reported.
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

TEST(InspectionAlign, LockedMotionsKeepTheStartPosesOtherComponents)
{
  // The sample part from the coarse alignment's pose turned by a degree about z: with
  // translation only the rotation must stay the start's, element for element; turning about
  // z alone must take the degree back and leave the translation along z as it was.
  ModelInput model;
  ScanInput scan;
  std::string error;
  ASSERT_TRUE(loadModel(SAMPLE_DATA "/sample_part.stl", {}, model, error)) << error;
  ASSERT_TRUE(loadScan(SAMPLE_DATA "/sample_part_scan.xyz", {}, scan, error)) << error;
  const orvalign::CoarseResult coarse = findStartPose(model, scan, nullptr);
  ASSERT_FALSE(coarse.candidates.empty()) << coarse.error;
  StartPose start;
  start.pose = coarse.candidates[0].transform;
  // The reference run, free in all motions. The turned start below is built from its fitted
  // transform, not from the coarse candidate, so the exact answer to get back to is known.
  const Inspection free = inspect(model, scan, start, Motions::All, nullptr, nullptr);
  ASSERT_TRUE(free.check.accepted) << verdictText(free);

  StartPose turned;
  const double degree = 3.14159265358979323846 / 180;
  const double c = std::cos(degree), s = std::sin(degree);
  // Three rows of four, row after row: elements 3, 7 and 11 are the translation, the others the
  // rotation. This is a reference into the free run's result, which must outlive it.
  const std::array<float, 12>& m = free.alignment.registration.transform;
  // Turned about the z axis through the model's centre, (40, 25, 10): rows x and y mix, and the
  // translation turns about the centre.
  const double centre[2] = {40, 25};
  // Columns 0 to 2 are directions and are only rotated. Column 3 is a position, so the centre is
  // taken off first and added back after. A translation of (50, 25) gives x = 10, y = 0, which
  // turns to about (9.998, 0.175) and ends as (49.998, 25.175). Row z is copied, since a turn
  // about z leaves it alone.
  for (int col = 0; col < 4; ++col)
  {
    const double x = m[col] - (col == 3 ? centre[0] : 0),
                 y = m[4 + col] - (col == 3 ? centre[1] : 0);
    turned.pose[col] = static_cast<float>(c * x - s * y + (col == 3 ? centre[0] : 0));
    turned.pose[4 + col] = static_cast<float>(s * x + c * y + (col == 3 ? centre[1] : 0));
    turned.pose[8 + col] = m[8 + col];
  }
  // Both runs begin at the same turned pose, so their results differ only by the motions allowed.
  const Inspection slid = inspect(model, scan, turned, Motions::Translation, nullptr, nullptr);
  const Inspection turnedBack = inspect(model, scan, turned, Motions::AboutZ, nullptr, nullptr);
  for (int r = 0; r < 3; ++r)
  {
    for (int k = 0; k < 3; ++k)
    {
      // A locked rotation should come through untouched, hence the tight limit. The turn about z
      // is found by fitting and gets 2e-4. That still tells a corrected pose from an uncorrected
      // one: a degree moves row x by about 0.017 in length, so at least one of its elements by
      // about 0.01.
      EXPECT_NEAR(slid.alignment.registration.transform[4 * r + k], turned.pose[4 * r + k], 1e-6)
          << r << k;
      EXPECT_NEAR(turnedBack.alignment.registration.transform[4 * r + k], m[4 * r + k], 2e-4)
          << r << k;
    }
  }
  // Turning about z moves no point along z: the translation's z stays the start's.
  EXPECT_NEAR(turnedBack.alignment.registration.transform[11], turned.pose[11], 1e-4);
  EXPECT_TRUE(turnedBack.check.accepted) << verdictText(turnedBack);
  EXPECT_EQ(slid.motions, Motions::Translation);
}

// Writes a session, reads it back, then damages the written text in one way per case. The model
// and scan named here are never created, so reading a session must not depend on those files being
// there.
TEST(InspectionSession, ReadsWhatItWroteAndRefusesOtherFilesWithTheirReason)
{
  QTemporaryDir dir;
  Session saved;
  saved.model = dir.filePath(QStringLiteral("part.step"));
  saved.scan = dir.filePath(QStringLiteral("scan.xyz"));
  // The fractions are exact in binary, so the pose can be compared for equality after its trip
  // through text. 0.125 is also the text that a case below replaces, so it should stay unique in
  // the file.
  saved.pose = {0, -1, 0, 10.5f, 1, 0, 0, -3.25f, 0, 0, 1, 0.125f};
  saved.lower = -0.05;
  saved.upper = 0.2;
  saved.motions = QStringLiteral("about-z");
  saved.viewDirection = {0, 0, -1};
  saved.viewUp = {0, 1, 0};
  saved.hasCamera = true;
  saved.camera.position = {120.5, -80.25, 64};
  saved.camera.focalPoint = {10, 20.375, -5};
  saved.camera.viewUp = {0, 0.6, 0.8};
  saved.camera.parallelProjection = true;
  saved.camera.viewAngle = 22.5;
  saved.camera.parallelScale = 41.75;
  saved.section = true;
  saved.sectionAxis = 2;
  saved.sectionAt = 12.5;
  const QString path = dir.filePath(QStringLiteral("session.json"));
  QString error;
  ASSERT_TRUE(saveSession(path, saved, error)) << error.toStdString();
  Session read;
  ASSERT_TRUE(loadSession(path, read, error)) << error.toStdString();
  EXPECT_EQ(read.model, saved.model);
  EXPECT_EQ(read.scan, saved.scan);
  EXPECT_EQ(read.pose, saved.pose);
  // Neither -0.05 nor 0.2 is exact in binary, so equality here requires the file to carry enough
  // digits to give back the same double.
  EXPECT_EQ(read.lower, saved.lower);
  EXPECT_EQ(read.upper, saved.upper);
  EXPECT_EQ(read.motions, saved.motions);
  EXPECT_EQ(read.viewDirection, saved.viewDirection);
  EXPECT_EQ(read.viewUp, saved.viewUp);
  EXPECT_TRUE(read.hasCamera);
  EXPECT_EQ(read.camera.position, saved.camera.position);
  EXPECT_EQ(read.camera.focalPoint, saved.camera.focalPoint);
  EXPECT_EQ(read.camera.viewUp, saved.camera.viewUp);
  EXPECT_EQ(read.camera.parallelProjection, saved.camera.parallelProjection);
  EXPECT_EQ(read.camera.viewAngle, saved.camera.viewAngle);
  EXPECT_EQ(read.camera.parallelScale, saved.camera.parallelScale);
  EXPECT_EQ(read.section, saved.section);
  EXPECT_EQ(read.sectionAxis, saved.sectionAxis);
  EXPECT_EQ(read.sectionAt, saved.sectionAt);

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray good = file.readAll();
  file.close();
  // Returns a changed copy of the good text, with every occurrence replaced. The check that the
  // text is present matters: if the written format changed, the replacement would do nothing and
  // the case would load a good session.
  const auto edited = [&](const char* from, const char* to)
  {
    QByteArray text = good;
    EXPECT_TRUE(text.contains(from)) << from;
    return text.replace(from, to);
  };
  struct Case
  {
    const char* name;
    QByteArray text;
    const char* reason; ///< in the message
  };
  // The edits rely on the indented layout, with each array element on its own line: "64\n" is the
  // last number of the camera position. Replacing 0.125 by null keeps twelve entries, of which
  // eleven are numbers. Changing the lower limit from -0.05 to 0.5 puts it above the upper one,
  // 0.2. Edited values must not occur elsewhere in the saved session, or a case would break more
  // than it names.
  const Case cases[] = {
      {"cut short", good.left(good.size() / 2), "is damaged"},
      {"not JSON", "model = part.step\n", "is damaged"},
      {"another program's JSON", "{\"version\": 1}", "is not a scenovis-inspect session"},
      {"a newer version", edited("\"version\": 2", "\"version\": 3"),
       "has version 3; this scenovis-inspect reads versions 1 and 2"},
      {"version 0", edited("\"version\": 2", "\"version\": 0"), "has version 0"},
      {"no version", edited("\"version\": 2", "\"versio\": 2"), "has version (none)"},
      {"no camera", edited("\"camera\"", "\"cameras\""), "\"camera\" is not an object"},
      {"camera without its scale", edited("\"parallelScale\"", "\"scale\""),
       "\"camera.parallelScale\" is not a finite number"},
      {"camera of a straight angle", edited("22.5", "180"),
       "\"camera.viewAngle\" is not an angle above 0 and below 180 degrees"},
      {"camera position of two numbers", edited("64\n", "\"z\"\n"),
       "\"camera.position\" is not 3 numbers"},
      {"camera projection not a flag",
       edited("\"parallelProjection\": true", "\"parallelProjection\": 1"),
       "\"camera.parallelProjection\" is not true or false"},
      {"pose of eleven numbers", edited("0.125", "null"), "\"pose\" is not 12 numbers"},
      {"no scan", edited("\"scan\"", "\"scans\""), "\"scan\" is not a file name"},
      {"band upside down", edited("-0.05", "0.5"), "\"lower\" is not below \"upper\""},
      {"section axis 3", edited("\"axis\": 2", "\"axis\": 3"), "\"section.axis\" is not 0, 1 or 2"},
  };
  for (const Case& c : cases)
  {
    const QString bad = dir.filePath(QStringLiteral("bad.json"));
    QFile out(bad);
    // All cases share one file name, so the file is truncated; otherwise a short text would keep
    // the tail of a longer one before it.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(c.text);
    // Closed before loading, so that buffered text is written out.
    out.close();
    // Starts as a copy of the good session, so a refused file that had already overwritten the
    // model or the pose would be noticed below.
    Session kept = read;
    error.clear();
    EXPECT_FALSE(loadSession(bad, kept, error)) << c.name;
    EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.name << ": " << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("bad.json"))) << c.name << ": " << error.toStdString();
    EXPECT_EQ(kept.model, read.model) << c.name;
    EXPECT_EQ(kept.pose, read.pose) << c.name;
  }

  // A file of version 1, from before the camera was saved, still opens, with its view direction.
  QJsonObject older = QJsonDocument::fromJson(good).object();
  // The camera goes together with the version number: the case above shows that a version 2 file
  // without a camera is refused.
  older.remove(QStringLiteral("camera"));
  older[QStringLiteral("version")] = 1;
  const QString oldPath = dir.filePath(QStringLiteral("version1.json"));
  QFile oldFile(oldPath);
  ASSERT_TRUE(oldFile.open(QIODevice::WriteOnly));
  oldFile.write(QJsonDocument(older).toJson());
  oldFile.close();
  // A fresh session, so the values compared below can only have come from the file.
  Session old;
  ASSERT_TRUE(loadSession(oldPath, old, error)) << error.toStdString();
  EXPECT_FALSE(old.hasCamera);
  EXPECT_EQ(old.viewDirection, saved.viewDirection);
  EXPECT_EQ(old.sectionAt, saved.sectionAt);
}

} // namespace
