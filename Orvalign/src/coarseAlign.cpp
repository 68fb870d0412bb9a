/*
 * Finds the pose that brings a scan onto a model with no starting guess. Both clouds are thinned
 * on a grid and described by local shape, and paired descriptors feed a consensus that ranks
 * poses. The best poses are checked against the thinned model, merged into distinct modes, refined
 * on the thinned clouds and then on the full ones, and scored by the share of scan points near the
 * model. A wrapper owns the clock and the progress gate and turns exceptions into a result. The
 * gate is checked after the parallel steps, before their output is used, because a stop leaves
 * that output incomplete.
 */
#include <Orvalign/CoarseAlignment.h>

#include "CoarseProgressGate.h"
#include "FlannSearch.h"
#include "NearSurfaceGrid.h"
#include "PoseConsensus.h"
#include "ShapeDescriptors.h"
#include "WorkerPool.h"
#include "Workers.h"

#include <pcl/common/centroid.h>
#include <pcl/search/kdtree.h>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <numeric>
#include <optional>
#include <string>

namespace orvalign
{
namespace
{

using Clock = std::chrono::steady_clock;
using XyzCloud = pcl::PointCloud<pcl::PointXYZ>;
using Rows = std::array<float, 12>;

// Fewer samples than this, after thinning, describe no shape.
constexpr std::size_t minSamples = 10;
// Fewer mutual descriptor pairs than this: take the one-way pairs too.
constexpr std::size_t minMutualPairs = 30;
// The model's diagonal over the default voxel size.
constexpr double voxelsPerDiagonal = 40;
// A cloud thinner than this fraction of its extent in a direction is flat (or a line) for the
// descriptors: its normals all agree and its pose in that plane is not determined.
constexpr double flatness = 1e-3;
// The consensus's best draws checked against the thinned model, and the scan samples used.
constexpr std::size_t verifiedHypotheses = 2000;
// A target rather than a cap, because the stride through the thinned scan is a whole number: 2500
// samples give a stride of 2 and 1250 probes, while 1999 give a stride of 1 and all 1999.
constexpr std::size_t verifyProbes = 1000;
// Points sampled for the model's spacing.
constexpr std::size_t spacingSamples = 2000;

using Failure = CoarseFailure;

// The shares of a typical call's time the progress reports give each stage.
constexpr double describedAt = 0.35, pairedAt = 0.45, drawnAt = 0.65;

// Formats a value for the error messages. Six significant digits with sign and exponent, such as
// -1.23457e-308, fit well within the buffer.
std::string number(double v)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// Returns the first problem found, or an empty string when the options can be used. The
// floating-point tests are written as the negation of the accepted range, so NaN fails them too.
std::string checkOptions(const CoarseOptions& o)
{
  if (o.candidates < 1)
  {
    return "candidates must be 1 or more, got " + std::to_string(o.candidates);
  }
  if (!(o.voxelSize >= 0 && std::isfinite(o.voxelSize)))
  {
    return "voxelSize must be 0 (automatic) or a positive finite size, got " + number(o.voxelSize);
  }
  if (o.maxHypotheses < 1)
  {
    return "maxHypotheses must be 1 or more, got " + std::to_string(o.maxHypotheses);
  }
  if (!(o.confidence > 0 && o.confidence <= 1))
  {
    return "confidence must be in (0, 1], got " + number(o.confidence);
  }
  if (o.threads < 0)
  {
    return "threads must be 0 or more, got " + std::to_string(o.threads);
  }
  // Infinity passes here and means no limit; zero, negative values and NaN do not.
  if (!(o.timeLimit > 0))
  {
    return "timeLimit must be positive seconds (or infinity), got " + number(o.timeLimit);
  }
  if (!(o.alternativeRange >= 0 && o.alternativeRange <= 1))
  {
    return "alternativeRange must be in [0, 1], got " + number(o.alternativeRange);
  }
  // A score margin of 1 is excluded because it would make every pair of candidates ambiguous: the
  // gap between two non-negative scores never exceeds the better one.
  if (!(o.ambiguityScore >= 0 && o.ambiguityScore < 1 && o.ambiguityDegrees >= 0 &&
        std::isfinite(o.ambiguityDegrees) && o.ambiguityDistance >= 0 &&
        std::isfinite(o.ambiguityDistance)))
  {
    return "ambiguityScore must be in [0, 1), ambiguityDegrees and ambiguityDistance finite and "
           "0 or more";
  }
  return {};
}

// Copies the usable points of a packed x, y, z array. Invalid points are dropped, so an index into
// the cloud is not an index into the caller's array. A null pointer is accepted with a count of
// zero; the later shape check then reports too few points.
void appendPacked(const float* xyz, std::size_t count, const char* side, XyzCloud& cloud)
{
  if (count && !xyz)
  {
    throw Failure{CoarseStop::Error,
                  std::string(side) + " is null with " + std::to_string(count) + " points"};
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

// The same for a list of points, with one distinction: a point of fewer than three coordinates is
// an error for the whole call, while a point with unusable values is just dropped. Coordinates
// after the third are ignored.
void appendList(const std::vector<std::vector<float>>& list, const char* side, XyzCloud& cloud)
{
  cloud.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i)
  {
    const std::vector<float>& p = list[i];
    if (p.size() < 3)
    {
      throw Failure{CoarseStop::Error, std::string(side) + " point " + std::to_string(i) + " has " +
                                           std::to_string(p.size()) + " coordinate(s), needs 3"};
    }
    if (isValidPoint(p[0], p[1], p[2]))
    {
      cloud.push_back(pcl::PointXYZ(p[0], p[1], p[2]));
    }
  }
}

/// Refuses a side that has too few points, or one too flat or thin for its pose to be found.
void checkShape(const XyzCloud& cloud, const char* side)
{
  if (cloud.size() < minSamples)
  {
    throw Failure{CoarseStop::TooFewPoints,
                  std::string(side) + " has " + std::to_string(cloud.size()) +
                      " valid point(s); coarse alignment needs " + std::to_string(minSamples)};
  }
  // The square roots of the covariance's eigenvalues are the standard deviations along the
  // principal axes, in ascending order. Rounding can make the eigenvalue of a flat cloud slightly
  // negative, so it is raised to zero before the root, which would otherwise give NaN.
  Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
  Eigen::Vector4d centroid = Eigen::Vector4d::Zero();
  pcl::computeMeanAndCovarianceMatrix(cloud, covariance, centroid);
  const Eigen::Vector3d spread =
      Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(covariance, Eigen::EigenvaluesOnly)
          .eigenvalues()
          .cwiseMax(0)
          .cwiseSqrt();
  if (!(spread[2] > 0))
  {
    throw Failure{CoarseStop::TooFewPoints,
                  std::string(side) + "'s points all coincide: it has no shape to align"};
  }
  // The line test has to come before the flat test, since a line is thin in two directions and
  // would pass for flat. Spreads of 0.0002, 0.0005 and 1 are a line; 0.0002, 0.5 and 1 are flat.
  if (spread[1] < flatness * spread[2])
  {
    throw Failure{CoarseStop::NoFeatures,
                  std::string(side) + " lies on a line: its turn about the line cannot be found"};
  }
  if (spread[0] < flatness * spread[2])
  {
    throw Failure{CoarseStop::NoFeatures,
                  std::string(side) + " is flat (thinner than 0.1% of its extent): its slide and "
                                      "turn within the plane cannot be found"};
  }
}

// Diagonal of the axis-aligned box around the points. It reads the first point unconditionally, so
// the cloud must not be empty; run calls checkShape first, which guarantees that.
double modelDiagonal(const XyzCloud& cloud)
{
  Eigen::Vector3f lo = cloud[0].getVector3fMap(), hi = lo;
  for (const pcl::PointXYZ& p : cloud)
  {
    lo = lo.cwiseMin(p.getVector3fMap());
    hi = hi.cwiseMax(p.getVector3fMap());
  }
  return (hi - lo).cast<double>().norm();
}

/// Median distance of a spread subsample of the model's points to their nearest neighbour.
double medianSpacing(const pcl::search::KdTree<pcl::PointXYZ>& tree, const XyzCloud& cloud)
{
  // A whole-number stride spreads the samples over the cloud: 10000 points give a stride of 5 and
  // 2000 queries, 3999 points a stride of 1 and 3999 queries.
  const std::size_t step = std::max<std::size_t>(1, cloud.size() / spacingSamples);
  std::vector<double> spacing;
  pcl::Indices nearest(2);
  std::vector<float> distances(2);
  for (std::size_t i = 0; i < cloud.size(); i += step)
  {
    // Two neighbours are asked for because the query is itself a point of the cloud and is found
    // at distance zero. The second entry is the real neighbour, and its distance is squared. A
    // duplicated point therefore yields a spacing of zero.
    if (tree.nearestKSearch(cloud[i], 2, nearest, distances) == 2)
    {
      spacing.push_back(std::sqrt(static_cast<double>(distances[1])));
    }
  }
  if (spacing.empty())
  {
    return 0;
  }
  std::nth_element(spacing.begin(), spacing.begin() + spacing.size() / 2, spacing.end());
  return spacing[spacing.size() / 2];
}

/// For every descriptor of `from`, the index of the nearest descriptor of `to`.
std::vector<int> nearestDescriptors(const pcl::PointCloud<pcl::FPFHSignature33>::Ptr& from,
                                    const pcl::PointCloud<pcl::FPFHSignature33>::Ptr& to,
                                    WorkerPool* pool, CoarseProgressGate& gate)
{
  // KdTreeFLANN's answers, but a failed allocation on a worker is an exception (FlannSearch).
  FlannSearch<pcl::FPFHSignature33> tree(false);
  tree.setInputCloud(to);
  // -1 marks a descriptor without an answer, either because the search found none or because its
  // chunk was skipped. Chunks write separate ranges of this vector, so the workers need no lock.
  std::vector<int> nearest(from->size(), -1);
  constexpr std::size_t chunk = 128;
  // The chunk count is rounded up: 300 descriptors make 3 chunks, the last covering 256 to 299.
  runChunks(pool, (from->size() + chunk - 1) / chunk,
            [&](std::size_t c)
            {
              if (!gate.piece(c, (from->size() + chunk - 1) / chunk))
              {
                return;
              }
              pcl::Indices index(1);
              std::vector<float> distance(1);
              for (std::size_t i = c * chunk; i < std::min(from->size(), (c + 1) * chunk); ++i)
              {
                if (tree.nearestKSearch((*from)[i], 1, index, distance) == 1)
                {
                  nearest[i] = index[0];
                }
              }
            });
  return nearest;
}

// Writes the top three rows of the pose, row by row, in float. The translation lands at indices 3,
// 7 and 11; the bottom row is dropped, and toMatrix puts it back as 0 0 0 1.
Rows toRows(const Eigen::Matrix4d& m)
{
  Rows rows;
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      rows[4 * r + c] = static_cast<float>(m(r, c));
    }
  }
  return rows;
}

Eigen::Matrix4d toMatrix(const Rows& rows)
{
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      m(r, c) = rows[4 * r + c];
    }
  }
  return m;
}

// Angle of the rotation that leads from one pose's orientation to the other's, from trace = 1 + 2
// cos(angle): a trace of 1 gives 90 degrees. Rounding can push the cosine just past 1 for nearly
// equal poses, where acos would return NaN, hence the clamp.
double degreesBetween(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b)
{
  const Eigen::Matrix3d delta = a.topLeftCorner<3, 3>() * b.topLeftCorner<3, 3>().transpose();
  return std::acos(std::clamp((delta.trace() - 1) / 2, -1.0, 1.0)) * 180 / M_PI;
}

/// The largest distance between a point's two images, over the given points.
double largestDisplacement(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b,
                           const XyzCloud& points)
{
  // Both images are linear in the point, so their difference is the difference matrix applied to
  // it. This also catches poses with a small angle between them that still part widely far from
  // the origin.
  const Eigen::Matrix4d d = a - b;
  double largest = 0;
  for (const pcl::PointXYZ& p : points)
  {
    const Eigen::Vector3d q = p.getVector3fMap().cast<double>();
    largest = std::max(largest, (d.topLeftCorner<3, 3>() * q + d.topRightCorner<3, 1>()).norm());
  }
  return largest;
}

// Scores a pose by the share of a cloud's points that land near the model. It holds references, so
// the cloud, tree and gate must outlive it, and the cloud must not be empty because its size is
// the divisor. The run uses two: one over the thinned scan for the quick pass and one over the
// full scan for the final ranking, both against the full model.
struct Scorer
{
  const XyzCloud& scan;
  const pcl::search::KdTree<pcl::PointXYZ>& modelTree;
  double distance;
  WorkerPool* pool;
  CoarseProgressGate& gate;

  /// The fraction of scan points within `distance` of the model under `pose`.
  double operator()(const Rows& pose) const
  {
    const Eigen::Matrix4f m = toMatrix(pose).cast<float>();
    constexpr std::size_t chunk = 1024;
    const std::size_t chunks = (scan.size() + chunk - 1) / chunk;
    // One counter per chunk, so workers never add to the same element and the total does not
    // depend on which worker ran what.
    std::vector<std::size_t> within(chunks, 0);
    // The tree returns squared distances, so the limit is squared once instead of taking a root
    // for each point.
    const float limit = static_cast<float>(distance * distance);
    runChunks(pool, chunks,
              [&](std::size_t c)
              {
                if (gate.stopped())
                {
                  return;
                }
                pcl::Indices index(1);
                std::vector<float> squared(1);
                for (std::size_t i = c * chunk; i < std::min(scan.size(), (c + 1) * chunk); ++i)
                {
                  pcl::PointXYZ q;
                  q.getVector3fMap() =
                      m.topLeftCorner<3, 3>() * scan[i].getVector3fMap() + m.topRightCorner<3, 1>();
                  within[c] +=
                      modelTree.nearestKSearch(q, 1, index, squared) == 1 && squared[0] <= limit;
                }
              });
    // After a stop some chunks have counted nothing, so the gate is checked before the counts
    // become a score.
    gate.check();
    std::size_t total = 0;
    for (std::size_t w : within)
    {
      total += w;
    }
    return static_cast<double>(total) / static_cast<double>(scan.size());
  }
};

// PCL pads its points to four floats, while align expects bare triples, so the coordinates are
// copied out.
std::vector<float> packed(const XyzCloud& cloud)
{
  std::vector<float> out;
  out.reserve(3 * cloud.size());
  for (const pcl::PointXYZ& p : cloud)
  {
    out.insert(out.end(), {p.x, p.y, p.z});
  }
  return out;
}

// Runs the stages in order. Input that cannot be aligned leaves by throwing Failure; a passed
// deadline returns the result filled so far, marked as timed out. Nothing here catches, so it must
// be called through guarded.
CoarseResult run(const XyzCloud::Ptr& scan, const XyzCloud::Ptr& model, const CoarseOptions& o,
                 Clock::time_point start, CoarseProgressGate& gate)
{
  // A limit beyond a year is no limit (and would overflow the clock).
  const Clock::time_point deadline = o.timeLimit < 3e7
                                         ? start + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(o.timeLimit))
                                         : Clock::time_point::max();
  auto late = [&] { return Clock::now() >= deadline; };

  CoarseResult result;
  gate.begin(CoarseStage::Descriptors, 0, 0.01);
  gate.check();
  checkShape(*scan, "the scan");
  checkShape(*model, "the model");
  // Most lengths below scale with this one. A model diagonal of 200 gives a voxel of 5, descriptor
  // radii of 10 and 25, an inlier distance of 7.5 and a shortest edge of 10.
  const double voxel = o.voxelSize > 0 ? o.voxelSize : modelDiagonal(*model) / voxelsPerDiagonal;
  result.voxelSize = voxel;

  const unsigned threads = resolveThreads(o.threads);
  std::optional<WorkerPool> workers;
  if (threads > 1)
  {
    workers.emplace(threads - 1);
  }
  WorkerPool* pool = workers ? &*workers : nullptr;

  // Takes the result by value and changes just the stop fields, so whatever earlier stages
  // recorded is still reported.
  auto timedOut = [&](CoarseResult r)
  {
    r.stop = CoarseStop::TimeLimit;
    r.timedOut = true;
    return r;
  };

  const XyzCloud::Ptr scanThin = thinOnGrid(*scan, voxel);
  const XyzCloud::Ptr modelThin = thinOnGrid(*model, voxel);
  result.scanSamples = scanThin->size();
  result.modelSamples = modelThin->size();
  for (const auto& [side, thin] :
       {std::pair{"the scan", scanThin}, std::pair{"the model", modelThin}})
  {
    // A cloud that passed the shape check can still collapse to a handful of samples when the
    // voxel is large, so the count is tested again.
    if (thin->size() < minSamples)
    {
      throw Failure{CoarseStop::TooFewPoints,
                    std::string(side) + " thins to " + std::to_string(thin->size()) +
                        " sample(s) at a voxel size of " + number(voxel) + "; " +
                        std::to_string(minSamples) + " are needed: give a smaller voxelSize"};
    }
  }
  if (late())
  {
    return timedOut(result);
  }
  // The two sides' shares of the stage, by their samples.
  const double scanShare = static_cast<double>(scanThin->size()) /
                           static_cast<double>(scanThin->size() + modelThin->size());
  // With 3000 scan samples and 1000 model samples the scan's share is 0.75, so its part of the
  // stage ends at 0.01 + 0.34 * 0.75 = 0.265.
  const double scanDescribed = 0.01 + (describedAt - 0.01) * scanShare;
  gate.span(0.01, scanDescribed);
  const ShapeDescriptors scanShape = describeShape(scanThin, 2 * voxel, 5 * voxel, pool, &gate);
  gate.check();
  gate.span(scanDescribed, describedAt);
  const ShapeDescriptors modelShape = describeShape(modelThin, 2 * voxel, 5 * voxel, pool, &gate);
  gate.check();
  if (scanShape.points->size() < 3 || modelShape.points->size() < 3)
  {
    throw Failure{CoarseStop::NoFeatures,
                  "too few points with a surface around them at a voxel size of " + number(voxel) +
                      " (" + std::to_string(scanShape.points->size()) + " on the scan, " +
                      std::to_string(modelShape.points->size()) + " on the model)"};
  }
  if (late())
  {
    return timedOut(result);
  }

  gate.begin(CoarseStage::Pairing, describedAt, (describedAt + pairedAt) / 2);
  const std::vector<int> forward =
      nearestDescriptors(scanShape.features, modelShape.features, pool, gate);
  gate.check();
  gate.span((describedAt + pairedAt) / 2, pairedAt);
  const std::vector<int> backward =
      nearestDescriptors(modelShape.features, scanShape.features, pool, gate);
  gate.check();
  // Two sets are gathered in one pass: every scan point with its nearest model descriptor, and the
  // subset where the choice is mutual. Position i in a descriptor list belongs to position i in
  // that shape's points, which is what lets indices be turned into coordinates.
  std::vector<Eigen::Vector3f> fromScan, toModel, fromAll, toAll;
  for (std::size_t i = 0; i < forward.size(); ++i)
  {
    if (forward[i] < 0)
    {
      continue;
    }
    const Eigen::Vector3f p = (*scanShape.points)[i].getVector3fMap();
    const Eigen::Vector3f q =
        (*modelShape.points)[static_cast<std::size_t>(forward[i])].getVector3fMap();
    fromAll.push_back(p);
    toAll.push_back(q);
    if (backward[static_cast<std::size_t>(forward[i])] == static_cast<int>(i))
    {
      fromScan.push_back(p);
      toModel.push_back(q);
    }
  }
  // Mutual pairs are fewer but more reliable. With 25 mutual pairs out of 400 the consensus gets
  // all 400, which include the mutual ones; with 30 or more it gets the mutual ones alone.
  if (fromScan.size() < minMutualPairs)
  {
    fromScan.swap(fromAll);
    toModel.swap(toAll);
  }
  result.pairs = fromScan.size();
  if (fromScan.size() < 3)
  {
    throw Failure{CoarseStop::NoFeatures, "fewer than three descriptor pairs"};
  }

  ConsensusSettings settings;
  settings.inlierDistance = 1.5 * voxel;
  settings.minEdge = 2 * voxel;
  settings.seed = o.seed;
  settings.maxDraws = static_cast<std::size_t>(o.maxHypotheses);
  settings.confidence = o.confidence;
  settings.deadline = deadline;
  gate.begin(CoarseStage::Consensus, pairedAt, drawnAt);
  const ConsensusOutcome consensus = findPoses(fromScan, toModel, settings, pool, &gate);
  // Handed to the gate before the check, because a cancelled run loses its result and guarded then
  // reads this count from the gate.
  gate.setThreadsUsed(consensus.threadsUsed);
  gate.check();
  result.hypotheses = consensus.draws;
  result.threadsUsed = consensus.threadsUsed;
  // An empty ranking has two causes that are told apart: the time ran out before a pose was found,
  // or the draws found none. A consensus that timed out with some poses ranked carries on, and the
  // time limit is recorded at the end.
  if (consensus.ranked.empty())
  {
    if (consensus.timedOut)
    {
      return timedOut(result);
    }
    throw Failure{CoarseStop::NoFeatures, "no pose brings three or more descriptor pairs together "
                                          "(" +
                                              std::to_string(fromScan.size()) + " pairs, " +
                                              std::to_string(consensus.draws) + " draws)"};
  }

  // Pair inliers rank the draws cheaply but weakly (a few dozen of hundreds of pairs): the best
  // few hundred are ranked again by how many scan samples they bring onto the model's.
  const NearSurfaceGrid nearModel(*modelThin, 0.5 * voxel, settings.inlierDistance);
  XyzCloud probes;
  const std::size_t probeStep = std::max<std::size_t>(1, scanThin->size() / verifyProbes);
  for (std::size_t i = 0; i < scanThin->size(); i += probeStep)
  {
    probes.push_back((*scanThin)[i]);
  }
  const std::size_t verified = std::min(consensus.ranked.size(), verifiedHypotheses);
  // One count per hypothesis, and each hypothesis belongs to one chunk, so the workers write
  // without sharing an element.
  std::vector<std::size_t> onModel(verified, 0);
  constexpr std::size_t perChunk = 64;
  // The refinement's span: the check of the best draws, the quick refinements, the full ones.
  constexpr double checkedAt = drawnAt + 0.05, settledAt = drawnAt + 0.15;
  gate.begin(CoarseStage::Refinement, drawnAt, checkedAt);
  runChunks(pool, (verified + perChunk - 1) / perChunk,
            [&](std::size_t c)
            {
              if (!gate.piece(c, (verified + perChunk - 1) / perChunk))
              {
                return;
              }
              for (std::size_t h = c * perChunk; h < std::min(verified, (c + 1) * perChunk); ++h)
              {
                const Eigen::Matrix4f m = consensus.ranked[h].pose.cast<float>();
                for (const pcl::PointXYZ& p : probes)
                {
                  onModel[h] += nearModel.near(m.topLeftCorner<3, 3>() * p.getVector3fMap() +
                                               m.topRightCorner<3, 1>());
                }
              }
            });
  gate.check();
  std::vector<std::size_t> order(verified);
  std::iota(order.begin(), order.end(), std::size_t(0));
  // Orders indices, not poses, by probes on the model. Being stable, it leaves hypotheses with
  // equal counts in the consensus's order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return onModel[a] > onModel[b]; });

  // The distinct modes, best first, before refinement: hypotheses of one mode scatter by a few
  // degrees and voxels.
  const double modeDegrees = std::max(o.ambiguityDegrees, 10.0);
  const double modeDistance = std::max(o.ambiguityDistance, 4 * voxel);
  // More modes than requested are tried, since some merge or fall behind in the quick pass: 1
  // candidate tries up to 6 modes, 5 candidates up to 8.
  const std::size_t refineCount =
      std::max<std::size_t>(static_cast<std::size_t>(o.candidates) + 3, 6);
  std::vector<const PoseHypothesis*> modes;
  for (std::size_t j : order)
  {
    const PoseHypothesis& h = consensus.ranked[j];
    bool distinct = true;
    for (const PoseHypothesis* m : modes)
    {
      // Both angle and displacement must be small for two poses to count as one mode. Because the
      // walk goes best first, the pose kept for a mode is its best-ranked one. The stored pointers
      // refer into consensus.ranked, which must stay unchanged while they are in use.
      if (degreesBetween(h.pose, m->pose) <= modeDegrees &&
          largestDisplacement(h.pose, m->pose, *scanThin) <= modeDistance)
      {
        distinct = false;
        break;
      }
    }
    if (distinct)
    {
      modes.push_back(&h);
      if (modes.size() == refineCount)
      {
        break;
      }
    }
  }

  pcl::search::KdTree<pcl::PointXYZ>::Ptr modelTree(new FlannSearch<pcl::PointXYZ>(false));
  modelTree->setInputCloud(model);
  const double spacing = medianSpacing(*modelTree, *model);
  // The tolerance follows the model's own density: a spacing of 0.2 gives 0.6. The spacing is zero
  // when more than half of the sampled points have a duplicate, and half a voxel is used instead.
  result.scoreDistance = spacing > 0 ? 3 * spacing : 0.5 * voxel;
  const Scorer score{*scan, *modelTree, result.scoreDistance, pool, gate};
  const Scorer quickScore{*scanThin, *modelTree, result.scoreDistance, pool, gate};

  // Refinement `k` of `count` reports its iterations within the current span.
  auto refineFrom = [&](const Rows& guess, const XyzCloud& from, const XyzCloud& onto,
                        Options refine, std::size_t k, std::size_t count)
  {
    refine.threads = o.threads;
    refine.initialGuess = guess;
    // An unlimited pair distance would let scan parts that have no counterpart pull on the pose.
    // The guess is already near, so two voxels replace it; a finite limit from the caller is kept.
    if (!std::isfinite(refine.maxCorrespondenceDistance))
    {
      refine.maxCorrespondenceDistance = 2 * voxel;
    }
    // Taken from the caller's options rather than from the ones being run, so the caller's hook
    // also sees the quick pass, whose own hook is cleared.
    const std::function<bool(const Iteration&)> hostHook = o.refine.onIteration;
    const double iterations = std::max(1, refine.maxIterations);
    refine.onIteration = [&](const Iteration& step)
    {
      // Maps this refinement's progress into its slot: refinement 1 of 4 (counted from 0) at
      // iteration 5 of 20 reports (1 + 0.25) / 4 = 0.3125.
      gate.report((static_cast<double>(k) + std::min(1.0, step.index / iterations)) /
                  static_cast<double>(count));
      // The caller's hook is called first, so it sees the iteration even when the deadline has
      // passed. Just Stop::Error is treated as failure below, so a refinement halted by the
      // deadline still contributes the pose it returned.
      return (!hostHook || hostHook(step)) && !late() && !gate.stopped();
    };
    gate.report(static_cast<double>(k) / static_cast<double>(count));
    const std::vector<float> fromXyz = packed(from), ontoXyz = packed(onto);
    gate.check();
    Result r = align(fromXyz.data(), from.size(), ontoXyz.data(), onto.size(), refine);
    gate.check();
    if (r.stop == Stop::Error)
    {
      throw Failure{CoarseStop::Error, "the refinement failed: " + r.error};
    }
    return r;
  };

  // First every mode on the thinned clouds, point to point: hypotheses of one mode meet there
  // and are merged, so that the full refinement runs once per distinct pose.
  Options quick = CoarseOptions::defaultRefinement();
  quick.pointToPlane = false;
  quick.maxIterations = 20;
  quick.onIteration = nullptr;
  // Keeps the settled pose together with the draw it came from, because a candidate reports that
  // draw's pose and inlier count as its coarse origin.
  struct Quick
  {
    Rows pose;
    double score;
    const PoseHypothesis* mode;
  };
  std::vector<Quick> settled;
  gate.span(checkedAt, settledAt);
  for (const PoseHypothesis* mode : modes)
  {
    const Result r =
        refineFrom(toRows(mode->pose), *scanThin, *modelThin, quick, settled.size(), modes.size());
    settled.push_back({r.transform, quickScore(r.transform), mode});
  }
  std::stable_sort(settled.begin(), settled.end(),
                   [](const Quick& a, const Quick& b) { return a.score > b.score; });
  // Holds pointers into settled, so settled must not be sorted or grown from here on.
  std::vector<const Quick*> distinctSettled;
  for (const Quick& q : settled)
  {
    bool distinct = true;
    for (const Quick* kept : distinctSettled)
    {
      // The distance tolerance is at least one voxel here, wider than in the final comparison,
      // because poses settled on thinned clouds are no more exact than that.
      if (degreesBetween(toMatrix(q.pose), toMatrix(kept->pose)) <= o.ambiguityDegrees &&
          largestDisplacement(toMatrix(q.pose), toMatrix(kept->pose), *scanThin) <=
              std::max(o.ambiguityDistance, voxel))
      {
        distinct = false;
        break;
      }
    }
    // An alternative that fits far worse than the best is no candidate: it costs a full
    // refinement and could never be ambiguous with it.
    if (distinct && distinctSettled.size() < static_cast<std::size_t>(o.candidates) &&
        (distinctSettled.empty() ||
         q.score >= (1 - o.alternativeRange) * distinctSettled.front()->score))
    {
      // The first pose enters unconditionally, and it has the best score. With that score at 0.9
      // and an alternativeRange of 0.3, later poses need at least 0.63.
      distinctSettled.push_back(&q);
    }
  }

  std::vector<CoarseCandidate> refined;
  gate.span(settledAt, 1);
  for (const Quick* q : distinctSettled)
  {
    CoarseCandidate candidate;
    // The coarse pose is the consensus's original draw, while the full refinement starts from the
    // pose the quick pass reached, so the two differ in general.
    candidate.coarse = toRows(q->mode->pose);
    candidate.consensusInliers = q->mode->inliers;
    candidate.refinement =
        refineFrom(q->pose, *scan, *model, o.refine, refined.size(), distinctSettled.size());
    candidate.transform = candidate.refinement.transform;
    candidate.score = score(candidate.transform);
    refined.push_back(std::move(candidate));
  }
  // Stable: equal scores keep the consensus's order.
  std::stable_sort(refined.begin(), refined.end(),
                   [](const CoarseCandidate& a, const CoarseCandidate& b)
                   { return a.score > b.score; });
  for (CoarseCandidate& c : refined)
  {
    const Eigen::Matrix4d pose = toMatrix(c.transform);
    bool distinct = true;
    for (const CoarseCandidate& kept : result.candidates)
    {
      const Eigen::Matrix4d other = toMatrix(kept.transform);
      // Compared again because different starting poses can converge to one during the full
      // refinement. Candidates come best first, so the better-scoring of two equal poses is the
      // one kept. Moving it out of refined is harmless, since later passes compare against
      // result.candidates alone.
      if (degreesBetween(pose, other) <= o.ambiguityDegrees &&
          largestDisplacement(pose, other, *scanThin) <= o.ambiguityDistance)
      {
        distinct = false;
        break;
      }
    }
    if (distinct && result.candidates.size() < static_cast<std::size_t>(o.candidates))
    {
      result.candidates.push_back(std::move(c));
    }
  }
  if (result.candidates.size() >= 2)
  {
    const double best = result.candidates[0].score, second = result.candidates[1].score;
    // The margin is relative to the best score: with a best of 0.8 and an ambiguityScore of 0.05,
    // a second score of 0.76 or more is ambiguous. The two are known to be different poses, as
    // near-equal ones were merged above.
    result.ambiguous = best - second <= o.ambiguityScore * best;
  }
  // The verdict of each candidate's refinement carries it too: no candidate is to be used
  // without a person's choice.
  if (result.ambiguous)
  {
    for (CoarseCandidate& c : result.candidates)
    {
      c.refinement.accepted = false;
      c.refinement.concerns.push_back(Concern::Ambiguous);
    }
  }
  gate.report(1);
  gate.check();
  result.stop = CoarseStop::Completed;
  // The candidates are kept when the limit has passed; the caller learns from the stop reason that
  // the search or a refinement may have been cut short.
  if (consensus.timedOut || late())
  {
    return timedOut(std::move(result));
  }
  return result;
}

// Common frame of both overloads: checks the options, lets fill load the clouds, runs the
// alignment and turns whatever is thrown into a result. Filling happens inside the try so that a
// null array or a short point is reported the same way.
template <typename Fill> CoarseResult guarded(const CoarseOptions& options, Fill fill)
{
  // Taken before the clouds are copied, so that copying counts towards the time limit and the
  // reported seconds.
  const Clock::time_point start = Clock::now();
  CoarseResult result;
  // Declared outside the try because the handler for a cancelled run still reads its counts.
  CoarseProgressGate gate(options.onProgress);
  try
  {
    const std::string problem = checkOptions(options);
    if (!problem.empty())
    {
      throw Failure{CoarseStop::Error, problem};
    }
    XyzCloud::Ptr scan(new XyzCloud), model(new XyzCloud);
    fill(*scan, *model);
    result = run(scan, model, options, start, gate);
  }
  catch (const Failure& f)
  {
    // Starts from an empty result, so a failure never carries candidates. After a cancellation the
    // draw and thread counts are restored from the gate.
    result = CoarseResult{};
    result.stop = f.stop;
    result.error = f.message;
    if (f.stop == CoarseStop::Cancelled)
    {
      result.hypotheses = gate.hypotheses();
      result.threadsUsed = gate.threadsUsed();
    }
  }
  catch (const std::bad_alloc&)
  {
    result = CoarseResult{};
    result.error = "out of memory";
  }
  catch (const std::exception& e)
  {
    result = CoarseResult{};
    result.error = std::string("coarse alignment failed: ") + e.what();
  }
  catch (...)
  {
    result = CoarseResult{};
    result.error = "coarse alignment failed with an unknown exception";
  }
  // Set after the handlers, which replace the whole result, so failures report their duration too.
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

} // namespace

CoarseResult coarseAlign(const float* scanXyz, std::size_t scanCount, const float* modelXyz,
                         std::size_t modelCount, const CoarseOptions& options)
{
  return guarded(options,
                 [&](XyzCloud& s, XyzCloud& m)
                 {
                   appendPacked(scanXyz, scanCount, "scan", s);
                   appendPacked(modelXyz, modelCount, "model", m);
                 });
}

CoarseResult coarseAlign(const std::vector<std::vector<float>>& scan,
                         const std::vector<std::vector<float>>& model, const CoarseOptions& options)
{
  return guarded(options,
                 [&](XyzCloud& s, XyzCloud& m)
                 {
                   appendList(scan, "scan", s);
                   appendList(model, "model", m);
                 });
}

const char* coarseStopName(CoarseStop stop)
{
  // There is no default label, which lets compilers warn when an enumerator is added without a
  // name. Error leaves the switch and shares the final return with values outside the enumeration.
  switch (stop)
  {
  case CoarseStop::Completed:
    return "completed";
  case CoarseStop::TimeLimit:
    return "time-limit";
  case CoarseStop::TooFewPoints:
    return "too-few-points";
  case CoarseStop::NoFeatures:
    return "no-features";
  case CoarseStop::Cancelled:
    return "cancelled";
  case CoarseStop::Error:
    break;
  }
  return "error";
}

} // namespace orvalign
