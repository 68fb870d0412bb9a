/*
 * Finds rigid poses that carry one point set onto another when many of the given pairs may be
 * wrong. findPoses works in batches: chunks of draws fill a shared array of hypotheses, then the
 * calling thread alone gathers the finished chunks, trims the ranking and decides whether to go
 * on. A draw samples three pairs, rejects implausible triangles cheaply, fits a pose through
 * rigidFromThree and counts the pairs it brings together. Its random stream comes from its index
 * rather than from a shared generator, so scheduling cannot alter its result.
 */
#include "PoseConsensus.h"

#include "CoarseProgressGate.h"
#include "ShapeDescriptors.h"

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

namespace orvalign
{
namespace
{

constexpr std::size_t drawsPerChunk = 256;
constexpr std::size_t chunksPerBatch = 16;
// Four full batches, 16384 draws, must pass before the confidence test may end the search.
constexpr std::size_t minDraws = 4 * drawsPerChunk * chunksPerBatch;
constexpr std::size_t keptHypotheses = 2000;
// Edges of the sampled triangles must agree in length within this ratio (as the prerejective
// consensus of PCL and Open3D's edge-length check do).
constexpr double edgeSimilarity = 0.9;

std::uint64_t splitmix(std::uint64_t& state)
{
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

/// A uniform index below `n` (n < 2^32) from 64 random bits.
std::size_t below(std::uint64_t bits, std::size_t n)
{
  // Scales the top 32 bits by n and keeps the integer part, which stays below n without a modulo:
  // a top half of 0x80000000 with n = 10 gives 5.
  return static_cast<std::size_t>(((bits >> 32) * static_cast<std::uint64_t>(n)) >> 32);
}

// Draw indices are distinct, so this is a total order and the unstable std::sort still yields a
// single ranking.
bool ranksBefore(const PoseHypothesis& a, const PoseHypothesis& b)
{
  return a.inliers != b.inliers ? a.inliers > b.inliers : a.index < b.index;
}

/// Draw `index`: three distinct pairs, the prerejection, the pose and its inliers (0 when
/// rejected).
PoseHypothesis draw(const std::vector<Eigen::Vector3f>& scan,
                    const std::vector<Eigen::Vector3f>& model, const ConsensusSettings& settings,
                    std::uint64_t index)
{
  PoseHypothesis h;
  h.index = index;
  std::uint64_t state = settings.seed ^ (index * 0xD1B54A32D192ED03ull);
  splitmix(state);
  const std::size_t n = scan.size();
  std::size_t pick[3];
  pick[0] = below(splitmix(state), n);
  // Redraws until the index is new; this can end because findPoses admits no fewer than three
  // pairs.
  do
  {
    pick[1] = below(splitmix(state), n);
  } while (pick[1] == pick[0]);
  do
  {
    pick[2] = below(splitmix(state), n);
  } while (pick[2] == pick[0] || pick[2] == pick[1]);

  const Eigen::Vector3f from[3] = {scan[pick[0]], scan[pick[1]], scan[pick[2]]};
  const Eigen::Vector3f to[3] = {model[pick[0]], model[pick[1]], model[pick[2]]};
  for (int e = 0; e < 3; ++e)
  {
    const double a = (from[e] - from[(e + 1) % 3]).norm();
    const double b = (to[e] - to[(e + 1) % 3]).norm();
    // A rigid motion keeps lengths, so edges of 10 and 8.5 are refused (8.5 < 9) while 10 and 9.5
    // pass. A rejected draw returns with zero inliers, which findPoses drops.
    if (a < settings.minEdge || std::min(a, b) < edgeSimilarity * std::max(a, b))
    {
      return h;
    }
  }
  // A near-collinear triple fixes no rotation about its line.
  const double area = (from[1] - from[0]).cross(from[2] - from[0]).norm();
  if (area < settings.minEdge * settings.minEdge)
  {
    return h;
  }
  h.pose = rigidFromThree(from, to);
  const Eigen::Matrix3f r = h.pose.topLeftCorner<3, 3>().cast<float>();
  const Eigen::Vector3f t = h.pose.topRightCorner<3, 1>().cast<float>();
  const float limit = static_cast<float>(settings.inlierDistance * settings.inlierDistance);
  std::size_t inliers = 0;
  for (std::size_t i = 0; i < n; ++i)
  {
    inliers += (r * scan[i] + t - model[i]).squaredNorm() < limit;
  }
  h.inliers = inliers;
  return h;
}

} // namespace

Eigen::Matrix4d rigidFromThree(const Eigen::Vector3f from[3], const Eigen::Vector3f to[3])
{
  Eigen::Vector3d cf = Eigen::Vector3d::Zero(), ct = Eigen::Vector3d::Zero();
  for (int i = 0; i < 3; ++i)
  {
    cf += from[i].cast<double>();
    ct += to[i].cast<double>();
  }
  cf /= 3;
  ct /= 3;
  Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
  for (int i = 0; i < 3; ++i)
  {
    h += (from[i].cast<double>() - cf) * (to[i].cast<double>() - ct).transpose();
  }
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
  // A negative determinant means a reflection. Singular values come in decreasing order and three
  // centred points span at most a plane, so flipping the last axis gives a proper rotation at no
  // cost to the fit.
  if ((svd.matrixV() * svd.matrixU().transpose()).determinant() < 0)
  {
    d(2, 2) = -1;
  }
  const Eigen::Matrix3d r = svd.matrixV() * d * svd.matrixU().transpose();
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.topLeftCorner<3, 3>() = r;
  pose.topRightCorner<3, 1>() = ct - r * cf;
  return pose;
}

ConsensusOutcome findPoses(const std::vector<Eigen::Vector3f>& scan,
                           const std::vector<Eigen::Vector3f>& model,
                           const ConsensusSettings& settings, WorkerPool* pool,
                           CoarseProgressGate* gate)
{
  ConsensusOutcome out;
  if (scan.size() < 3)
  {
    return out;
  }
  constexpr std::size_t batch = drawsPerChunk * chunksPerBatch;
  std::vector<PoseHypothesis> drawn(batch);
  // One byte per chunk, so workers write separate objects. It also guards against stale entries,
  // since drawn is reused from batch to batch.
  std::vector<char> done(chunksPerBatch);
  std::size_t best = 0;
  std::mutex seenMutex;
  std::set<std::thread::id> seen;
  while (out.draws < settings.maxDraws)
  {
    const std::size_t first = out.draws;
    // The last batch may be short: with maxDraws = 5000 the second has 904 draws in four chunks,
    // the last holding 136.
    const std::size_t count = std::min(batch, settings.maxDraws - first);
    std::fill(done.begin(), done.end(), 0);
    if (gate)
    {
      gate->setHypotheses(first);
    }
    runChunks(pool, (count + drawsPerChunk - 1) / drawsPerChunk,
              [&](std::size_t c)
              {
                // A chunk is skipped whole or run whole; a skipped one leaves its done flag at 0.
                if (std::chrono::steady_clock::now() >= settings.deadline ||
                    (gate && !gate->piece(first + c * drawsPerChunk,
                                          std::max<std::size_t>(settings.maxDraws, 1))))
                {
                  return;
                }
                {
                  std::lock_guard<std::mutex> lock(seenMutex);
                  seen.insert(std::this_thread::get_id());
                }
                for (std::size_t i = c * drawsPerChunk;
                     i < std::min(count, (c + 1) * drawsPerChunk); ++i)
                {
                  drawn[i] = draw(scan, model, settings, first + i);
                }
                done[c] = 1;
              });
    // Tested before gathering, so the interrupted batch adds neither hypotheses nor draws.
    if (gate && gate->stopped())
    {
      out.cancelled = true;
      break;
    }
    for (std::size_t c = 0; c * drawsPerChunk < count; ++c)
    {
      if (!done[c])
      {
        out.timedOut = true;
        continue;
      }
      for (std::size_t i = c * drawsPerChunk; i < std::min(count, (c + 1) * drawsPerChunk); ++i)
      {
        if (drawn[i].inliers >= 3)
        {
          out.ranked.push_back(drawn[i]);
          best = std::max(best, drawn[i].inliers);
        }
      }
      out.draws += std::min(count, (c + 1) * drawsPerChunk) - c * drawsPerChunk;
    }
    // Trimming between batches bounds the memory and loses nothing from the final ranking:
    // whatever is cut already has 2000 better hypotheses ahead of it.
    if (out.ranked.size() > 2 * keptHypotheses)
    {
      std::sort(out.ranked.begin(), out.ranked.end(), ranksBefore);
      out.ranked.resize(keptHypotheses);
    }
    if (out.timedOut)
    {
      break;
    }
    // The draws after which a pose with the best's inlier ratio would have been drawn cleanly
    // with the given confidence.
    const double w = static_cast<double>(best) / static_cast<double>(scan.size());
    const double clean = w * w * w;
    // With 5% inliers clean is 0.000125, and a confidence of 0.9999 asks for about 73,680 draws,
    // reached after 18 batches. A confidence of 1 is excluded first, as its logarithm would be
    // infinite.
    if (settings.confidence < 1 && out.draws >= minDraws && clean > 0 &&
        static_cast<double>(out.draws) >= std::log(1 - settings.confidence) / std::log1p(-clean))
    {
      break;
    }
  }
  if (gate)
  {
    gate->setHypotheses(out.draws);
  }
  out.threadsUsed = seen.size();
  std::sort(out.ranked.begin(), out.ranked.end(), ranksBefore);
  if (out.ranked.size() > keptHypotheses)
  {
    out.ranked.resize(keptHypotheses);
  }
  return out;
}

} // namespace orvalign
