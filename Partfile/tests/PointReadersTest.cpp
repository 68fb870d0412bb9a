// The point readers on valid files: the points PCL's own readers give for files PCL's writers
// made, double coordinates, big-endian PLY, skipped fields and lists, and the LZF decoder against
// PCL's compressor. Then reads of pipes that never end.
#include "Lzf.h"

#include <Partfile/Partfile.h>

#include <pcl/PCLPointCloud2.h>
#include <pcl/io/lzf.h>
#include <pcl/io/pcd_io.h>
#include <pcl/io/ply_io.h>
#include <pcl/point_types.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

/// The points of `path` one inner vector each, as the registration takes them; a failed read
/// fails the test and gives none.
std::vector<std::vector<float>> readPointFile(const std::string& path)
{
  const partfile::PointSet scan = partfile::readPoints(path);
  EXPECT_TRUE(scan.ok()) << scan.error();
  std::vector<std::vector<float>> points(scan.size());
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    points[i].assign(scan.xyz.begin() + 3 * i, scan.xyz.begin() + 3 * i + 3);
  }
  return points;
}

/// A folder of its own for one test, removed afterwards whatever the outcome.
class PointFileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    folder = fs::temp_directory_path() /
             ("orvalign-point-file-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder);
  }
  void TearDown() override
  {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::string path(const std::string& name) const { return (folder / name).string(); }

  std::string write(const std::string& name, const std::string& bytes) const
  {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }

  fs::path folder;
};

/// Points of all magnitudes and signs, one of them not a number (PCL writes and reads "nan").
template <typename Point> pcl::PointCloud<Point> sampleCloud()
{
  std::mt19937 random(7);
  std::uniform_real_distribution<float> mantissa(-1.f, 1.f);
  std::uniform_int_distribution<int> exponent(-20, 20);
  pcl::PointCloud<Point> cloud;
  for (int i = 0; i < 300; ++i)
  {
    Point p;
    p.x = std::ldexp(mantissa(random), exponent(random));
    p.y = std::ldexp(mantissa(random), exponent(random));
    p.z = std::ldexp(mantissa(random), exponent(random));
    cloud.push_back(p);
  }
  cloud[5].y = std::numeric_limits<float>::quiet_NaN();
  return cloud;
}

/// Bit for bit, except that any NaN equals any NaN.
void expectSamePoints(const pcl::PointCloud<pcl::PointXYZ>& expected,
                      const std::vector<std::vector<float>>& actual)
{
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i)
  {
    ASSERT_EQ(actual[i].size(), 3u);
    const float e[3] = {expected[i].x, expected[i].y, expected[i].z};
    for (int k = 0; k < 3; ++k)
    {
      if (std::isnan(e[k]))
      {
        EXPECT_TRUE(std::isnan(actual[i][k])) << "point " << i << " coordinate " << k;
      }
      else
      {
        EXPECT_EQ(std::memcmp(&e[k], &actual[i][k], sizeof(float)), 0)
            << "point " << i << " coordinate " << k << ": " << e[k] << " vs " << actual[i][k];
      }
    }
  }
}

TEST_F(PointFileTest, PcdFilesReadAsPclReadsThem)
{
  const auto plain = sampleCloud<pcl::PointXYZ>();
  auto rich = sampleCloud<pcl::PointXYZRGBNormal>(); // x y z among fields to skip
  for (auto& p : rich)
  {
    p.rgba = 0x11223344;
    p.normal_x = 1;
    p.curvature = 0.5;
  }
  using Save = int (*)(const std::string&, const pcl::PointCloud<pcl::PointXYZ>&);
  using SaveRich = int (*)(const std::string&, const pcl::PointCloud<pcl::PointXYZRGBNormal>&);
  const struct
  {
    const char* name;
    Save save;
    SaveRich saveRich;
  } kinds[] = {
      {"ascii",
       [](const std::string& f, const pcl::PointCloud<pcl::PointXYZ>& c)
       { return pcl::io::savePCDFileASCII(f, c); },
       [](const std::string& f, const pcl::PointCloud<pcl::PointXYZRGBNormal>& c)
       { return pcl::io::savePCDFileASCII(f, c); }},
      {"binary",
       [](const std::string& f, const pcl::PointCloud<pcl::PointXYZ>& c)
       { return pcl::io::savePCDFileBinary(f, c); },
       [](const std::string& f, const pcl::PointCloud<pcl::PointXYZRGBNormal>& c)
       { return pcl::io::savePCDFileBinary(f, c); }},
      {"binary_compressed",
       [](const std::string& f, const pcl::PointCloud<pcl::PointXYZ>& c)
       { return pcl::io::savePCDFileBinaryCompressed(f, c); },
       [](const std::string& f, const pcl::PointCloud<pcl::PointXYZRGBNormal>& c)
       { return pcl::io::savePCDFileBinaryCompressed(f, c); }},
  };
  for (const auto& kind : kinds)
  {
    SCOPED_TRACE(kind.name);
    const std::string plainFile = path(std::string("plain_") + kind.name + ".pcd");
    const std::string richFile = path(std::string("rich_") + kind.name + ".pcd");
    ASSERT_EQ(kind.save(plainFile, plain), 0);
    ASSERT_EQ(kind.saveRich(richFile, rich), 0);
    for (const std::string& file : {plainFile, richFile})
    {
      pcl::PointCloud<pcl::PointXYZ> reference;
      ASSERT_EQ(pcl::io::loadPCDFile(file, reference), 0);
      expectSamePoints(reference, readPointFile(file));
    }
  }
}

TEST_F(PointFileTest, PlyFilesReadAsPclReadsThem)
{
  const auto plain = sampleCloud<pcl::PointXYZ>();
  auto rich = sampleCloud<pcl::PointXYZRGBNormal>();
  for (auto& p : rich)
  {
    p.rgba = 0x80402010;
  }
  for (bool binary : {false, true})
  {
    SCOPED_TRACE(binary ? "binary" : "ascii");
    const std::string plainFile = path(binary ? "plain_binary.ply" : "plain_ascii.ply");
    const std::string richFile = path(binary ? "rich_binary.ply" : "rich_ascii.ply");
    // PCL's writer adds a camera element after the vertices.
    ASSERT_EQ(pcl::io::savePLYFile(plainFile, plain, binary), 0);
    ASSERT_EQ(pcl::io::savePLYFile(richFile, rich, binary), 0);
    for (const std::string& file : {plainFile, richFile})
    {
      pcl::PointCloud<pcl::PointXYZ> reference;
      ASSERT_EQ(pcl::io::loadPLYFile(file, reference), 0);
      expectSamePoints(reference, readPointFile(file));
    }
  }
}

// Coordinates as doubles, which PCL's PointXYZ reader leaves at zero: each becomes the nearest
// float, in all three PCD kinds.
TEST_F(PointFileTest, DoublePcdCoordinatesRoundToFloat)
{
  const std::vector<double> values = {0.1, -2.5e-3, 123456.789, 1e300, -1e-300, 3.0};
  pcl::PCLPointCloud2 cloud;
  cloud.width = 2;
  cloud.height = 1;
  cloud.point_step = 3 * 8 + 1;
  cloud.row_step = cloud.point_step * cloud.width;
  const char* names[] = {"x", "y", "z"};
  for (int k = 0; k < 3; ++k)
  {
    cloud.fields.push_back({names[k], pcl::uindex_t(8 * k), pcl::PCLPointField::FLOAT64, 1});
  }
  cloud.fields.push_back({"label", 24, pcl::PCLPointField::UINT8, 1});
  cloud.data.resize(cloud.row_step);
  for (int i = 0; i < 2; ++i)
  {
    std::memcpy(&cloud.data[i * cloud.point_step], &values[3 * i], 24);
    cloud.data[i * cloud.point_step + 24] = 200;
  }
  const float huge = std::numeric_limits<float>::infinity();
  const std::vector<std::vector<float>> expected = {{0.1f, -2.5e-3f, 123456.789f},
                                                    {huge, -0.0f, 3.0f}};
  pcl::PCDWriter writer;
  const std::string ascii = path("ascii.pcd"), binary = path("binary.pcd"),
                    compressed = path("compressed.pcd");
  ASSERT_EQ(
      writer.writeASCII(ascii, cloud, Eigen::Vector4f::Zero(), Eigen::Quaternionf::Identity(), 17),
      0);
  ASSERT_EQ(writer.writeBinary(binary, cloud), 0);
  ASSERT_EQ(writer.writeBinaryCompressed(compressed, cloud), 0);
  for (const std::string& file : {ascii, binary, compressed})
  {
    SCOPED_TRACE(file);
    const auto points = readPointFile(file);
    ASSERT_EQ(points.size(), 2u);
    for (int i = 0; i < 2; ++i)
    {
      for (int k = 0; k < 3; ++k)
      {
        EXPECT_EQ(points[i][k], expected[i][k]) << i << " " << k;
      }
    }
    EXPECT_TRUE(std::signbit(points[1][1]));
  }
}

std::string bigEndian(const void* value, std::size_t size)
{
  std::string bytes(static_cast<const char*>(value), size);
  return std::string(bytes.rbegin(), bytes.rend());
}

// Written by hand: PCL writes only its host's byte order. An element before the vertices, a
// list and properties around x y z, a double z, and faces after the vertices.
TEST_F(PointFileTest, BigEndianPlyWithListsAndOtherElements)
{
  std::string file = "ply\r\nformat binary_big_endian 1.0\r\ncomment made by hand\r\n"
                     "element info 2\r\nproperty list uchar int ids\r\n"
                     "element vertex 2\r\nproperty uchar blue\r\nproperty float x\r\n"
                     "property list ushort short marks\r\nproperty float y\r\nproperty double z\r\n"
                     "element face 1\r\nproperty list uchar int vertex_indices\r\nend_header\r\n";
  const std::uint8_t three = 3, none = 0;
  const std::int32_t id = 77;
  file += bigEndian(&three, 1) + bigEndian(&id, 4) + bigEndian(&id, 4) + bigEndian(&id, 4);
  file += bigEndian(&none, 1);
  const float xs[] = {1.5f, -2.25f}, ys[] = {1e-30f, 4e30f};
  const double zs[] = {0.125, -1e10};
  for (int i = 0; i < 2; ++i)
  {
    const std::uint8_t blue = 9;
    const std::uint16_t marks = std::uint16_t(i); // 0, then one mark
    const std::int16_t mark = -5;
    file += bigEndian(&blue, 1) + bigEndian(&xs[i], 4) + bigEndian(&marks, 2);
    if (i)
    {
      file += bigEndian(&mark, 2);
    }
    file += bigEndian(&ys[i], 4) + bigEndian(&zs[i], 8);
  }
  file += "\x03garbage that the face element may hold";
  const auto points = readPointFile(write("big.ply", file));
  const std::vector<std::vector<float>> expected = {{1.5f, 1e-30f, 0.125f},
                                                    {-2.25f, 4e30f, -1e10f}};
  EXPECT_EQ(points, expected);
}

TEST_F(PointFileTest, AsciiPlySkipsOtherPropertiesAndLists)
{
  // The blue-without-red-and-green property that tripped PCL's colour handling.
  const std::string file = "ply\nformat ascii 1.0\nobj_info scanner\n"
                           "element vertex 3\nproperty float x\nproperty float y\n"
                           "property float z\nproperty uchar blue\n"
                           "property list uchar float extra\nend_header\n"
                           "1 2 3 255 0\n\n-1e-3 +4 5e2 0 2 7.5 8\n0 0 -0 1 1 nan\n"
                           "element data after the vertices is not read\n";
  const auto points = readPointFile(write("blue.ply", file));
  const std::vector<std::vector<float>> expected = {{1, 2, 3}, {-1e-3f, 4, 500}, {0, 0, -0.f}};
  EXPECT_EQ(points, expected);
}

TEST_F(PointFileTest, CompressedDataThatExpandsBeyondItsLimitIsRefusedUnread)
{
  // A valid file that PCL wrote: 500000 points at the origin compress about 80-fold, far beyond
  // what real scans do. Such a header is a decompression bomb, whatever its body holds.
  pcl::PointCloud<pcl::PointXYZ> zeros;
  zeros.resize(500000);
  for (auto& p : zeros)
  {
    p.x = p.y = p.z = 0;
  }
  const std::string file = path("zeros.pcd");
  ASSERT_EQ(pcl::io::savePCDFileBinaryCompressed(file, zeros), 0);
  const partfile::PointSet read = partfile::readPoints(file);
  EXPECT_FALSE(read.ok());
  EXPECT_NE(read.error().find("compressed bytes cannot expand to 6000000 (more than 32 times"),
            std::string::npos)
      << read.error();
  EXPECT_TRUE(read.xyz.empty());
}

TEST(LzfTest, ExpandsWhatPclCompressesAndRejectsTruncatedData)
{
  std::mt19937 random(3);
  std::vector<std::uint8_t> data(100000);
  for (std::size_t i = 0; i < data.size(); ++i)
  {
    data[i] = i % 3000 < 1500 ? std::uint8_t(random() % 4) : std::uint8_t(random()); // runs
  }
  std::vector<char> packed(data.size() * 2);
  const unsigned size =
      pcl::lzfCompress(data.data(), unsigned(data.size()), packed.data(), unsigned(packed.size()));
  ASSERT_GT(size, 0u);
  ASSERT_LT(size, data.size());
  const auto* in = reinterpret_cast<const std::uint8_t*>(packed.data());
  std::vector<std::uint8_t> out(data.size());
  ASSERT_TRUE(partfile::lzfDecompress(in, size, out.data(), out.size()));
  EXPECT_EQ(out, data);
  // Every cut of the input, and an output one byte short or long, is refused.
  for (unsigned cut = 0; cut < size; cut += 97)
  {
    EXPECT_FALSE(partfile::lzfDecompress(in, cut, out.data(), out.size())) << cut;
  }
  EXPECT_FALSE(partfile::lzfDecompress(in, size, out.data(), out.size() - 1));
  std::vector<std::uint8_t> longer(data.size() + 1);
  EXPECT_FALSE(partfile::lzfDecompress(in, size, longer.data(), longer.size()));
  // A back reference before the first byte.
  const std::uint8_t before[] = {0x00, 'a', 0x20, 0x05};
  EXPECT_FALSE(partfile::lzfDecompress(before, sizeof before, out.data(), 4));
}

/// Writes `head` and then `tail` over and over into a FIFO until it is destroyed. A reader of
/// its own holds the FIFO open from the start, so that the writer is connected before the reader
/// under test opens it (which does not wait for a writer) and stays connected after it leaves.
class EndlessWriter
{
public:
  EndlessWriter(const std::string& fifo, std::string head, std::string tail)
  {
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    holder = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    writer = std::thread(
        [this, fd, head = std::move(head), tail = std::move(tail)]
        {
          const std::string* part = head.empty() ? &tail : &head;
          std::size_t done = 0;
          while (fd >= 0 && !stop)
          {
            const ssize_t n = ::write(fd, part->data() + done, part->size() - done);
            if (n < 0)
            {
              pollfd wait{fd, POLLOUT, 0};
              ::poll(&wait, 1, 10);
              continue;
            }
            done += std::size_t(n);
            if (done == part->size())
            {
              part = &tail;
              done = 0;
            }
          }
          ::close(fd);
        });
  }
  ~EndlessWriter()
  {
    stop = true;
    writer.join();
    ::close(holder);
  }

private:
  std::atomic<bool> stop{false};
  int holder = -1;
  std::thread writer;
};

TEST_F(PointFileTest, PipesAreReadWithABound)
{
  std::string lines;
  for (int i = 0; i < 1000; ++i)
  {
    lines += "0 0 0\n";
  }
  {
    // Valid lines without end: refused at the stream limit (here 1 MiB), not read on.
    EndlessWriter writer(path("lines.xyz"), "", lines);
    partfile::ReadOptions options;
    options.maxStreamBytes = 1 << 20;
    EXPECT_EQ(partfile::readPoints(path("lines.xyz"), options).error(),
              "File " + path("lines.xyz") + ": is not a regular file and holds more than 1 MiB.");
  }
  {
    // A binary PCD followed by endless zeros: read up to the end of its points, and accepted.
    const float xyz[] = {1, 2, 3, 4, 5, 6};
    std::string pcd = "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nWIDTH 2\nPOINTS 2\nDATA binary\n";
    pcd.append(reinterpret_cast<const char*>(xyz), sizeof xyz);
    EndlessWriter writer(path("points.pcd"), pcd, std::string(1 << 16, '\0'));
    const std::vector<std::vector<float>> expected = {{1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ(readPointFile(path("points.pcd")), expected);
  }
}

} // namespace
