// An event-loop latency probe: a 10 ms timer on the GUI thread records the longest gap between
// its ticks while the window loads a 2M-triangle model and a 1M-point scan, aligns and draws
// them. The figure is printed; the test fails only on a gap that shows a blocking GUI thread.
#include "WindowRun.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace
{

/// A wavy 200 x 200 mm sheet: smooth, but no direction of motion is free.
float sheet(float x, float y)
{
  return 3 * std::sin(x / 17) + 2 * std::cos(y / 13) + 0.01f * x;
}

bool writeBinary(const QString& path, const QByteArray& header, const std::vector<char>& body)
{
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(header) == header.size() &&
         file.write(body.data(), static_cast<qint64>(body.size())) ==
             static_cast<qint64>(body.size());
}

template <typename T> void put(std::vector<char>& out, T value)
{
  const char* bytes = reinterpret_cast<const char*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

/// The sheet as a binary PLY of (side - 1)^2 * 2 triangles.
bool writeSheet(const QString& path, int side)
{
  std::vector<char> body;
  body.reserve(static_cast<std::size_t>(side) * side * 12 +
               static_cast<std::size_t>(side - 1) * (side - 1) * 2 * 13);
  const float step = 200.0f / static_cast<float>(side - 1);
  for (int j = 0; j < side; ++j)
  {
    for (int i = 0; i < side; ++i)
    {
      const float x = i * step, y = j * step;
      put(body, x);
      put(body, y);
      put(body, sheet(x, y));
    }
  }
  for (int j = 0; j + 1 < side; ++j)
  {
    for (int i = 0; i + 1 < side; ++i)
    {
      const std::int32_t a = j * side + i, b = a + 1, c = a + side, d = c + 1;
      const std::int32_t triangles[2][3] = {{a, b, d}, {a, d, c}};
      for (const auto& t : triangles)
      {
        put(body, static_cast<std::uint8_t>(3));
        put(body, t[0]);
        put(body, t[1]);
        put(body, t[2]);
      }
    }
  }
  const QByteArray header = QStringLiteral("ply\nformat binary_little_endian 1.0\n"
                                           "element vertex %1\nproperty float x\nproperty float y\n"
                                           "property float z\nelement face %2\n"
                                           "property list uchar int vertex_indices\nend_header\n")
                                .arg(side * side)
                                .arg((side - 1) * (side - 1) * 2)
                                .toLatin1();
  return writeBinary(path, header, body);
}

/// `count` points on the sheet, shifted by a small offset the alignment takes back.
bool writeScan(const QString& path, int count)
{
  std::mt19937 random(7);
  std::uniform_real_distribution<float> along(5, 195);
  std::vector<char> body;
  body.reserve(static_cast<std::size_t>(count) * 12);
  for (int i = 0; i < count; ++i)
  {
    const float x = along(random), y = along(random);
    put(body, x - 0.2f);
    put(body, y + 0.1f);
    put(body, sheet(x, y) - 0.05f);
  }
  const QByteArray header = QStringLiteral("ply\nformat binary_little_endian 1.0\n"
                                           "element vertex %1\nproperty float x\nproperty float y\n"
                                           "property float z\nend_header\n")
                                .arg(count)
                                .toLatin1();
  return writeBinary(path, header, body);
}

/// The longest gap between the probe's ticks while `window` opens the files and inspects them.
struct Probe
{
  qint64 longest = 0, ticks = 0;
  double seconds = 0;
  WindowResult run;
};

Probe probeWhileInspecting(InspectWindow& window, const QString& model, const QString& scan)
{
  Probe result;
  QElapsedTimer clock;
  qint64 last = 0;
  QTimer probe;
  probe.setInterval(10);
  QObject::connect(&probe, &QTimer::timeout,
                   [&]
                   {
                     const qint64 now = clock.elapsed();
                     result.longest = std::max(result.longest, now - last);
                     last = now;
                     ++result.ticks;
                   });
  result.run = runUntilFinished(window,
                                [&]
                                {
                                  clock.start();
                                  probe.start();
                                  window.openFiles(model, scan);
                                });
  probe.stop();
  result.seconds = clock.elapsed() / 1000.0;
  return result;
}

TEST(InspectLatency, TheGuiThreadAnswersWhileALargePartLoadsAndAligns)
{
  QTemporaryDir dir;
  const QString model = dir.filePath(QStringLiteral("sheet.ply"));
  const QString scan = dir.filePath(QStringLiteral("scan.ply"));
  ASSERT_TRUE(writeSheet(model, 1001)); // 2,000,000 triangles
  ASSERT_TRUE(writeScan(scan, 1000000));

  // Hidden, the window does all of its own work (reading, the surface's hierarchy, the
  // alignment, the scene's arrays, the statistics) and the viewer draws nothing; shown, the
  // viewer's first render of 2M triangles and 1M points comes on top, which under Xvfb's
  // software OpenGL takes seconds of the GUI thread itself: that figure is printed, not judged.
  for (const bool shown : {false, true})
  {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    InspectWindow window;
    window.setInitialPose({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    window.resize(1280, 900);
    if (shown)
    {
      window.show();
    }
    const Probe probe = probeWhileInspecting(window, model, scan);
    ASSERT_TRUE(probe.run.finished);
    ASSERT_NE(window.currentInspection(), nullptr) << probe.run.error.toStdString();
    EXPECT_EQ(window.currentInspection()->alignment.registration.stop, orvalign::Stop::Converged);
    std::printf("Event-loop latency, window %s: longest gap %lld ms between 10 ms ticks (%lld "
                "ticks) over %.1f s of loading 2M triangles and 1M points, aligning and "
                "drawing\n",
                shown ? "shown" : "hidden", static_cast<long long>(probe.longest),
                static_cast<long long>(probe.ticks), probe.seconds);
    // The loop ran all along: most of the expected ticks came.
    EXPECT_GT(probe.ticks, static_cast<qint64>(probe.seconds * 100 / 4));
    if (!shown)
    {
      // Generous: a GUI thread that reads, builds or aligns itself stops for many seconds here.
      EXPECT_LT(probe.longest, 1000);
    }
  }
}

} // namespace
