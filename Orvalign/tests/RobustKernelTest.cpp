// The robust kernels of point-to-plane align: Tukey gives a pair beyond its scale no part at all,
// Huber bounds the pull of a far pair, and through align they keep a cluster of outliers off
// the pose that the plain estimate follows; misuse is an error.

#include "PointToPlaneEstimation.h"
#include "TargetNormals.h"
#include "TestSupport.h"

#include <Orvalign/Registration.h>

#include <cstring>
#include <string>

namespace orvalign::test
{
namespace
{

using NormalCloud = pcl::PointCloud<pcl::PointNormal>;

/// The patch with PCL's normals, and a copy moved by `m` that keeps those normals.
void pairedPatch(const Eigen::Affine3f& m, NormalCloud& target, NormalCloud& source)
{
  pcl::PointCloud<pcl::PointXYZ>::Ptr xyz(new pcl::PointCloud<pcl::PointXYZ>);
  for (const auto& p : surfacePatch(400))
  {
    xyz->push_back(pcl::PointXYZ(p[0], p[1], p[2]));
  }
  const pcl::PointCloud<pcl::Normal> normals = estimateNormals(xyz, 10, 1);
  for (std::size_t i = 0; i < xyz->size(); ++i)
  {
    pcl::PointNormal n;
    n.x = (*xyz)[i].x, n.y = (*xyz)[i].y, n.z = (*xyz)[i].z;
    n.normal_x = normals[i].normal_x, n.normal_y = normals[i].normal_y;
    n.normal_z = normals[i].normal_z;
    target.push_back(n);
    const Eigen::Vector3f q = m * Eigen::Vector3f(n.x, n.y, n.z);
    n.x = q.x(), n.y = q.y(), n.z = q.z();
    source.push_back(n);
  }
}

/// Appends a pair whose source point lies `offset` along its target point's normal.
void addFarPair(NormalCloud& source, NormalCloud& target, pcl::Correspondences& pairs,
                std::size_t of, float offset)
{
  pcl::PointNormal t = target[of], s = target[of];
  s.x += offset * t.normal_x, s.y += offset * t.normal_y, s.z += offset * t.normal_z;
  pairs.emplace_back(int(source.size()), int(target.size()), 0.0f);
  source.push_back(s);
  target.push_back(t);
}

Eigen::Matrix4f estimateWith(const PointToPlaneEstimation& estimation, const NormalCloud& source,
                             const NormalCloud& target, const pcl::Correspondences& pairs)
{
  Eigen::Matrix4f m;
  estimation.estimateRigidTransformation(source, target, pairs, m);
  return m;
}

/// Pairs beyond Tukey's scale take no part: added to well-posed pairs, they leave the estimate
/// bit for bit as it was, where the plain estimate follows them. Huber's pull of a far pair is
/// bounded: moving it from 5 to 50 units off changes the estimate by a small part of what it
/// changes the plain one (its weight in the normal matrix still falls, so not by nothing).
TEST(RobustKernel, TukeyIgnoresFarPairsAndHuberBoundsTheirPull)
{
  NormalCloud target, source;
  pairedPatch(motion(0.5f, {0, 1, 1}, {0.01f, 0, 0.005f}), target, source);
  pcl::Correspondences pairs;
  for (std::size_t i = 0; i < source.size(); ++i)
  {
    pairs.emplace_back(int(i), int(i), 0.0f);
  }
  const double scale = 0.2; // the moved patch's residuals stay below 0.03
  const PointToPlaneEstimation tukey(Freedom{}, RobustKernel::Tukey, scale);
  const PointToPlaneEstimation huber(Freedom{}, RobustKernel::Huber, scale);
  const PointToPlaneEstimation plain(Freedom{}, RobustKernel::None, scale);
  const Eigen::Matrix4f clean = estimateWith(tukey, source, target, pairs);

  auto withFarPairs = [&](float offset, NormalCloud& s, NormalCloud& t, pcl::Correspondences& p)
  {
    s = source, t = target, p = pairs;
    for (std::size_t i = 0; i < 40; ++i)
    {
      addFarPair(s, t, p, 10 * i, offset);
    }
  };
  NormalCloud s5, t5, s50, t50;
  pcl::Correspondences p5, p50;
  withFarPairs(5, s5, t5, p5);
  withFarPairs(50, s50, t50, p50);

  const Eigen::Matrix4f tukeyFar = estimateWith(tukey, s5, t5, p5);
  EXPECT_EQ(std::memcmp(clean.data(), tukeyFar.data(), sizeof clean), 0)
      << "a pair beyond Tukey's scale moved the estimate";
  const float plainShift = (estimateWith(plain, s5, t5, p5) - clean).norm();
  EXPECT_GT(plainShift, 0.05f) << "the far pairs do not pull the plain estimate: no fixture";

  const float huberChange =
      (estimateWith(huber, s50, t50, p50) - estimateWith(huber, s5, t5, p5)).norm();
  const float plainChange =
      (estimateWith(plain, s50, t50, p50) - estimateWith(plain, s5, t5, p5)).norm();
  EXPECT_GT(plainChange, 0.05f) << "the plain estimate does not follow the far pairs: no fixture";
  EXPECT_LT(huberChange, 0.02f * plainChange) << "Huber's pull grew with the distance";
}

/// Without a kernel the estimate is the one align ran before kernels existed: every weight is
/// exactly 1, so the pairs overload equals the one without weights bit for bit.
TEST(RobustKernel, NoKernelWeighsEveryPairExactlyOne)
{
  NormalCloud target, source;
  pairedPatch(motion(2, {1, 0, 1}, {0.02f, 0.01f, 0}), target, source);
  pcl::Correspondences pairs;
  for (std::size_t i = 0; i < source.size(); ++i)
  {
    pairs.emplace_back(int(i), int(i), 0.0f);
  }
  pcl::registration::TransformationEstimationPointToPlaneLLS<pcl::PointNormal, pcl::PointNormal,
                                                             float>
      pcls;
  Eigen::Matrix4f reference;
  pcls.estimateRigidTransformation(source, target, pairs, reference);
  const Eigen::Matrix4f ours =
      estimateWith(PointToPlaneEstimation(Freedom{}, RobustKernel::None, 1), source, target, pairs);
  EXPECT_EQ(std::memcmp(ours.data(), reference.data(), sizeof ours), 0);
}

/// Through align: a scan of the patch of which a third floats 0.3 above the surface, as a
/// reflection or a fixture would. The plain point-to-plane pose is lifted towards that third;
/// Tukey's (scale 0.1) stays on the true pose, and Huber's lands much nearer than plain.
TEST(RobustKernel, AlignWithTukeyKeepsOffsetOutliersOffThePose)
{
  const PointList target = surfacePatch(2500);
  const Eigen::Affine3f truth = motion(1.5f, {0.2f, 1, 0.4f}, {0.02f, -0.01f, 0.015f});
  PointList scan;
  for (std::size_t i = 0; i < target.size(); i += 2)
  {
    std::vector<float> p = target[i];
    if (i % 6 == 0)
    {
      p[2] += 0.3f;
    }
    scan.push_back(p);
  }
  const PointList source = moved(scan, truth.inverse());

  auto translationError = [&](RobustKernel kernel)
  {
    Options options;
    options.pointToPlane = true;
    options.convergenceTolerance = 1e-9;
    options.robustKernel = kernel;
    options.robustScale = 0.1;
    const Result result = align(source, target, options);
    EXPECT_NE(result.stop, Stop::Error) << result.error;
    const Eigen::Vector3f t(result.transform[3], result.transform[7], result.transform[11]);
    return (t - truth.translation()).norm();
  };
  const float plain = translationError(RobustKernel::None);
  const float tukey = translationError(RobustKernel::Tukey);
  const float huber = translationError(RobustKernel::Huber);
  EXPECT_GT(plain, 0.02f) << "the offset third does not lift the plain pose: no fixture";
  EXPECT_LT(tukey, 1e-3f);
  EXPECT_LT(huber, 0.5f * plain);
}

TEST(RobustKernel, MisuseIsAnErrorWithItsReason)
{
  const struct
  {
    const char* what;
    RobustKernel kernel;
    double scale;
    bool pointToPlane;
    const char* message;
  } cases[] = {
      {"point-to-point", RobustKernel::Tukey, 1, false, "needs pointToPlane"},
      {"zero scale", RobustKernel::Huber, 0, true, "robustScale must be positive"},
      {"infinite scale", RobustKernel::Tukey, HUGE_VAL, true, "robustScale must be positive"},
      {"NaN scale", RobustKernel::Tukey, NAN, true, "robustScale must be positive"},
      {"unknown kernel", static_cast<RobustKernel>(7), 1, true, "not one of None, Huber, Tukey"},
  };
  const PointList target = surfacePatch(200);
  for (const auto& c : cases)
  {
    Options options;
    options.robustKernel = c.kernel;
    options.robustScale = c.scale;
    options.pointToPlane = c.pointToPlane;
    const Result result = align(target, target, options);
    EXPECT_EQ(result.stop, Stop::Error) << c.what;
    EXPECT_NE(result.error.find(c.message), std::string::npos) << c.what << ": " << result.error;
  }
  Options unread; // a scale without a kernel is not read
  unread.robustScale = -1;
  EXPECT_NE(align(target, target, unread).stop, Stop::Error);
}

} // namespace
} // namespace orvalign::test
