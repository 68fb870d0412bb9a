#pragma once

// Inputs and the reference path shared by the registration tests.

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/registration/icp.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace orvalign::test
{

using PointList = std::vector<std::vector<float>>;
using Rows = std::array<float, 12>;

constexpr Rows identityRows = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

/// A smooth curved patch sampled on a slightly irregular grid (irregular so that nearest
/// neighbours are unique), about 2 units across.
inline PointList surfacePatch(int count)
{
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
  PointList points;
  for (int i = 0; i < count; ++i)
  {
    const float u = -1.0f + 2.0f * (i % side + 0.3f * std::sin(i * 1.7f)) / side;
    const float v = -1.0f + 2.0f * (i / side + 0.3f * std::cos(i * 2.3f)) / side;
    points.push_back({u, v, 0.3f * std::sin(2.0f * u) + 0.2f * std::cos(1.5f * v) + 0.1f * u * v});
  }
  return points;
}

/// A regular integer lattice: many nearest-neighbour queries against a shifted copy tie exactly.
inline PointList lattice(int nx, int ny, int nz)
{
  PointList points;
  for (int z = 0; z < nz; ++z)
  {
    for (int y = 0; y < ny; ++y)
    {
      for (int x = 0; x < nx; ++x)
      {
        points.push_back({float(x), float(y), float(z)});
      }
    }
  }
  return points;
}

/// Rotation about the unit axis (ax, ay, az) by `degrees`, then translation by t.
inline Eigen::Affine3f motion(float degrees, Eigen::Vector3f axis, Eigen::Vector3f t)
{
  return Eigen::Translation3f(t) *
         Eigen::AngleAxisf(degrees * float(M_PI) / 180.0f, axis.normalized());
}

inline PointList moved(const PointList& points, const Eigen::Affine3f& m)
{
  PointList out;
  for (const auto& p : points)
  {
    const Eigen::Vector3f q = m * Eigen::Vector3f(p[0], p[1], p[2]);
    out.push_back({q.x(), q.y(), q.z()});
  }
  return out;
}

/// Bare PCL, written out independently of the library: a fresh ICP with only the iteration
/// limit set, clouds filled as plain point vectors, the source not dense, from the identity.
inline Rows barePclIcp(const PointList& src, const PointList& tgt, int maxIterations)
{
  using Cloud = pcl::PointCloud<pcl::PointXYZ>;
  auto toCloud = [](const PointList& list)
  {
    Cloud::Ptr cloud(new Cloud);
    cloud->points.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
    {
      cloud->points[i] = pcl::PointXYZ(list[i][0], list[i][1], list[i][2]);
    }
    return cloud;
  };
  Cloud::Ptr source = toCloud(src);
  Cloud::Ptr target = toCloud(tgt);
  source->is_dense = false;
  pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ, float> icp;
  icp.setMaximumIterations(maxIterations);
  icp.setInputSource(source);
  icp.setInputTarget(target);
  Cloud aligned;
  icp.align(aligned, Eigen::Matrix4f::Identity());
  const Eigen::Matrix4f t = icp.getFinalTransformation();
  Rows rows;
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      rows[4 * r + c] = t(r, c);
    }
  }
  return rows;
}

inline Rows motionRows(const Eigen::Affine3f& m)
{
  Rows rows;
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      rows[4 * r + c] = m.matrix()(r, c);
    }
  }
  return rows;
}

inline ::testing::AssertionResult sameBits(const Rows& actual, const Rows& expected)
{
  if (std::memcmp(actual.data(), expected.data(), sizeof(Rows)) == 0)
  {
    return ::testing::AssertionSuccess();
  }
  auto failure = ::testing::AssertionFailure() << "rows differ:";
  for (int i = 0; i < 12; ++i)
  {
    failure << "\n  [" << i << "] " << actual[i] << (actual[i] == expected[i] ? " == " : " != ")
            << expected[i];
  }
  return failure;
}

inline ::testing::AssertionResult near(const Rows& actual, const Rows& expected, float tolerance)
{
  for (int i = 0; i < 12; ++i)
  {
    if (!(std::abs(actual[i] - expected[i]) <= tolerance))
    {
      return ::testing::AssertionFailure()
             << "element " << i << ": " << actual[i] << " vs " << expected[i];
    }
  }
  return ::testing::AssertionSuccess();
}

} // namespace orvalign::test
