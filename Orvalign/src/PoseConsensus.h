#pragma once

// The sample consensus of the coarse alignment: rigid poses proposed by three descriptor pairs
// at a time, prerejected on their edge lengths, and scored by the pairs they bring together.

#include <Eigen/Core>

#include <chrono>
#include <cstdint>
#include <vector>

namespace orvalign
{

class WorkerPool;
class CoarseProgressGate;

/// A proposed pose: model ~ pose * scan.
struct PoseHypothesis
{
  std::size_t inliers = 0;
  std::uint64_t index = 0; ///< Which draw proposed it; breaks ties in the ranking.
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
};

struct ConsensusSettings
{
  double inlierDistance = 1;   ///< A pair agrees with a pose when it brings them this close.
  double minEdge = 1;          ///< Sampled pairs closer than this make no triangle.
  std::uint64_t seed = 1;      ///< Draw i uses the random stream seeded by (seed, i).
  std::size_t maxDraws = 1000; ///< Upper limit on draws.
  double confidence = 0.9999;  ///< Of the early stop; 1: none.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

struct ConsensusOutcome
{
  /// The best hypotheses, most inliers first, then lowest index: at most a few thousand.
  std::vector<PoseHypothesis> ranked;
  std::size_t draws = 0;
  bool timedOut = false;
  bool cancelled = false;      ///< The gate stopped the draws; the outcome is incomplete.
  std::size_t threadsUsed = 0; ///< Distinct threads that ran draws, the caller's included.
};

/// Draws hypotheses from the pairs (scan[i], model[i]) in fixed batches spread over `pool`
/// (null: the calling thread). A draw's outcome depends only on the seed and its index, and the
/// batches end on the same counts, so the outcome is the same for any number of workers until
/// the deadline passes. Stops early once the best pose's inlier ratio makes a better one found
/// later unlikely (settings.confidence), after at least a few thousand draws. `gate` (may be
/// null) hears the share of settings.maxDraws drawn; once it stops, no further piece runs.
ConsensusOutcome findPoses(const std::vector<Eigen::Vector3f>& scan,
                           const std::vector<Eigen::Vector3f>& model,
                           const ConsensusSettings& settings, WorkerPool* pool,
                           CoarseProgressGate* gate = nullptr);

/// The rigid motion that best maps the three `from` points onto `to` (least squares), in double.
Eigen::Matrix4d rigidFromThree(const Eigen::Vector3f from[3], const Eigen::Vector3f to[3]);

} // namespace orvalign
