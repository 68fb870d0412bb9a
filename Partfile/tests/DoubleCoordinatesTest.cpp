// Reading coordinates in double: survey-frame points that float would quantise to half a metre
// come back as the file holds them from every point format and encoding, and the float read of
// the same files is untouched.
#include "TestFiles.h"

#include <Partfile/Partfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

using partfile::test::TempDir;

// Easting, northing and height of a real survey export: as floats these lie on a 0.0625 m and a
// 0.5 m grid, so every float read of them loses the centimetres.
const std::vector<double> survey = {665187.52, 5648349.90, 241.77,     665187.53, 5648349.91,
                                    241.78,    665190.07,  5648352.46, 243.01};
const std::vector<float> surveyNormals = {0, 0, 1, 0.6f, 0, 0.8f, 0, -1, 0};

std::string bytesOf(const void* value, std::size_t size, bool reversed = false)
{
  std::string bytes(static_cast<const char*>(value), size);
  return reversed ? std::string(bytes.rbegin(), bytes.rend()) : bytes;
}

// Shortest text that reads back as the same double.
std::string text(double v)
{
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

// Blanks, a comma, a further column and a comment, as exports mix them.
std::string xyzText()
{
  return "# easting northing height\n665187.52 5648349.90 241.77 17\n"
         "665187.53,5648349.91,241.78\n\t665190.07  5648352.460\t243.01\n";
}

std::string pcdHeader(const std::string& size, const std::string& type, const std::string& data)
{
  return "# .PCD v0.7\nVERSION 0.7\nFIELDS x y z\nSIZE " + size + "\nTYPE " + type +
         "\nCOUNT 1 1 1\nWIDTH 3\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS 3\nDATA " + data + "\n";
}

std::string pcdAscii(const std::string& size)
{
  std::string out = pcdHeader(size, "F F F", "ascii");
  for (std::size_t i = 0; i < survey.size(); i += 3)
  {
    out += text(survey[i]) + " " + text(survey[i + 1]) + " " + text(survey[i + 2]) + "\n";
  }
  return out;
}

std::string pcdBinaryDouble()
{
  std::string out = pcdHeader("8 8 8", "F F F", "binary");
  for (double v : survey)
  {
    out += bytesOf(&v, 8);
  }
  return out;
}

// One float and two double properties per vertex and the normals, with a list in the record in
// `withList` (the reader's walk instead of its fixed stride).
std::string plyFile(const std::string& format, bool withList)
{
  const bool ascii = format == "ascii";
  const bool big = format == "binary_big_endian";
  std::string out =
      "ply\nformat " + format + " 1.0\nelement vertex 3\nproperty double x\nproperty double y\n";
  out += withList ? "property list uchar int marks\n" : "";
  out += "property double z\nproperty float nx\nproperty float ny\nproperty float nz\n"
         "end_header\n";
  for (std::size_t i = 0; i < 3; ++i)
  {
    if (ascii)
    {
      out += text(survey[3 * i]) + " " + text(survey[3 * i + 1]) + (withList ? " 1 5 " : " ") +
             text(survey[3 * i + 2]);
      for (int k = 0; k < 3; ++k)
      {
        out += " " + text(surveyNormals[3 * i + k]);
      }
      out += "\n";
      continue;
    }
    out += bytesOf(&survey[3 * i], 8, big) + bytesOf(&survey[3 * i + 1], 8, big);
    if (withList)
    {
      const std::uint8_t one = 1;
      const std::int32_t mark = 5;
      out += bytesOf(&one, 1) + bytesOf(&mark, 4, big);
    }
    out += bytesOf(&survey[3 * i + 2], 8, big);
    for (int k = 0; k < 3; ++k)
    {
      out += bytesOf(&surveyNormals[3 * i + k], 4, big);
    }
  }
  return out;
}

struct FileCase
{
  const char* name;
  std::string content;
  bool normals;
};

std::vector<FileCase> surveyFiles()
{
  return {{"survey.xyz", xyzText(), false},
          {"ascii-double.pcd", pcdAscii("8 8 8"), false},
          // A float field's text holds more than a float: read into double it keeps it.
          {"ascii-float.pcd", pcdAscii("4 4 4"), false},
          {"binary-double.pcd", pcdBinaryDouble(), false},
          {"ascii.ply", plyFile("ascii", false), true},
          {"ascii-list.ply", plyFile("ascii", true), true},
          {"little.ply", plyFile("binary_little_endian", false), true},
          {"little-list.ply", plyFile("binary_little_endian", true), true},
          {"big.ply", plyFile("binary_big_endian", false), true},
          {"big-list.ply", plyFile("binary_big_endian", true), true}};
}

TEST(DoubleCoordinates, EveryPointFormatDeliversTheFilesDoubles)
{
  TempDir dir;
  partfile::ReadOptions wide;
  wide.doubleCoordinates = true;
  for (const FileCase& c : surveyFiles())
  {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.content);
    const partfile::PointSet precise = partfile::readPoints(path, wide);
    ASSERT_TRUE(precise.ok()) << precise.error();
    EXPECT_TRUE(precise.xyz.empty());
    EXPECT_EQ(precise.size(), 3u);
    EXPECT_EQ(precise.xyzDouble, survey);
    EXPECT_EQ(precise.normals, c.normals ? surveyNormals : std::vector<float>{});

    // The float read of the same file: the nearest floats, half a metre apart up north.
    const partfile::PointSet coarse = partfile::readPoints(path);
    ASSERT_TRUE(coarse.ok()) << coarse.error();
    EXPECT_TRUE(coarse.xyzDouble.empty());
    ASSERT_EQ(coarse.xyz.size(), survey.size());
    for (std::size_t i = 0; i < survey.size(); ++i)
    {
      EXPECT_EQ(coarse.xyz[i], static_cast<float>(survey[i])) << i;
    }
    EXPECT_EQ(coarse.normals, precise.normals);
    EXPECT_NE(double(coarse.xyz[1]), survey[1]);
  }
}

// Float fields in binary files hold floats: into double they are widened exactly, the bits of
// a non-finite value included.
TEST(DoubleCoordinates, BinaryFloatFieldsWidenExactly)
{
  const float values[] = {0.1f,   -3.5e7f, std::numeric_limits<float>::infinity(),
                          1e-40f, -0.0f,   std::nanf("")};
  std::string pcd = pcdHeader("4 4 4", "F F F", "binary");
  pcd.replace(pcd.find("WIDTH 3"), 7, "WIDTH 2");
  pcd.replace(pcd.find("POINTS 3"), 8, "POINTS 2");
  std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\n"
                    "property float y\nproperty float z\nend_header\n";
  for (float v : values)
  {
    pcd += bytesOf(&v, 4);
    ply += bytesOf(&v, 4);
  }
  TempDir dir;
  partfile::ReadOptions wide;
  wide.doubleCoordinates = true;
  for (const std::string& path : {dir.write("f.pcd", pcd), dir.write("f.ply", ply)})
  {
    SCOPED_TRACE(path);
    const partfile::PointSet points = partfile::readPoints(path, wide);
    ASSERT_TRUE(points.ok()) << points.error();
    ASSERT_EQ(points.xyzDouble.size(), 6u);
    for (int i = 0; i < 5; ++i)
    {
      EXPECT_EQ(points.xyzDouble[i], double(values[i])) << i;
    }
    EXPECT_TRUE(std::signbit(points.xyzDouble[4]));
    EXPECT_TRUE(std::isnan(points.xyzDouble[5]));
  }
}

// The double read refuses what the float read refuses, with the same message.
TEST(DoubleCoordinates, FaultsReadAsInFloat)
{
  const struct
  {
    const char* name;
    const char* content;
  } cases[] = {
      {"short.xyz", "665187.52 5648349.90\n"},
      {"word.xyz", "1 2 3\n1 two 3\n"},
      {"empty.xyz", "# nothing\n"},
      {"few.pcd", "VERSION 0.7\nFIELDS x y z\nSIZE 8 8 8\nTYPE F F F\nCOUNT 1 1 1\nWIDTH 2\n"
                  "HEIGHT 1\nPOINTS 2\nDATA ascii\n1 2 3\n"},
      {"short.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty double x\n"
                    "property double y\nproperty double z\nend_header\n12345678"},
  };
  TempDir dir;
  partfile::ReadOptions wide;
  wide.doubleCoordinates = true;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.content);
    const partfile::PointSet precise = partfile::readPoints(path, wide);
    EXPECT_FALSE(precise.ok());
    EXPECT_EQ(precise.size(), 0u);
    EXPECT_EQ(precise.error(), partfile::readPoints(path).error());
  }
}

} // namespace
