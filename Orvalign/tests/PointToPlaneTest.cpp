// Point-to-plane on targets whose shape cannot fix every motion (a plane), the guard that keeps
// a non-finite estimate away from PCL's k-d tree, the target normals against PCL's, and a run
// in a process that cannot start a thread.

#include "NonFiniteTransform.h"
#include "ObservedIcp.h"
#include "PointToPlaneEstimation.h"
#include "TargetNormals.h"
#include "TestSupport.h"

#include <Orvalign/Registration.h>

#include <pcl/features/normal_3d_omp.h>
#include <pcl/registration/transformation_estimation_point_to_plane_lls.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <sys/resource.h>

namespace orvalign::test
{
namespace
{

using NormalCloud = pcl::PointCloud<pcl::PointNormal>;

/// A flat 20 x 15 grid of unit spacing in the plane through `origin` spanned by `u` and `v`.
PointList planeGrid(Eigen::Vector3f origin, Eigen::Vector3f u, Eigen::Vector3f v)
{
  PointList points;
  for (int y = 0; y < 15; ++y)
  {
    for (int x = 0; x < 20; ++x)
    {
      const Eigen::Vector3f p = origin + float(x) * u + float(y) * v;
      points.push_back({p.x(), p.y(), p.z()});
    }
  }
  return points;
}

Eigen::Affine3f affineOf(const Rows& rows)
{
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      m(r, c) = rows[4 * r + c];
    }
  }
  return Eigen::Affine3f(m);
}

/// The red team's pair: the source a turned, tilted and shifted copy of a flat grid. Point-to-
/// plane can fix the tilt and the offset along the normal, nothing else.
struct PlaneCase
{
  const char* what;
  PointList target;
  Eigen::Vector3f origin, normal, u; // the target plane and one of its in-plane directions
  Eigen::Affine3f sourceMotion;      // source = sourceMotion * target
};

std::vector<PlaneCase> planeCases()
{
  const Eigen::Vector3f u = Eigen::Vector3f(1, 2, 0).normalized();
  const Eigen::Vector3f v = Eigen::Vector3f(-2, 1, 3).normalized().cross(u).normalized();
  const Eigen::Vector3f far(300, -200, 150);
  return {
      {"flat grid at z = 0",
       planeGrid({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
       {0, 0, 0},
       {0, 0, 1},
       {1, 0, 0},
       motion(5, {0.2f, 0.1f, 1}, {0.3f, -0.2f, 0.5f})},
      {"tilted grid far from the origin", planeGrid(far, u, v), far, u.cross(v).normalized(), u,
       motion(4, {1, -0.5f, 0.3f}, {0.4f, 0.1f, -0.3f})},
  };
}

TEST(PointToPlane, FlatTargetGivesAFiniteFitAndInventsNoSlide)
{
  for (const PlaneCase& c : planeCases())
  {
    const PointList source = moved(c.target, c.sourceMotion);
    for (double overlap : {1.0, 0.0})
    {
      SCOPED_TRACE(std::string(c.what) + (overlap == 0 ? ", overlap auto" : ""));
      Options options;
      options.pointToPlane = true;
      options.overlap = overlap;
      const Result result = align(source, c.target, options);
      ASSERT_NE(result.stop, Stop::Error) << result.error;
      for (float e : result.transform)
      {
        ASSERT_TRUE(std::isfinite(e));
      }
      EXPECT_EQ(result.unconstrainedMotions, 3);

      // The source lands on the target's plane...
      const Eigen::Affine3f fit = affineOf(result.transform);
      for (const auto& p : source)
      {
        const Eigen::Vector3f q = fit * Eigen::Vector3f(p[0], p[1], p[2]);
        EXPECT_NEAR(c.normal.dot(q - c.origin), 0.0f, 1e-3f);
      }
      // ...by the smallest motion that does it: no point moves along the plane beyond the
      // second-order shrink of the tilt (1 - cos 5 degrees of about 15 units), while the full
      // motion back turns the grid in its plane by several units.
      const Eigen::Affine3f back = c.sourceMotion.inverse();
      float slide = 0, fullSlide = 0;
      for (const auto& p : source)
      {
        const Eigen::Vector3f s(p[0], p[1], p[2]);
        const Eigen::Vector3f ours = fit * s - s, full = back * s - s;
        slide = std::max(slide, (ours - c.normal * c.normal.dot(ours)).norm());
        fullSlide = std::max(fullSlide, (full - c.normal * c.normal.dot(full)).norm());
      }
      EXPECT_LT(slide, 0.06f) << "a slide was invented";
      EXPECT_GT(fullSlide, 1.0f) << "the fixture's motion has no slide to invent";
    }
  }
}

TEST(PointToPlane, TheToolsEstimateIsPclsOnWellPosedPairsAndFiniteOnAPlane)
{
  auto withNormals = [](const PointList& points)
  {
    pcl::PointCloud<pcl::PointXYZ>::Ptr xyz(new pcl::PointCloud<pcl::PointXYZ>);
    for (const auto& p : points)
    {
      xyz->push_back(pcl::PointXYZ(p[0], p[1], p[2]));
    }
    const pcl::PointCloud<pcl::Normal> normals = estimateNormals(xyz, 10, 1);
    NormalCloud cloud;
    for (std::size_t i = 0; i < xyz->size(); ++i)
    {
      pcl::PointNormal n;
      n.x = (*xyz)[i].x, n.y = (*xyz)[i].y, n.z = (*xyz)[i].z;
      n.normal_x = normals[i].normal_x, n.normal_y = normals[i].normal_y;
      n.normal_z = normals[i].normal_z;
      cloud.push_back(n);
    }
    return cloud;
  };
  const struct
  {
    const char* what;
    PointList target;
    int unconstrained;
    bool pclDiverges; // rounding keeps PCL's inverse finite (and wild) on the tilted plane
  } cases[] = {{"curved patch", surfacePatch(400), 0, false},
               {"plane", planeCases()[0].target, 3, true},
               {"tilted plane far away", planeCases()[1].target, 3, false}};
  for (const auto& c : cases)
  {
    const NormalCloud target = withNormals(c.target);
    const NormalCloud source = withNormals(moved(c.target, motion(2, {0, 1, 1}, {0.02f, 0, 0})));
    pcl::Correspondences pairs;
    for (std::size_t i = 0; i < source.size(); ++i)
    {
      pairs.emplace_back(int(i), int(i), 0.0f);
    }
    PointToPlaneEstimation ours;
    pcl::registration::TransformationEstimationPointToPlaneLLS<pcl::PointNormal, pcl::PointNormal,
                                                               float>
        pcls;
    Eigen::Matrix4f mine, reference;
    ours.estimateRigidTransformation(source, target, pairs, mine);
    pcls.estimateRigidTransformation(source, target, pairs, reference);
    EXPECT_EQ(ours.unconstrainedMotions(), c.unconstrained) << c.what;
    EXPECT_TRUE(allFinite(mine)) << c.what;
    if (c.unconstrained == 0)
    {
      EXPECT_EQ(std::memcmp(mine.data(), reference.data(), sizeof mine), 0) << c.what;
    }
    if (c.pclDiverges)
    {
      EXPECT_FALSE(allFinite(reference)) << c.what << ": the fixture no longer defeats PCL";
    }
  }
  PointToPlaneEstimation ours;
  Eigen::Matrix4f none;
  ours.estimateRigidTransformation(NormalCloud(), NormalCloud(), pcl::Correspondences(), none);
  EXPECT_TRUE(none.isIdentity()) << "no pair moves nothing";
  EXPECT_EQ(ours.unconstrainedMotions(), 6);
}

/// PCL's own estimate on a plane turns NaN. With it in the loop, the guard ends the run with an
/// exception where the moved source would have reached PCL's k-d tree and its assertion.
TEST(PointToPlane, ANonFiniteEstimateNeverMovesTheSource)
{
  NormalCloud::Ptr target(new NormalCloud), source(new NormalCloud);
  const PointList grid = planeCases()[0].target;
  for (const auto& p : grid)
  {
    pcl::PointNormal n;
    n.x = p[0], n.y = p[1], n.z = p[2];
    n.normal_x = 0, n.normal_y = 0, n.normal_z = 1;
    target->push_back(n);
    n.z += 0.5f;
    source->push_back(n);
  }
  ObservedIcp<pcl::PointNormal> icp;
  icp.setTransformationEstimation(
      std::make_shared<pcl::registration::TransformationEstimationPointToPlaneLLS<
          pcl::PointNormal, pcl::PointNormal, float>>());
  icp.setInputSource(source);
  icp.setInputTarget(target);
  NormalCloud aligned;
  EXPECT_THROW(icp.align(aligned), NonFiniteTransform);
}

/// The normals the registration uses are PCL's NormalEstimationOMP's, bit for bit, however
/// many workers share them.
TEST(PointToPlane, TargetNormalsArePclsBitForBit)
{
  pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
  for (const auto& p : surfacePatch(20000))
  {
    cloud->push_back(pcl::PointXYZ(p[0], p[1], p[2]));
  }
  for (int i = 0; i < 8; ++i) // a neighbourhood of repeated points, far from the rest
  {
    cloud->push_back(pcl::PointXYZ(5, 5, 5));
  }
  pcl::NormalEstimationOMP<pcl::PointXYZ, pcl::Normal> pcls(1);
  pcls.setInputCloud(cloud);
  pcls.setKSearch(10);
  pcl::PointCloud<pcl::Normal> reference;
  pcls.compute(reference);
  for (unsigned workers : {1u, 4u})
  {
    const pcl::PointCloud<pcl::Normal> ours = estimateNormals(cloud, 10, workers);
    ASSERT_EQ(ours.size(), reference.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
    {
      differing += std::memcmp(&ours[i], &reference[i], sizeof(float) * 4) != 0;
    }
    EXPECT_EQ(differing, 0u) << workers << " workers";
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define ORVALIGN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVALIGN_UNDER_ASAN 1
#endif
#endif

#ifndef ORVALIGN_UNDER_ASAN
/// Caps the address space below one thread stack and runs a threaded point-to-plane alignment;
/// 0 when it returns the serial result. libgomp, asked for threads it cannot create, would end
/// the process with exit(1) instead.
int pointToPlaneUnderCappedAddressSpace(const PointList& src, const PointList& tgt,
                                        const Result& serial)
{
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t cap = pages * 4096 + 12 * 1024 * 1024;
  const rlimit limit{cap, cap};
  if (setrlimit(RLIMIT_AS, &limit) != 0)
  {
    return 3;
  }
  Options options;
  options.pointToPlane = true;
  options.maxIterations = 5;
  options.threads = 4;
  const Result threaded = align(src, tgt, options);
  return threaded.stop != Stop::Error && threaded.transform == serial.transform ? 0 : 4;
}
#endif

TEST(PointToPlane, RunsWhenNoThreadCanStart)
{
#ifdef ORVALIGN_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's own mappings need the address space that is capped here";
#else
  const PointList src = surfacePatch(12000);
  const PointList tgt = moved(src, motion(3, {0, 1, 0}, {0.02f, 0, 0}));
  Options options;
  options.pointToPlane = true;
  options.maxIterations = 5;
  const Result serial = align(src, tgt, options);
  ASSERT_NE(serial.stop, Stop::Error) << serial.error;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(pointToPlaneUnderCappedAddressSpace(src, tgt, serial)),
              ::testing::ExitedWithCode(0), "");
#endif
}

} // namespace
} // namespace orvalign::test
