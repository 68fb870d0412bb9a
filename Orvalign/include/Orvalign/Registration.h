#pragma once

#include <Orvalign/OrvalignExport.h>

#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

/// Rigid registration for real scans: a source and a target of any lengths, an initial pose,
/// rejection of pairs that are not part of the overlap, progress and cancellation, and a report
/// of how good the result is.
///
/// Coordinates are in the caller's unit (millimetres by convention); every distance, RMS and
/// translation given or returned here is in that unit. A transform is twelve floats, the rows of
/// the 3 x 4 matrix [R | t] in row-major order (element 4 * row + column), mapping source
/// coordinates into the target frame: target ~ R * source + t.
///
/// `align` builds on PCL's iterative closest point: its correspondence estimation, distance and
/// trimmed rejection, SVD or point-to-plane transformation estimation and default convergence
/// criteria. With default options it runs exactly the registration of `pcTransformation`
/// (Orvalign.h): the same pairs in every iteration and the same iteration count. It then
/// orthonormalises R, which moves the transform by float rounding only (below 1e-5 on well
/// posed inputs).
///
/// Precision: the coordinates of the float overloads are floats, whose 24-bit mantissa resolves
/// about 1.2e-7 of a coordinate's magnitude: 0.1 mm at 1 km from the origin, 0.5 m at the
/// 5,648,350 m of a survey frame's northing. Inputs that far out are quantised before the
/// registration starts, and the result is plainly wrong while it may still report convergence.
/// Result::warnings says so whenever that step exceeds 1e-4 of the inputs' size (the diagonal
/// of the box around both clouds). For such inputs use the double overload of `align`, which
/// moves both clouds to the target's centroid in double first and returns the transform in
/// the caller's frame (Result::matrix).
///
/// Threads: `align` is reentrant and may run on any thread; concurrent calls on different data
/// give the same results as serial calls. It keeps no state between calls. The workers of
/// Options::threads live within the call; Options::onIteration always runs on the calling
/// thread. The inputs are only read during the call and never kept.
///
/// Errors: no exception leaves `align`. Invalid options and failures inside the registration
/// (exhausted memory, an estimate that is not finite) come back as Stop::Error with a sentence
/// in Result::error; no iteration moves the source by a non-finite transform.
namespace orvalign
{

/// Why a run ended.
enum class Stop
{
  Converged,      ///< PCL's convergence criteria ended the run (Result::criterion says which).
  IterationLimit, ///< Options::maxIterations iterations ran without convergence.
  Cancelled,      ///< Options::onIteration returned false.
  TooFewPoints,   ///< Fewer than three valid points on a side, or fewer than three pairs left.
  Error,          ///< Invalid options or a failure inside the registration; see Result::error.
};

/// Which of PCL's convergence criteria fired, for Stop::Converged.
enum class Criterion
{
  None,           ///< The run did not converge.
  Transformation, ///< The last iteration's motion fell to the transformation epsilon (zero).
  AbsoluteMse,    ///< The mean squared pair distance stopped changing (by 1e-12 at most), or
                  ///< reached zero: the pose is already the exact answer.
  RelativeMse,    ///< The relative change of the mean squared pair distance fell below epsilon.
};

/// Why a result should not be used (Result::concerns). A host that sees any of them keeps the
/// pose away from production, or asks the operator.
enum class Concern
{
  /// The pose is not a converged one: the run was cancelled or ran out of pairs, or the pose is
  /// not where its inlier pairs hold it (Result::inlierStep above Options::maxInlierStep: the
  /// run stopped at the iteration limit while still moving, or pairs beyond the inlier
  /// distance pulled it off). A run that hit the iteration limit at a pose its inliers hold has
  /// converged in effect and raises no concern.
  NotConverged,
  LowFitness, ///< Result::fitness is below Options::minFitness.
  HighRms,    ///< Result::rms is above Options::maxRms.
  Degenerate, ///< The data cannot fix some allowed motion; see Result::freeMotions.
              /// Several poses explain the data about equally well. Reserved for a search with no
              /// initial guess, which compares candidate poses; `align` refines one pose and never
              /// reports it.
  Ambiguous,
  /// The verdict itself could not be computed after the run (memory ran out); the pose is the
  /// registration's, but nothing vouches for it.
  Unassessed,
};

/// Which rigid motions a registration may use (Options::freedom). Directions and points are
/// in the target's frame and units; directions need not be unit length but must not be zero.
/// Every iteration solves its least-squares step exactly within the allowed motions, so the
/// components of the pose outside them stay as the initial guess has them.
struct Freedom
{
  enum class Kind
  {
    Full,        ///< All six motions (the default, PCL's registration).
    Translation, ///< The three slides; the rotation stays the initial guess's.
    /// Slides in the plane normal to `direction`, and turns about that normal: a part moving
    /// on a fixture plate. The offset along the normal stays the initial guess's.
    Planar,
    /// Turns about the axis through `point` along `direction`, and slides along it when
    /// `slideAlongAxis`: a tyre on its spindle.
    Axis,
  };
  Kind kind = Kind::Full;
  std::array<double, 3> direction = {0, 0, 1};
  std::array<double, 3> point = {0, 0, 0};
  bool slideAlongAxis = false;
};

/// A robust kernel for the pairs of a point-to-plane registration (Options::robustKernel): the
/// weight each pair gets in every iteration's estimate from its residual r, the signed distance
/// of the moved source point from its target point's plane, and the scale k
/// (Options::robustScale).
enum class RobustKernel
{
  None,  ///< Every kept pair weighs 1, as in PCL's estimate (the default).
  Huber, ///< 1 up to |r| = k, then k / |r|: far pairs pull with a constant force.
  Tukey, ///< (1 - (r / k)^2)^2 up to |r| = k, 0 beyond: far pairs are rejected outright.
};

/// Progress after one iteration.
struct Iteration
{
  int index;                   ///< 1 for the first iteration.
  double rms;                  ///< Over the pairs kept in this iteration, after its motion.
  std::size_t correspondences; ///< Pairs kept in this iteration, after rejection.
};

struct Options
{
  /// Upper limit on iterations. Values below 1 run one iteration, as PCL's ICP does.
  int maxIterations = 50;
  /// Workers for the nearest-neighbour search, the other per-point steps of each iteration and
  /// the normal estimation; 0: every core this process may run on; values above that are capped
  /// to it. The result is identical for every value; inputs below 5000 source points run
  /// serially. Negative is an error.
  int threads = 1;
  /// The start pose, row-major [R | t]. R must be a rotation (orthonormal within 1e-3, determinant
  /// +1) and every element finite, and it must keep every valid source point within the
  /// valid-point range (isValidPoint) once moved; anything else is an error.
  std::array<float, 12> initialGuess = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  /// Pairs farther apart than this (input units) are rejected in every iteration, and it is the
  /// inlier distance of Result::fitness. Infinity: no limit. Must be positive (or infinity).
  double maxCorrespondenceDistance = std::numeric_limits<double>::infinity();
  /// (0, 1]: the fraction of the closest pairs kept in every iteration (trimmed ICP), for a source
  /// that only partly overlaps the target. 0: estimate the fraction in every iteration, between
  /// 0.4 and 1, by minimising e(x) / x^2, where e(x) is the mean squared distance of the closest
  /// fraction x of the pairs. Other values are an error.
  double overlap = 1.0;
  /// Weighs the pairs that maxCorrespondenceDistance and overlap keep by their point-to-plane
  /// residual, anew in every iteration (iteratively reweighted least squares), instead of
  /// counting each alike: a robust loss as Open3D's robust ICP offers it, with no sort of the
  /// pairs. Tukey with overlap 1 is a robust registration of a partial, outlier-ridden scan on
  /// its own. It needs pointToPlane: set with point-to-point it is an error. Where point-to-plane
  /// falls back to point-to-point (a target on one line), the kernel takes no part and
  /// Result::warnings says so. None (the default) changes nothing. Read by `align` only
  /// (alignToSurface weighs every pair alike).
  RobustKernel robustKernel = RobustKernel::None;
  /// The kernel's scale k in input units: the residual beyond which Huber down-weighs a pair and
  /// Tukey drops it; about a few times the scan noise plus the distance still to go, as for
  /// Open3D's loss parameter. Default 1 (a millimetre for scans in millimetres). Must be positive
  /// and finite when robustKernel is set; not read otherwise.
  double robustScale = 1.0;
  /// Minimise the distances to the target's local planes instead of to its points. The target's
  /// normals are estimated from its 10 nearest neighbours; target points whose neighbourhood
  /// gives no normal take no part. Smooth surfaces converge in far fewer iterations this way.
  /// Motions the pairs cannot determine (sliding along a flat target) get no update; see
  /// Result::unconstrainedMotions. A target whose points all lie on one line (or at one place)
  /// has no planes: point-to-point runs instead, and Result::warnings says so.
  bool pointToPlane = false;
  /// Converge when the mean squared pair distance changes by less than this fraction between
  /// two iterations (PCL's Euclidean fitness epsilon; Criterion::RelativeMse). 0 keeps PCL's
  /// default criteria exactly, as pcTransformation runs them: they wait for a change below 1e-12
  /// absolute, which noisy data in millimetres rarely shows before the iteration limit (the
  /// float noise of each estimate is larger); 1e-6 suits such data. Negative is an error.
  double convergenceTolerance = 0;
  /// Called on the calling thread after every iteration, including the last; returning false
  /// ends the run there with Stop::Cancelled and the transform reached so far. An exception it
  /// throws ends the run with Stop::Error.
  std::function<bool(const Iteration&)> onIteration;

  // The verdict (Result::accepted). None of these settings changes the registration itself.

  /// A result whose fitness is below this fraction is not accepted (Concern::LowFitness).
  double minFitness = 0.5;
  /// A result whose RMS (input units) is above this is not accepted (Concern::HighRms).
  /// Infinity: no limit. Must be positive (or infinity).
  double maxRms = std::numeric_limits<double>::infinity();
  /// A motion is free (Result::freeMotions, Concern::Degenerate) when the data constrain it
  /// less than this fraction of the best-constrained motion: the eigenvalues of the 6 x 6
  /// point-to-plane normal matrix at the returned pose, turns balanced against slides by the
  /// pairs' radius of gyration, with the target's local shape taken from its points within 2.5
  /// spacings. Exact planes, cylinders and spheres fall below 1e-3; the smooth sample scans of
  /// apps/data stay at 2e-3 and the machined part of the robustness benchmark above 1e-2.
  /// In (0, 1).
  double degeneracyThreshold = 1e-3;
  /// A result whose Result::inlierStep exceeds this many sigmas is not accepted
  /// (Concern::NotConverged). On the robustness benchmark correct results stay below 4 and
  /// results pulled off by outliers lie above 20. Must be positive (or infinity).
  double maxInlierStep = 10;
  /// Fill Result::residuals and Result::movedSource.
  bool keepResiduals = false;
  /// The motions the registration may use; the default, all six, is PCL's registration.
  Freedom freedom;
};

struct Result
{
  /// Row-major [R | t], target ~ R * source + t; R orthonormal to float precision. The initial
  /// guess when no iteration completed (TooFewPoints before the start, Error). From the double
  /// overload of `align`, Result::matrix rounded to float: in a survey frame its t holds only
  /// float's 7 digits, so read `matrix` there.
  std::array<float, 12> transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  Stop stop = Stop::Error;
  /// Which convergence criterion fired; Criterion::None unless stop is Stop::Converged.
  Criterion criterion = Criterion::None;
  int iterations = 0; ///< Iterations completed.
  /// Root mean square distance over the pairs kept in the last iteration, evaluated with the
  /// returned transform, in input units. NaN when no pair was kept.
  double rms = std::numeric_limits<double>::quiet_NaN();
  /// The fraction of valid source points (denominator: sourcePoints) whose nearest target point,
  /// with the returned transform, lies within inlierDistance: maxCorrespondenceDistance when it
  /// is finite, otherwise 3 * targetSpacing, so that a wrong pose scores low whatever its RMS.
  /// 0 when no iteration completed.
  double fitness = 0;
  /// The pairs kept in the last iteration over sourcePoints: the estimate when overlap is 0.
  double overlapUsed = 0;
  std::size_t sourcePoints = 0;    ///< Valid source points used.
  std::size_t targetPoints = 0;    ///< Valid target points used (with a normal, if pointToPlane).
  std::size_t correspondences = 0; ///< Pairs kept in the last iteration.
  /// How many of the allowed rigid motions (three turns, three slides, fewer under
  /// Options::freedom) the data cannot fix at the returned pose (Options::degeneracyThreshold):
  /// 3 for a flat target (the two slides along the plane, the turn about its normal), 2 for a
  /// cylinder or a line (the slide along its axis, the turn about it), 3 for a sphere or a single
  /// repeated point (the turns about its centre); freeMotions names them. Every iteration
  /// leaves them as they are (point-to-plane: no update along them; point-to-point: no turn
  /// about a line of points, none for a single point), so the returned transform keeps the
  /// start pose's component along them rather than a guess. 0 when no iteration completed.
  int unconstrainedMotions = 0;
  std::string error; ///< Why, for Stop::Error; empty otherwise.
  /// The most threads, the calling one included, that shared one per-point step of the run:
  /// 1 when it ran serially (below 5000 source points, Options::threads 1, or no worker could
  /// start). The result never depends on it.
  std::size_t threadsUsed = 1;

  // The verdict and the uncertainty, computed after the run from the returned pose: they never
  // change the transform or the iterations. Not computed (left as below) for Stop::Error,
  // Stop::Cancelled and when no iteration completed.

  /// Whether the pose may be used: true exactly when `concerns` is empty.
  bool accepted = false;
  /// Every reason the result is not accepted, in the order of Concern.
  std::vector<Concern> concerns;
  /// The motions the data cannot fix, for a person, e.g. "translation along x, y; rotation
  /// about z" for a plane, "translation along z; rotation about the axis (0, 0, 1) through
  /// (5, 5, 0)" for a cylinder, "rotation about any axis through (0, 0, 0)" for a sphere; empty
  /// when the data fix every allowed motion. Their count is unconstrainedMotions.
  std::string freeMotions;
  /// The target's point spacing, the median distance from a target point to its nearest
  /// distinct neighbour (input units; NaN before it is measured).
  double targetSpacing = std::numeric_limits<double>::quiet_NaN();
  /// The inlier distance of `fitness` (input units): maxCorrespondenceDistance when finite,
  /// else 3 * targetSpacing.
  double inlierDistance = std::numeric_limits<double>::quiet_NaN();
  /// How far the inlier pairs alone would still move the pose, in units of its own sigma (the
  /// Mahalanobis length of one point-to-plane step over them): about 1 or below at their
  /// least-squares pose; large where the run stopped while still moving or pairs beyond the
  /// inlier distance pulled it away. Point-to-point runs are measured by the same surface fit:
  /// point-to-point ICP stops off it by the target's sampling, often by more than 10 sigma,
  /// so their results are refused until point-to-plane refines them.
  double inlierStep = 0;
  /// The 6 x 6 covariance of the pose, row-major, of the small correction
  /// (rx, ry, rz, tx, ty, tz) that turns the returned pose into the true one: a turn by the
  /// rotation vector (rx, ry, rz) in radians about `covarianceCentre`, then a slide by
  /// (tx, ty, tz) in input units, both in the target frame. From the point-to-plane normal
  /// matrix of the inlier pairs at the returned pose and their residual variance (for
  /// point-to-point runs too, with normals estimated for this step). Free and locked motions
  /// have no variance in it (it is the pseudo-inverse on the constrained motions); their
  /// sigmas below say so. All zero before it is computed.
  std::array<double, 36> covariance = {};
  /// The centre of the turns of `covariance`: the centroid of the inlier source points, moved.
  std::array<double, 3> covarianceCentre = {0, 0, 0};
  /// The 1-sigma uncertainty of the turns about the target's x, y, z axes through
  /// covarianceCentre, in degrees; +infinity for an axis along which a free motion turns.
  std::array<double, 3> sigmaDegrees = {0, 0, 0};
  /// The 1-sigma uncertainty of the slides along x, y, z, in input units; +infinity along a
  /// free motion.
  std::array<double, 3> sigmaTranslation = {0, 0, 0};
  /// With Options::keepResiduals: one value per input source point, in input order, the
  /// distance of the moved point to its nearest target point (point-to-point) or to that
  /// point's plane (point-to-plane, unsigned); NaN for an invalid input point.
  std::vector<float> residuals;
  /// With Options::keepResiduals: the input source points moved by `transform`, packed x, y, z
  /// in input order; an invalid input point is copied as it was.
  std::vector<float> movedSource;
  /// Sentences a host should read before trusting the numbers, e.g. that float coordinates
  /// this far from the origin are coarser than 1e-4 of the part's size. Empty normally.
  std::vector<std::string> warnings;
  /// The transform as a homogeneous 4 x 4 matrix in double, row-major (element 4 * row +
  /// column), last row 0 0 0 1: target ~ matrix * (source, 1). Every `align` overload fills it.
  /// From the double overload it is the transform in the caller's frame, computed in double
  /// from the registration about the local origin: it moves the part as exactly as the float
  /// registration resolves it there (about 1e-7 of the part's size), while t alone carries R's
  /// float resolution (some 3e-8) times the local origin's distance from the caller's (9 cm at
  /// a survey frame's 5,648 km), as any t of a turn about a point that far away does. From
  /// the float overloads it is `transform` widened. Left all zero by alignToSurface.
  std::array<double, 16> matrix = {};
};

/// The one rule for a valid measured point, used by `align`, by `pcTransformation` and by the
/// orvalign tool: every coordinate finite and within +-1e15. Beyond that the squared distances
/// and covariance sums, computed in float, overflow.
ORVALIGN_EXPORT bool isValidPoint(float x, float y, float z);

/// Aligns `source` onto `target`. Each inner vector is one point (x, y, z; further elements are
/// ignored). The lists may differ in length. Invalid points (isValidPoint) take no part; an inner
/// vector of fewer than three floats is malformed input, Stop::Error. Fewer than three valid
/// points on a side gives Stop::TooFewPoints with the initial guess and no pairs.
ORVALIGN_EXPORT Result align(const std::vector<std::vector<float>>& source,
                             const std::vector<std::vector<float>>& target,
                             const Options& options = {});

/// The same on packed coordinates: `sourceCount` points of three floats (x, y, z) at
/// `sourceXyz`, `targetCount` at `targetXyz`. A null pointer with a non-zero count is an error.
ORVALIGN_EXPORT Result align(const float* sourceXyz, std::size_t sourceCount,
                             const float* targetXyz, std::size_t targetCount,
                             const Options& options = {});

/// The same on packed double coordinates, for scans in a survey or machine frame whose
/// coordinates lie far from the origin (665187.52 5648349.90 241.77), which the float overloads
/// quantise to half a metre before they start. `sourceCount` points of three doubles (x, y, z)
/// at `sourceXyz`, `targetCount` at `targetXyz`, borrowed for the call; a null pointer with a
/// non-zero count is an error.
///
/// The registration runs about a local origin, the centroid (in double) of the target's points
/// with finite coordinates within +-1e15: both clouds are moved there in double and rounded to
/// float only then, so that their float resolution is that of their own extent, not of their
/// distance from the origin. Where that centroid lies within the inputs' extent (the diagonal
/// of the box around both clouds) of the origin, the origin itself is kept: moving would gain
/// at most a bit or two, and the registration (transform, iterations, pairs, verdict) is then
/// the float overload's on the rounded inputs, bit for bit. It runs exactly the float overload's
/// registration on the moved clouds (the same options, pairs, iterations, verdict and warnings) and
/// moves the result back: Result::matrix is the transform in the caller's frame in double,
/// `transform` the same rounded to float, covarianceCentre is in the caller's frame and movedSource
/// holds the source points moved in double, then rounded. Residuals, RMS, fitness, sigmas and the
/// covariance do not depend on the frame. The points named in freeMotions are given relative to the
/// local origin.
///
/// Options are in the caller's frame: initialGuess (still twelve floats, its t for the
/// caller's origin) and freedom.point are moved to the local origin in double. A guess's float
/// R is exact to 6e-8, which at 5,600 km from the origin moves the guessed position by some
/// 0.3 m; the registration refines it as it would any start pose. A point takes part when
/// every coordinate is finite and within +-1e15 and, moved to the local origin, it is a valid
/// point (isValidPoint). Errors, threads and the rest as for the float overloads.
///
/// Calls such as align(nullptr, 0, nullptr, 0) are ambiguous between the packed overloads:
/// name the pointer type.
ORVALIGN_EXPORT Result align(const double* sourceXyz, std::size_t sourceCount,
                             const double* targetXyz, std::size_t targetCount,
                             const Options& options = {});

/// The name of a concern as one lower-case word: "not-converged", "low-fitness", "high-rms",
/// "degenerate", "ambiguous", "unassessed".
ORVALIGN_EXPORT const char* concernName(Concern concern);

/// The name of a stop reason as one lower-case word: "converged", "iteration-limit",
/// "cancelled", "too-few-points", "error".
ORVALIGN_EXPORT const char* stopName(Stop stop);

} // namespace orvalign
