#include <Orvalign/Registration.h>

#include "FreeMotionNames.h"
#include "HomogeneousMatrix.h"
#include "IcpSetup.h"
#include "MotionSubspace.h"
#include "NonFiniteTransform.h"
#include "ObservedIcp.h"
#include "OptionChecks.h"
#include "ParallelCorrespondenceEstimation.h"
#include "PointToPlaneEstimation.h"
#include "PoseAnalysis.h"
#include "TargetNormals.h"
#include "Workers.h"

#include <pcl/common/transforms.h>

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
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
// The float quantisation of the coordinates, as a fraction of the inputs' size, beyond which
// a result is warned about.
constexpr double quantisationLimit = 1e-4;
// Fitness counts a point as an inlier within this many target point spacings.
constexpr double inlierSpacings = 3;
// The target points whose nearest distinct neighbour gives the spacing: a median is steady
// long before every point of a large target has been asked.
constexpr std::size_t spacingSamples = 20000;
// The neighbours among which a sampled point's nearest distinct one is sought: more copies of
// a point than this leave it out of the spacing.
constexpr int spacingNeighbours = 8;
static_assert(spacingNeighbours <= normalNeighbours, "the normals' pass finds the spacing");
// The neighbourhood that shows the target's local shape to the pose analysis: the points within
// this many spacings, at least as many as the normals take and at most a bounded number.
constexpr double shapeSpacings = 2.5;
constexpr int shapeNeighbours = 10;
constexpr int shapeMaxNeighbours = 60;

/// The valid source points' places in the caller's list, and the caller's points themselves,
/// for the per-point output of keepResiduals.
struct SourceInput
{
  std::size_t count = 0;
  std::function<Eigen::Vector3f(std::size_t)> point;
  std::vector<std::size_t> validIndex; // of each cloud point in the caller's list
};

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

/// Appends the valid points of a list; an inner vector of fewer than three floats is an error.
void appendList(const std::vector<std::vector<float>>& list, const char* side, XyzCloud& cloud,
                std::vector<std::size_t>* indices = nullptr)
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
      if (indices)
      {
        indices->push_back(i);
      }
    }
  }
}

void appendPacked(const float* xyz, std::size_t count, const char* side, XyzCloud& cloud,
                  std::vector<std::size_t>* indices = nullptr)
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
      if (indices)
      {
        indices->push_back(i);
      }
    }
  }
}

/// Target points with the normal of their local plane; points whose neighbourhood gives none
/// are left out, since a pair with them constrains nothing in point-to-plane. The normals'
/// neighbourhoods come from `search`, built over `target`.
NormalCloud::Ptr withNormals(const XyzCloud::Ptr& target, int threads,
                             const ExactNearestSearch& search, std::vector<float>& nearestDistinct)
{
  const pcl::PointCloud<pcl::Normal> normals =
      estimateNormals(target, normalNeighbours, searchWorkers(threads, target->size()), search,
                      &nearestDistinct, spacingNeighbours);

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

template <typename PointT> using Estimation = ParallelCorrespondenceEstimationFor<PointT>;

/// The target's neighbourhoods for the verdict, as PCL's tree over the run's target gives them:
/// from the run's exact search, which answers the same bit for bit without a tree of its own,
/// or from that tree where the run had no exact search.
template <typename PointT> class TargetNeighbourhoods
{
public:
  explicit TargetNeighbourhoods(const Estimation<PointT>& estimation)
      : exact(estimation.exactSearch()), tree(exact ? nullptr : estimation.getSearchMethodTarget())
  {
  }
  int nearestK(const PointT& q, int k, pcl::Indices& index, std::vector<float>& distance) const
  {
    return exact ? int(exact->nearestK(q.data, std::size_t(k), index, distance))
                 : tree->nearestKSearch(q, k, index, distance);
  }
  int within(const PointT& q, double radius, unsigned maxCount, pcl::Indices& index,
             std::vector<float>& distance) const
  {
    return exact ? int(exact->within(q.data, radius, maxCount, index, distance))
                 : tree->radiusSearch(q, radius, index, distance, maxCount);
  }

private:
  std::shared_ptr<const ExactNearestSearch> exact;
  typename pcl::search::KdTree<PointT>::Ptr tree;
};

/// What the steps before the run learnt of the target that the verdict reuses: the search
/// over it, and per point the squared distance to its nearest distinct neighbour among its
/// spacingNeighbours nearest (-1: none), when the normals' pass found them. Empty otherwise.
struct TargetKnowledge
{
  std::shared_ptr<ExactNearestSearch> search;
  std::vector<float> nearestDistinct;
};

/// The median distance from a target point to its nearest distinct neighbour, over an even
/// sample of the target; `known` holds those of every point, or is empty.
template <typename PointT>
double targetSpacing(const pcl::PointCloud<PointT>& target,
                     const TargetNeighbourhoods<PointT>& around, IcpWorkers& workers,
                     const std::vector<float>& known)
{
  const std::size_t stride = std::max<std::size_t>(1, target.size() / spacingSamples);
  const std::size_t samples = (target.size() + stride - 1) / stride;
  const double none = -1;
  std::vector<double> nearest(samples, none);
  if (known.size() == target.size())
  {
    for (std::size_t i = 0; i < samples; ++i)
    {
      const float d = known[i * stride];
      nearest[i] = d > 0 ? std::sqrt(double(d)) : none;
    }
  }
  else
  {
    workers.forEachBlock(samples,
                         [&](std::size_t begin, std::size_t end)
                         {
                           pcl::Indices index;
                           std::vector<float> distance;
                           for (std::size_t i = begin; i < end; ++i)
                           {
                             // Copies are one point: the spacing is to the next.
                             around.nearestK(target[i * stride], spacingNeighbours, index,
                                             distance);
                             for (float d : distance)
                             {
                               if (d > 0)
                               {
                                 nearest[i] = std::sqrt(double(d));
                                 break;
                               }
                             }
                           }
                         });
  }
  nearest.erase(std::remove(nearest.begin(), nearest.end(), none), nearest.end());
  if (nearest.empty())
  {
    return 0;
  }
  const auto middle = nearest.begin() + std::ptrdiff_t(nearest.size() / 2);
  std::nth_element(nearest.begin(), middle, nearest.end());
  return *middle;
}

/// The verdict, the free motions, the covariance and the per-point output, all from the
/// returned pose; the run is over and nothing here changes it.
template <typename PointT>
void assess(Result& result, const pcl::PointCloud<PointT>& source,
            const pcl::PointCloud<PointT>& target, const Eigen::Matrix4f& transform,
            Estimation<PointT>& estimation, const Options& options, const SourceInput& input,
            const std::vector<float>& nearestDistinct)
{
  using Cloud = pcl::PointCloud<PointT>;
  typename Cloud::Ptr moved(new Cloud);
  pcl::transformPointCloud(source, *moved, transform);
  estimation.setInputSource(moved);
  pcl::Correspondences nearest;
  estimation.determineCorrespondences(nearest);

  const TargetNeighbourhoods<PointT> around(estimation);
  result.targetSpacing = targetSpacing(target, around, estimation.workers(), nearestDistinct);
  result.inlierDistance = std::isfinite(options.maxCorrespondenceDistance)
                              ? options.maxCorrespondenceDistance
                              : inlierSpacings * result.targetSpacing;
  const double inlierSquared = result.inlierDistance * result.inlierDistance;
  pcl::Correspondences inliers;
  for (const pcl::Correspondence& pair : nearest)
  {
    if (!(double(pair.distance) > inlierSquared))
    {
      inliers.push_back(pair);
    }
  }
  result.fitness = static_cast<double>(inliers.size()) / static_cast<double>(source.size());

  const double shapeRadius = shapeSpacings * result.targetSpacing;
  std::vector<PosePair> pairs(inliers.size());
  estimation.workers().forEachBlock(
      inliers.size(),
      [&](std::size_t begin, std::size_t end)
      {
        pcl::Indices index;
        std::vector<float> distance;
        std::vector<Eigen::Vector3d> neighbours;
        for (std::size_t i = begin; i < end; ++i)
        {
          const PointT& s = (*moved)[inliers[i].index_query];
          const PointT& q = target[inliers[i].index_match];
          // A ball rather than k neighbours: on a regular sampling its points lie
          // symmetrically, and the normal is the surface's.
          if (around.within(q, shapeRadius, shapeMaxNeighbours, index, distance) < shapeNeighbours)
          {
            around.nearestK(q, shapeNeighbours, index, distance);
          }
          neighbours.clear();
          for (pcl::index_t k : index)
          {
            neighbours.emplace_back(target[k].x, target[k].y, target[k].z);
          }
          pairs[i] = {Eigen::Vector3d(s.x, s.y, s.z), Eigen::Vector3d(q.x, q.y, q.z),
                      localShape(Eigen::Vector3d(q.x, q.y, q.z), neighbours)};
        }
      });
  const PoseAnalysis analysis = analysePose(pairs, options.freedom, options.degeneracyThreshold);
  result.inlierStep = analysis.inlierStepSigmas;
  result.unconstrainedMotions = static_cast<int>(analysis.free.cols());
  result.freeMotions = describeFreeMotions(analysis.free, analysis.centre, analysis.scale);
  for (int r = 0; r < 6; ++r)
  {
    for (int c = 0; c < 6; ++c)
    {
      result.covariance[std::size_t(6 * r + c)] = analysis.covariance(r, c);
    }
  }
  constexpr double infinity = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i)
  {
    result.covarianceCentre[std::size_t(i)] = analysis.centre(i);
    result.sigmaDegrees[std::size_t(i)] =
        analysis.touchedByFree(i) ? infinity : std::sqrt(analysis.covariance(i, i)) * 180.0 / M_PI;
    result.sigmaTranslation[std::size_t(i)] =
        analysis.touchedByFree(i + 3) ? infinity : std::sqrt(analysis.covariance(i + 3, i + 3));
  }

  const bool stillMoving = !(result.inlierStep <= options.maxInlierStep);
  if ((result.stop != Stop::Converged && result.stop != Stop::IterationLimit) || stillMoving)
  {
    result.concerns.push_back(Concern::NotConverged);
  }
  if (result.fitness < options.minFitness)
  {
    result.concerns.push_back(Concern::LowFitness);
  }
  if (result.rms > options.maxRms)
  {
    result.concerns.push_back(Concern::HighRms);
  }
  if (result.unconstrainedMotions > 0)
  {
    result.concerns.push_back(Concern::Degenerate);
  }
  result.accepted = result.concerns.empty();

  if (options.keepResiduals)
  {
    result.residuals.assign(input.count, std::numeric_limits<float>::quiet_NaN());
    result.movedSource.resize(3 * input.count);
    for (std::size_t i = 0; i < input.count; ++i)
    {
      const Eigen::Vector3f p = input.point(i);
      std::copy(p.data(), p.data() + 3, result.movedSource.begin() + std::ptrdiff_t(3 * i));
    }
    for (const pcl::Correspondence& pair : nearest)
    {
      const std::size_t i = input.validIndex[std::size_t(pair.index_query)];
      const PointT& s = (*moved)[pair.index_query];
      const PointT& q = target[pair.index_match];
      float residual = std::sqrt(pair.distance);
      if constexpr (std::is_same_v<PointT, pcl::PointNormal>)
      {
        residual = std::abs(q.normal_x * (s.x - q.x) + q.normal_y * (s.y - q.y) +
                            q.normal_z * (s.z - q.z));
      }
      result.residuals[i] = residual;
    }
    for (std::size_t k = 0; k < moved->size(); ++k)
    {
      const PointT& s = (*moved)[k];
      float* out = result.movedSource.data() + 3 * input.validIndex[k];
      out[0] = s.x;
      out[1] = s.y;
      out[2] = s.z;
    }
  }
}

/// Runs the configured ICP on clouds of valid points and fills the report.
template <typename PointT>
Result registerClouds(const typename pcl::PointCloud<PointT>::Ptr& source,
                      const typename pcl::PointCloud<PointT>::Ptr& target, const Options& options,
                      const SourceInput& input, TargetKnowledge known = {})
{
  using Cloud = pcl::PointCloud<PointT>;

  // One worker runs every query on the calling thread, through the same exact search. The
  // search object serves the run and the fitness afterwards, which reuses its tree.
  ObservedIcp<PointT> icp(searchWorkers(options.threads, source->size()));
  const IcpSteps<PointT> steps = setUpIcp(icp, alignSettings(options));
  auto& estimation = steps.search;
  const std::shared_ptr<PointToPlaneEstimation>& pointToPlane = steps.pointToPlane;
  estimation->adoptExactSearch(std::move(known.search));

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
  result.threadsUsed = icp.workers()->threadsThatRan();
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

  // A locked rotation is the initial guess's exactly; polishing it would move it.
  const Eigen::Matrix4f transform = options.freedom.kind == Freedom::Kind::Translation
                                        ? icp.getFinalTransformation()
                                        : orthonormalised(icp.getFinalTransformation());
  result.transform = toRows(transform);
  const pcl::Correspondences& kept = icp.keptPairs();
  result.correspondences = kept.size();
  result.overlapUsed = static_cast<double>(kept.size()) / static_cast<double>(source->size());
  result.rms = pairRms(*source, *target, kept, transform);

  if (result.iterations > 0 && result.stop != Stop::Cancelled)
  {
    try
    {
      Result assessed = result;
      assess(assessed, *source, *target, transform, *estimation, options, input,
             known.nearestDistinct);
      result = std::move(assessed);
    }
    catch (const std::bad_alloc&)
    {
      // The pose stands; only what vouches for it is missing.
      result.concerns = {Concern::Unassessed};
      if (pointToPlane)
      {
        result.unconstrainedMotions = pointToPlane->unconstrainedMotions();
      }
    }
  }
  else
  {
    result.concerns = {Concern::NotConverged};
  }
  return result;
}

Result failed(const Options& options, std::string message)
{
  Result result;
  result.stop = Stop::Error;
  result.concerns = {Concern::NotConverged};
  result.error = std::move(message);
  if (checkAlignOptions(options).empty())
  {
    result.transform = options.initialGuess;
  }
  result.matrix = homogeneousMatrix(result.transform);
  return result;
}

/// A sentence when float coordinates this far from the origin are coarser than 1e-4 of the
/// inputs' own size (the spacing of floats at the largest coordinate against the diagonal of
/// the box around both clouds), or empty.
std::string precisionWarning(const XyzCloud& source, const XyzCloud& target)
{
  Eigen::Array3f low = Eigen::Array3f::Constant(std::numeric_limits<float>::max());
  Eigen::Array3f high = -low;
  for (const XyzCloud* cloud : {&source, &target})
  {
    for (const pcl::PointXYZ& p : *cloud)
    {
      low = low.min(p.getArray3fMap());
      high = high.max(p.getArray3fMap());
    }
  }
  const double size = (high - low).cast<double>().matrix().norm();
  const double far = std::max(low.abs().maxCoeff(), high.abs().maxCoeff());
  const double step = far * std::numeric_limits<float>::epsilon();
  if (!(step > quantisationLimit * size))
  {
    return {};
  }
  return "the coordinates reach " + std::to_string(far) + " from the origin, where float " +
         "coordinates step by " + std::to_string(step) + ", more than 1e-4 of the inputs' size (" +
         std::to_string(size) + "): move them near the origin first";
}

/// Whether the points lie on one line or at one place, where point-to-plane has no planes
/// (PCL's normals of a line point anywhere across it).
bool spansLessThanAPlane(const XyzCloud& cloud)
{
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (const pcl::PointXYZ& p : cloud)
  {
    mean += Eigen::Vector3d(p.x, p.y, p.z);
  }
  mean /= double(cloud.size());
  Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
  for (const pcl::PointXYZ& p : cloud)
  {
    const Eigen::Vector3d d = Eigen::Vector3d(p.x, p.y, p.z) - mean;
    scatter += d * d.transpose();
  }
  const Eigen::Vector3d values =
      Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(scatter).eigenvalues();
  return !(values(1) > 1e-10 * values(2));
}

/// The run in the metric the options and the target allow.
Result registerAligned(const XyzCloud::Ptr& source, const XyzCloud::Ptr& target,
                       const Options& options, const SourceInput& input)
{
  Result early;
  early.stop = Stop::TooFewPoints;
  early.concerns = {Concern::NotConverged};
  early.transform = options.initialGuess;
  early.sourcePoints = source->size();
  early.targetPoints = target->size();
  if (!options.pointToPlane || spansLessThanAPlane(*target))
  {
    if (options.pointToPlane)
    {
      Result result = registerClouds<pcl::PointXYZ>(source, target, options, input);
      result.warnings.push_back(
          std::string("the target's points lie on one line: they have no planes, so "
                      "point-to-point ran instead of point-to-plane") +
          (options.robustKernel != RobustKernel::None ? ", without the robust kernel" : ""));
      return result;
    }
    return registerClouds<pcl::PointXYZ>(source, target, options, input);
  }

  // One search over the target serves the normals' neighbourhoods, the run's pairs and the
  // verdict's neighbourhoods, as long as every target point keeps a normal.
  TargetKnowledge known;
  known.search = ExactNearestSearch::over(*target, nullptr);
  const NormalCloud::Ptr planes =
      withNormals(target, options.threads, *known.search, known.nearestDistinct);
  early.targetPoints = planes->size();
  if (planes->size() < minPoints)
  {
    return early;
  }
  if (planes->size() != target->size())
  {
    known = {}; // the run's target is another set of points
  }
  return registerClouds<pcl::PointNormal>(asNormalCloud(*source), planes, options, input,
                                          std::move(known));
}

/// The steps after the clouds are filled: the checks on the point counts, then the run.
Result alignClouds(const XyzCloud::Ptr& source, const XyzCloud::Ptr& target, const Options& options,
                   const SourceInput& input)
{
  Result early;
  early.stop = Stop::TooFewPoints;
  early.concerns = {Concern::NotConverged};
  early.transform = options.initialGuess;
  early.sourcePoints = source->size();
  early.targetPoints = target->size();
  if (source->size() < minPoints || target->size() < minPoints)
  {
    return early;
  }
  checkStartPose(*source, options.initialGuess);
  Result result = registerAligned(source, target, options, input);
  if (const std::string warning = precisionWarning(*source, *target); !warning.empty())
  {
    result.warnings.push_back(warning);
  }
  return result;
}

/// Every public path ends here: nothing thrown inside gets past it.
template <typename Fill> Result guarded(const Options& options, Fill fill)
{
  try
  {
    const std::string problem = checkAlignOptions(options);
    if (!problem.empty())
    {
      return failed(options, problem);
    }
    XyzCloud::Ptr source(new XyzCloud), target(new XyzCloud);
    SourceInput input;
    fill(*source, *target, input);
    Result result = alignClouds(source, target, options, input);
    result.matrix = homogeneousMatrix(result.transform);
    return result;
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
                 [&](XyzCloud& s, XyzCloud& t, SourceInput& input)
                 {
                   appendList(source, "source", s, &input.validIndex);
                   appendList(target, "target", t);
                   input.count = source.size();
                   input.point = [&source](std::size_t i)
                   { return Eigen::Vector3f(source[i][0], source[i][1], source[i][2]); };
                 });
}

Result align(const float* sourceXyz, std::size_t sourceCount, const float* targetXyz,
             std::size_t targetCount, const Options& options)
{
  return guarded(options,
                 [&](XyzCloud& s, XyzCloud& t, SourceInput& input)
                 {
                   appendPacked(sourceXyz, sourceCount, "source", s, &input.validIndex);
                   appendPacked(targetXyz, targetCount, "target", t);
                   input.count = sourceCount;
                   input.point = [sourceXyz](std::size_t i) {
                     return Eigen::Vector3f(Eigen::Map<const Eigen::Vector3f>(sourceXyz + 3 * i));
                   };
                 });
}

const char* concernName(Concern concern)
{
  switch (concern)
  {
  case Concern::NotConverged:
    return "not-converged";
  case Concern::LowFitness:
    return "low-fitness";
  case Concern::HighRms:
    return "high-rms";
  case Concern::Degenerate:
    return "degenerate";
  case Concern::Ambiguous:
    return "ambiguous";
  case Concern::Unassessed:
    return "unassessed";
  }
  return "not-converged";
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
