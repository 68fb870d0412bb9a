#pragma once

#include <Orvalign/OrvalignExport.h>
#include <Orvalign/Registration.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

/// Coarse alignment: the pose of a scan on a model when there is no initial guess at all (a part
/// laid on a table in any orientation). `coarseAlign` proposes poses from matched local shape
/// descriptors, refines the best few with `align` and ranks them; a host takes the first, or
/// asks the operator when the result says the part's symmetry leaves the choice open.
///
/// How: both clouds are thinned on a voxel grid (CoarseOptions::voxelSize); each kept point gets
/// the normal of its neighbourhood, oriented away from its cloud's centroid, and PCL's FPFH
/// descriptor (33 bins, computed with pcl::FPFHEstimation's own per-point routines on this
/// library's workers: PCL's OpenMP variant ends the process when a thread cannot start). Every
/// scan point is paired with the model point of the nearest descriptor, kept when the pairing is
/// mutual (or one-way when too few are). Then a sample consensus: each hypothesis draws three
/// pairs, is rejected early unless the pairs' edge lengths agree within 10% and span a
/// non-degenerate triangle, and is scored by the pairs it brings within the inlier distance. The
/// best distinct hypotheses are refined by `align`, first on the thinned clouds (where hypotheses
/// of one pose meet and merge), then on the full clouds, and ranked by how many scan points
/// then lie on the model. This is the prerejective consensus of pcl::SampleConsensusPrerejective
/// written so that hypothesis i draws from its own random stream, seeded by (seed, i): the outcome
/// does not depend on how the hypotheses are spread over threads, which PCL's (one global rand()
/// stream) cannot give. Measured on the same descriptors (bench/registration/coarse_bench.cpp,
/// 240 trials): PCL's found the pose about as often (98.8% against 99.6%) in 1.6 to 35 times the
/// time, as it scores every draw on every point.
///
/// Units are the caller's (millimetres by convention), as in Registration.h; a transform is the
/// twelve floats of Registration.h, target ~ R * source + t, here model ~ R * scan + t.
///
/// Threads: reentrant, like `align`; the workers of CoarseOptions::threads live within the call
/// and the result is bit-identical for every thread count as long as the time limit does not
/// end the search (CoarseResult::timedOut). The inputs are only read during the call.
/// CoarseOptions::onProgress, like Options::onIteration, always runs on the calling thread.
///
/// Errors: no exception leaves `coarseAlign`. Invalid options, too few usable points, a flat or
/// featureless input and exhausted memory come back as a CoarseStop other than Completed or
/// TimeLimit, with a sentence in CoarseResult::error and no candidates. Every number returned is
/// finite.
namespace orvalign
{

/// The steps of coarseAlign, in the order they run.
enum class CoarseStage
{
  Descriptors, ///< Thinning both clouds, their normals and shape descriptors.
  Pairing,     ///< Matching each scan descriptor with the model's nearest.
  Consensus,   ///< Drawing pose hypotheses from the pairs and ranking them.
  Refinement,  ///< Refining the distinct poses with align and scoring them on the full clouds.
};

/// What CoarseOptions::onProgress is told.
struct CoarseProgress
{
  CoarseStage stage = CoarseStage::Descriptors;
  /// The share of the call's work done, in [0, 1], from the stages' typical shares of the time
  /// (not a clock): it never decreases within a call, and it may jump when the consensus stops
  /// early. A progress bar may show it as it is.
  double fraction = 0;
  std::size_t hypotheses = 0; ///< Consensus hypotheses drawn so far.
};

struct CoarseOptions
{
  /// Up to this many distinct candidate poses come back, best first; each costs a refinement
  /// on the full clouds. Two are enough to tell an ambiguous fit. At least 1.
  int candidates = 2;
  /// A candidate after the first must score, on the thinned clouds, at least (1 - this) times
  /// the best: poses that fit far worse are dropped before their full refinement. In [0, 1]; 1
  /// keeps every distinct pose. Keep it above ambiguityScore, or ambiguity goes unseen.
  double alternativeRange = 0.1;
  /// Grid step (input units) at which both clouds are thinned for the descriptors and the
  /// consensus. 0: 1/40 of the model's bounding-box diagonal. Normals use 2x it as their
  /// neighbourhood radius, descriptors 5x; the consensus's inlier distance is 1.5x. Must be 0 or
  /// positive and finite.
  double voxelSize = 0;
  /// Upper limit on the consensus hypotheses drawn. At least 1.
  int maxHypotheses = 50000;
  /// The consensus stops early, after at least 16384 draws, once the best pose's share of
  /// agreeing pairs makes a better one unlikely to be drawn later with this probability; 1 never
  /// stops early. In (0, 1].
  double confidence = 0.9999;
  /// Seed of the hypotheses' random streams; the same seed gives the same candidates.
  std::uint64_t seed = 1;
  /// Workers for the descriptors, the pairing, the consensus and the refinements, as
  /// Options::threads: 0 every usable core, capped at those; negative is an error. The result is
  /// the same for every value.
  int threads = 1;
  /// Seconds the whole call may take, refinement included; infinity: no limit. When it runs
  /// out, the consensus stops and the best hypotheses found so far are refined (each refinement
  /// limited to what is left), and the result is marked CoarseStop::TimeLimit. Must be positive.
  double timeLimit = std::numeric_limits<double>::infinity();
  /// The refinement of each candidate; its initialGuess and threads are replaced by the coarse
  /// pose and CoarseOptions::threads, and an onIteration of its own still runs (on the calling
  /// thread). When its maxCorrespondenceDistance is infinite, 2x the voxel size is used. Its
  /// other checks are align's: an invalid one ends the call with CoarseStop::Error.
  Options refine = defaultRefinement();
  /// The two best candidates are ambiguous when their scores differ by less than this fraction
  /// of the best score while the poses differ by more than ambiguityDegrees or
  /// ambiguityDistance (input units; the largest displacement of a scan point between the two
  /// poses). The defaults flag a part whose symmetry the scan cannot resolve.
  double ambiguityScore = 0.05;
  double ambiguityDegrees = 5;
  double ambiguityDistance = 1;
  /// Called on the calling thread as the search goes on: at the start of every stage, between
  /// the pieces of work within a stage (a piece is a few milliseconds of one thread's work: a
  /// batch of points or of hypotheses, one iteration of a refinement), and never from a worker.
  /// Returning false cancels the call: the workers skip the pieces they have not begun, and
  /// coarseAlign returns within about one piece with CoarseStop::Cancelled and no candidates,
  /// so nothing half-searched can be taken for a pose. An exception it throws ends the call
  /// with CoarseStop::Error and its message. Empty: no reports, no way to cancel but the time
  /// limit. It replaces nothing: refine.onIteration still sees each refinement's iterations,
  /// and its false still ends only that refinement.
  std::function<bool(const CoarseProgress&)> onProgress;

  /// Trimmed point-to-plane ICP (overlap estimated), at most 50 iterations, converged at a
  /// relative change below 1e-6. Point to point was measured too: cheaper (no normals), but it
  /// slides on planes and ends a degree or more off within 50 iterations.
  static Options defaultRefinement()
  {
    Options o;
    o.overlap = 0;
    o.pointToPlane = true;
    o.convergenceTolerance = 1e-6;
    return o;
  }
};

/// Why coarseAlign ended.
enum class CoarseStop
{
  Completed,    ///< Every hypothesis ran (or the consensus was certain); candidates are ranked.
  TimeLimit,    ///< CoarseOptions::timeLimit ran out: the best found so far, possibly none.
  TooFewPoints, ///< Too few valid, distinct points on a side to describe its shape.
  NoFeatures,   ///< No usable pairs: the shape is flat or featureless at this voxel size.
  Error,        ///< Invalid options or inputs, or exhausted memory; see CoarseResult::error.
  Cancelled,    ///< CoarseOptions::onProgress returned false: no candidates.
};

/// One proposed pose.
struct CoarseCandidate
{
  /// The pose after refinement by align; model ~ R * scan + t.
  std::array<float, 12> transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  /// The consensus's pose before refinement.
  std::array<float, 12> coarse = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  /// The ranking score: the fraction of valid scan points within CoarseResult::scoreDistance of
  /// a model point under `transform`, in [0, 1].
  double score = 0;
  /// Descriptor pairs within the consensus's inlier distance under `coarse`.
  std::size_t consensusInliers = 0;
  /// The refinement's own report. When CoarseResult::ambiguous, its verdict is not accepted
  /// and Concern::Ambiguous ends its concerns.
  Result refinement;
};

struct CoarseResult
{
  CoarseStop stop = CoarseStop::Error;
  /// Distinct poses (more than ambiguityDegrees or ambiguityDistance apart), best score first;
  /// at most CoarseOptions::candidates. Empty unless stop is Completed or TimeLimit (empty in
  /// particular when the call was cancelled).
  std::vector<CoarseCandidate> candidates;
  /// The two best candidates score alike but lie apart (see CoarseOptions): the scan fits the
  /// model in more than one way, and a person must choose. False with fewer than two.
  bool ambiguous = false;
  /// stop == CoarseStop::TimeLimit: the candidates are the best found in the time given, and
  /// they may differ from run to run.
  bool timedOut = false;
  std::size_t hypotheses = 0; ///< Consensus hypotheses drawn (also when cancelled).
  /// Threads that drew hypotheses, the caller's included: at most CoarseOptions::threads
  /// (resolved), fewer when the system starts fewer workers or they wake too late for a batch.
  /// Also when cancelled during or after the consensus.
  std::size_t threadsUsed = 0;
  std::size_t pairs = 0;        ///< Descriptor pairs the consensus drew from.
  std::size_t scanSamples = 0;  ///< Scan points after thinning.
  std::size_t modelSamples = 0; ///< Model points after thinning.
  double voxelSize = 0;         ///< The grid step used (input units).
  /// The inlier distance of the score: 3x the model's median nearest-neighbour spacing (half
  /// the voxel size where the model repeats its points).
  double scoreDistance = 0;
  double seconds = 0; ///< Wall time of the call (also when cancelled).
  std::string error;  ///< Why, for TooFewPoints, NoFeatures and Error; empty otherwise.
};

/// Finds the pose of `scan` on `model` without an initial guess: `scanCount` points of three
/// floats (x, y, z) at `scanXyz`, `modelCount` at `modelXyz`. Invalid points (isValidPoint)
/// take no part. A null pointer with a non-zero count is an error.
ORVALIGN_EXPORT CoarseResult coarseAlign(const float* scanXyz, std::size_t scanCount,
                                         const float* modelXyz, std::size_t modelCount,
                                         const CoarseOptions& options = {});

/// The same on lists of points (x, y, z; further elements ignored; fewer than three is an
/// error).
ORVALIGN_EXPORT CoarseResult coarseAlign(const std::vector<std::vector<float>>& scan,
                                         const std::vector<std::vector<float>>& model,
                                         const CoarseOptions& options = {});

/// One lower-case word: "completed", "time-limit", "too-few-points", "no-features", "error",
/// "cancelled".
ORVALIGN_EXPORT const char* coarseStopName(CoarseStop stop);

} // namespace orvalign
