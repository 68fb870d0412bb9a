#include <Orvalign/Registration.h>

#include "CorrespondenceRejectorOverlapEstimation.h"
#include "NonFiniteTransform.h"
#include "ObservedIcp.h"
#include "ParallelCorrespondenceEstimation.h"
#include "PointToPlaneEstimation.h"
#include "TargetNormals.h"
#include "Workers.h"

#include <pcl/common/transforms.h>
#include <pcl/registration/correspondence_estimation.h>
#include <pcl/registration/correspondence_rejection_distance.h>
#include <pcl/registration/correspondence_rejection_trimmed.h>

#include <Eigen/SVD>

#include <cmath>
#include <exception>
#include <string>
#include <type_traits>

namespace orvalign
{
namespace
{

using XyzCloud = pcl::PointCloud<pcl::PointXYZ>;
using NormalCloud = pcl::PointCloud<pcl::PointNormal>;
using Rows = std::array<float, 12>;

// ICP needs three pairs to fix a rigid motion.
constexpr std::size_t minPoints = 3;
// Neighbours that fit a target point's plane for point-to-plane.
constexpr int normalNeighbours = 10;
// How far the initial guess's R may be from a rotation (largest element of R^T R - I).
constexpr double guessTolerance = 1e-3;

struct Failure
{
  std::string message;
};

Eigen::Matrix4f toMatrix(const Rows& rows)
{
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      m(r, c) = rows[4 * r + c];
    }
  }
  return m;
}

Rows toRows(const Eigen::Matrix4f& m)
{
  Rows rows;
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      rows[4 * r + c] = m(r, c);
    }
  }
  return rows;
}

/// The rotation nearest to the accumulated R (polar decomposition, in double): a product of
/// hundreds of float increments drifts from orthonormal by far more than float rounding.
Eigen::Matrix4f orthonormalised(const Eigen::Matrix4f& m)
{
  const Eigen::Matrix3d r = m.topLeftCorner<3, 3>().cast<double>();
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(r, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d u = svd.matrixU();
  if ((u * svd.matrixV().transpose()).determinant() < 0)
  {
    u.col(2) = -u.col(2);
  }
  Eigen::Matrix4f out = m;
  out.topLeftCorner<3, 3>() = (u * svd.matrixV().transpose()).cast<float>();
  return out;
}

/// The reason the options are unusable, or empty.
std::string checkOptions(const Options& options)
{
  if (options.threads < 0)
  {
    return "threads must be 0 or more, got " + std::to_string(options.threads);
  }
  if (!(options.maxCorrespondenceDistance > 0))
  {
    return "maxCorrespondenceDistance must be positive, got " +
           std::to_string(options.maxCorrespondenceDistance);
  }
  if (!(options.overlap >= 0 && options.overlap <= 1))
  {
    return "overlap must be 0 (estimate) or in (0, 1], got " + std::to_string(options.overlap);
  }
  if (!(options.convergenceTolerance >= 0 && std::isfinite(options.convergenceTolerance)))
  {
    return "convergenceTolerance must be 0 or more, got " +
           std::to_string(options.convergenceTolerance);
  }
  for (float v : options.initialGuess)
  {
    if (!std::isfinite(v))
    {
      return "initialGuess has a non-finite element";
    }
  }
  const Eigen::Matrix3d r = toMatrix(options.initialGuess).topLeftCorner<3, 3>().cast<double>();
  const double drift = (r.transpose() * r - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
  if (drift > guessTolerance || r.determinant() <= 0)
  {
    return "initialGuess is not a rigid transform: its R is not a rotation";
  }
  return {};
}

/// Appends the valid points of a list; an inner vector of fewer than three floats is an error.
void appendList(const std::vector<std::vector<float>>& list, const char* side, XyzCloud& cloud)
{
  cloud.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i)
  {
    const std::vector<float>& p = list[i];
    if (p.size() < 3)
    {
      throw Failure{std::string(side) + " point " + std::to_string(i) + " has " +
                    std::to_string(p.size()) + " coordinate(s), needs 3"};
    }
    if (isValidPoint(p[0], p[1], p[2]))
    {
      cloud.push_back(pcl::PointXYZ(p[0], p[1], p[2]));
    }
  }
}

void appendPacked(const float* xyz, std::size_t count, const char* side, XyzCloud& cloud)
{
  if (count && !xyz)
  {
    throw Failure{std::string(side) + " is null with " + std::to_string(count) + " points"};
  }
  cloud.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
  {
    const float* p = xyz + 3 * i;
    if (isValidPoint(p[0], p[1], p[2]))
    {
      cloud.push_back(pcl::PointXYZ(p[0], p[1], p[2]));
    }
  }
}

/// Target points with the normal of their local plane; points whose neighbourhood gives none
/// are left out, since a pair with them constrains nothing in point-to-plane.
NormalCloud::Ptr withNormals(const XyzCloud::Ptr& target, int threads)
{
  const pcl::PointCloud<pcl::Normal> normals =
      estimateNormals(target, normalNeighbours, searchWorkers(threads, target->size()));

  NormalCloud::Ptr out(new NormalCloud);
  out->reserve(target->size());
  for (std::size_t i = 0; i < target->size(); ++i)
  {
    const pcl::Normal& n = normals[i];
    if (!std::isfinite(n.normal_x) || !std::isfinite(n.normal_y) || !std::isfinite(n.normal_z))
    {
      continue;
    }
    pcl::PointNormal p;
    p.x = (*target)[i].x;
    p.y = (*target)[i].y;
    p.z = (*target)[i].z;
    p.normal_x = n.normal_x;
    p.normal_y = n.normal_y;
    p.normal_z = n.normal_z;
    p.curvature = n.curvature;
    out->push_back(p);
  }
  return out;
}

NormalCloud::Ptr asNormalCloud(const XyzCloud& cloud)
{
  NormalCloud::Ptr out(new NormalCloud);
  out->resize(cloud.size());
  for (std::size_t i = 0; i < cloud.size(); ++i)
  {
    pcl::PointNormal& p = (*out)[i];
    p.x = cloud[i].x;
    p.y = cloud[i].y;
    p.z = cloud[i].z;
    p.normal_x = p.normal_y = p.normal_z = p.curvature = 0;
  }
  return out;
}

/// Root mean square distance of the pairs under `transform`, in double.
template <typename PointT>
double pairRms(const pcl::PointCloud<PointT>& source, const pcl::PointCloud<PointT>& target,
               const pcl::Correspondences& pairs, const Eigen::Matrix4f& transform)
{
  if (pairs.empty())
  {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const Eigen::Matrix4d t = transform.cast<double>();
  double sum = 0;
  for (const pcl::Correspondence& pair : pairs)
  {
    const PointT& s = source[pair.index_query];
    const PointT& q = target[pair.index_match];
    const Eigen::Vector3d moved =
        t.topLeftCorner<3, 3>() * Eigen::Vector3d(s.x, s.y, s.z) + t.topRightCorner<3, 1>();
    sum += (moved - Eigen::Vector3d(q.x, q.y, q.z)).squaredNorm();
  }
  return std::sqrt(sum / static_cast<double>(pairs.size()));
}

/// Refuses a start pose that moves a source point out of the valid-point range: PCL's loop would
/// pair points whose squared distances overflow float and "converge" to NaN or far away. The
/// points move as PCL moves them, in float.
void checkStartPose(const XyzCloud& source, const Rows& guess)
{
  const Eigen::Matrix4f m = toMatrix(guess);
  for (const pcl::PointXYZ& p : source)
  {
    const Eigen::Vector4f q = m * Eigen::Vector4f(p.x, p.y, p.z, 1.0f);
    if (!isValidPoint(q[0], q[1], q[2]))
    {
      throw Failure{"initialGuess moves source points beyond +-1e15, the valid-point range "
                    "(its translation is too large for these coordinates)"};
    }
  }
}

/// Runs the configured ICP on clouds of valid points and fills the report.
template <typename PointT>
Result registerClouds(const typename pcl::PointCloud<PointT>::Ptr& source,
                      const typename pcl::PointCloud<PointT>::Ptr& target, const Options& options)
{
  using Cloud = pcl::PointCloud<PointT>;

  ObservedIcp<PointT> icp;
  icp.setMaximumIterations(options.maxIterations);
  if (options.convergenceTolerance > 0)
  {
    icp.setEuclideanFitnessEpsilon(options.convergenceTolerance);
  }

  // One estimation object for the run and for the fitness afterwards, which reuses its tree.
  // One worker runs every query on the calling thread, through the same exact search. No
  // option switches reciprocal correspondences on: that pairing would bypass both.
  const unsigned workers = searchWorkers(options.threads, source->size());
  auto estimation = std::make_shared<ParallelCorrespondenceEstimationFor<PointT>>(workers);
  icp.setCorrespondenceEstimation(estimation);

  if (std::isfinite(options.maxCorrespondenceDistance))
  {
    auto distance = std::make_shared<pcl::registration::CorrespondenceRejectorDistance>();
    distance->setMaximumDistance(static_cast<float>(options.maxCorrespondenceDistance));
    icp.addCorrespondenceRejector(distance);
  }
  std::shared_ptr<CorrespondenceRejectorOverlapEstimation> overlapEstimation;
  if (options.overlap == 0)
  {
    overlapEstimation = std::make_shared<CorrespondenceRejectorOverlapEstimation>();
    icp.addCorrespondenceRejector(overlapEstimation);
  }
  else if (options.overlap < 1)
  {
    auto trimmed = std::make_shared<pcl::registration::CorrespondenceRejectorTrimmed>();
    trimmed->setOverlapRatio(static_cast<float>(options.overlap));
    icp.addCorrespondenceRejector(trimmed);
  }
  // Clouds with normals are built for point-to-plane only. Point-to-point keeps PCL's SVD
  // estimation, its point copies on the search's threads.
  std::shared_ptr<PointToPlaneEstimation> pointToPlane;
  if constexpr (std::is_same_v<PointT, pcl::PointNormal>)
  {
    pointToPlane = std::make_shared<PointToPlaneEstimation>();
    icp.setTransformationEstimation(pointToPlane);
  }
  else
  {
    icp.setTransformationEstimation(
        std::make_shared<ParallelTransformationEstimationSVD<PointT>>(estimation));
  }

  if (options.onIteration)
  {
    icp.convergence().afterIteration = [&]()
    {
      const Iteration step{icp.iterationsDone(),
                           pairRms(*source, *target, icp.keptPairs(), icp.transformSoFar()),
                           icp.keptPairs().size()};
      return options.onIteration(step);
    };
  }

  icp.setInputSource(source);
  icp.setInputTarget(target);
  Cloud aligned;
  icp.align(aligned, toMatrix(options.initialGuess));

  Result result;
  result.sourcePoints = source->size();
  result.targetPoints = target->size();
  result.iterations = icp.iterationsDone();
  if (pointToPlane && result.iterations > 0)
  {
    result.unconstrainedMotions = pointToPlane->unconstrainedMotions();
  }
  using State = pcl::registration::DefaultConvergenceCriteria<float>;
  switch (icp.convergence().getConvergenceState())
  {
  case State::CONVERGENCE_CRITERIA_TRANSFORM:
    result.stop = Stop::Converged;
    result.criterion = Criterion::Transformation;
    break;
  case State::CONVERGENCE_CRITERIA_ABS_MSE:
    result.stop = Stop::Converged;
    result.criterion = Criterion::AbsoluteMse;
    break;
  case State::CONVERGENCE_CRITERIA_REL_MSE:
    result.stop = Stop::Converged;
    result.criterion = Criterion::RelativeMse;
    break;
  case State::CONVERGENCE_CRITERIA_NO_CORRESPONDENCES:
    result.stop = Stop::TooFewPoints;
    break;
  case State::CONVERGENCE_CRITERIA_NOT_CONVERGED:
    // PCL's align refused to start; it has said why on its console.
    throw Failure{"the registration could not start"};
  default: // the iteration limit, with or without PCL's failure flag
    result.stop = Stop::IterationLimit;
    break;
  }
  if (icp.convergence().stoppedByHook())
  {
    result.stop = Stop::Cancelled;
    result.criterion = Criterion::None;
  }

  const Eigen::Matrix4f transform = orthonormalised(icp.getFinalTransformation());
  result.transform = toRows(transform);
  const pcl::Correspondences& kept = icp.keptPairs();
  result.correspondences = kept.size();
  result.overlapUsed = static_cast<double>(kept.size()) / static_cast<double>(source->size());
  result.rms = pairRms(*source, *target, kept, transform);

  const double inlier = std::isfinite(options.maxCorrespondenceDistance)
                            ? options.maxCorrespondenceDistance
                            : 3 * result.rms;
  if (result.iterations > 0 && inlier >= 0)
  {
    typename Cloud::Ptr moved(new Cloud);
    pcl::transformPointCloud(*source, *moved, transform);
    estimation->setInputSource(moved);
    pcl::Correspondences within;
    estimation->determineCorrespondences(within, inlier);
    result.fitness = static_cast<double>(within.size()) / static_cast<double>(source->size());
  }
  return result;
}

Result failed(const Options& options, std::string message)
{
  Result result;
  result.stop = Stop::Error;
  result.error = std::move(message);
  if (checkOptions(options).empty())
  {
    result.transform = options.initialGuess;
  }
  return result;
}

/// The steps after the clouds are filled: the checks on the point counts, then the run.
Result alignClouds(const XyzCloud::Ptr& source, const XyzCloud::Ptr& target, const Options& options)
{
  Result early;
  early.stop = Stop::TooFewPoints;
  early.transform = options.initialGuess;
  early.sourcePoints = source->size();
  early.targetPoints = target->size();
  if (source->size() < minPoints || target->size() < minPoints)
  {
    return early;
  }
  checkStartPose(*source, options.initialGuess);
  if (!options.pointToPlane)
  {
    return registerClouds<pcl::PointXYZ>(source, target, options);
  }

  const NormalCloud::Ptr planes = withNormals(target, options.threads);
  early.targetPoints = planes->size();
  if (planes->size() < minPoints)
  {
    return early;
  }
  return registerClouds<pcl::PointNormal>(asNormalCloud(*source), planes, options);
}

/// Every public path ends here: nothing thrown inside gets past it.
template <typename Fill> Result guarded(const Options& options, Fill fill)
{
  try
  {
    const std::string problem = checkOptions(options);
    if (!problem.empty())
    {
      return failed(options, problem);
    }
    XyzCloud::Ptr source(new XyzCloud), target(new XyzCloud);
    fill(*source, *target);
    return alignClouds(source, target, options);
  }
  catch (const Failure& f)
  {
    return failed(options, f.message);
  }
  catch (const NonFiniteTransform&)
  {
    return failed(options, "the registration diverged: an iteration's estimate is not finite "
                           "(the pairs cannot fix the motion, or the coordinates are too large "
                           "for float)");
  }
  catch (const std::exception& e)
  {
    return failed(options, std::string("the registration failed: ") + e.what());
  }
  catch (...)
  {
    return failed(options, "the registration failed with an unknown exception");
  }
}

} // namespace

bool isValidPoint(float x, float y, float z)
{
  // Written so that NaN fails as well.
  constexpr float limit = 1e15f;
  return std::abs(x) <= limit && std::abs(y) <= limit && std::abs(z) <= limit;
}

Result align(const std::vector<std::vector<float>>& source,
             const std::vector<std::vector<float>>& target, const Options& options)
{
  return guarded(options,
                 [&](XyzCloud& s, XyzCloud& t)
                 {
                   appendList(source, "source", s);
                   appendList(target, "target", t);
                 });
}

Result align(const float* sourceXyz, std::size_t sourceCount, const float* targetXyz,
             std::size_t targetCount, const Options& options)
{
  return guarded(options,
                 [&](XyzCloud& s, XyzCloud& t)
                 {
                   appendPacked(sourceXyz, sourceCount, "source", s);
                   appendPacked(targetXyz, targetCount, "target", t);
                 });
}

const char* stopName(Stop stop)
{
  switch (stop)
  {
  case Stop::Converged:
    return "converged";
  case Stop::IterationLimit:
    return "iteration-limit";
  case Stop::Cancelled:
    return "cancelled";
  case Stop::TooFewPoints:
    return "too-few-points";
  case Stop::Error:
    return "error";
  }
  return "error";
}

} // namespace orvalign
