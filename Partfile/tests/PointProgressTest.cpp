// Progress and cancel of the scan readers on files big enough to take a while: reports rise to 1,
// and a cancel from the first report stops the read with "cancelled" and nothing read.
#include "TestFiles.h"

#include <Partfile/Partfile.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace
{
using partfile::test::TempDir;

// Builds the body that follows every header. Point 1234 becomes "234.25 1.5 0.125", so no two
// points are equal.
std::string xyzLines(int points)
{
  std::string text;
  // The longest line for 1500000 points, "999.25 1499.5 0.125" with its newline, takes 20 bytes,
  // so 24 per point avoids regrowth.
  text.reserve(std::size_t(points) * 24);
  for (int i = 0; i < points; ++i)
  {
    text += std::to_string(i % 1000) + ".25 " + std::to_string(i / 1000) + ".5 0.125\n";
  }
  return text;
}

struct Case
{
  const char* name;
  // Takes the point count because PCD and PLY declare it ahead of the data; the xyz header ignores
  // it.
  std::string (*header)(int points);
};

// Each header ends just where the data lines begin, so the same body can be appended to any of
// them.
const Case cases[] = {
    {"scan.xyz", [](int) { return std::string("# x y z\n"); }},
    {"scan.pcd",
     [](int n)
     {
       return "VERSION .7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH " +
              std::to_string(n) + "\nHEIGHT 1\nPOINTS " + std::to_string(n) + "\nDATA ascii\n";
     }},
    {"scan.ply",
     [](int n)
     {
       return "ply\nformat ascii 1.0\nelement vertex " + std::to_string(n) +
              "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
     }},
};

TEST(PointProgress, RisesToOneAndCancelLeavesNothing)
{
  TempDir dir;
  const int points = 1500000; // about 30 MB of text
  const std::string body = xyzLines(points);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.header(points) + body);

    std::vector<double> reports;
    partfile::ReadOptions options;
    options.progress = [&](double done) { reports.push_back(done); };
    const partfile::PointSet scan = partfile::readPoints(path, options);
    ASSERT_TRUE(scan.ok()) << scan.error();
    EXPECT_EQ(scan.size(), std::size_t(points));
    // Guarantees the loop below at least one pair to compare, and that back() has an element.
    ASSERT_GE(reports.size(), 2u);
    for (std::size_t i = 1; i < reports.size(); ++i)
    {
      // Strictly rising: a value reported twice fails too.
      EXPECT_LT(reports[i - 1], reports[i]);
    }
    EXPECT_EQ(reports.back(), 1.0);

    std::atomic<bool> cancel{false};
    partfile::ReadOptions cancelling;
    // The options hold only a pointer, so the flag is declared outside them and outlives the read.
    cancelling.cancel = &cancel;
    cancelling.progress = [&](double) { cancel = true; };
    const partfile::PointSet stopped = partfile::readPoints(path, cancelling);
    EXPECT_EQ(stopped.error(), "File " + path + ": cancelled.");
    EXPECT_TRUE(stopped.xyz.empty());
    EXPECT_TRUE(stopped.normals.empty());
  }
}
} // namespace
