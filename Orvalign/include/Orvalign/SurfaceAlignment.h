#pragma once

#include <Orvalign/Deviation.h>
#include <Orvalign/OrvalignExport.h>
#include <Orvalign/Registration.h>

#include <array>
#include <cstddef>
#include <vector>

/// Rigid registration of a scan onto the CAD surface itself: iterative closest point whose pairs
/// are the closest points on the model's triangles (Surface's own search), not the nearest
/// vertices or samples, minimised point to plane.
///
/// This replaces `align` onto points sampled from the model for scan-to-CAD work: a pair there
/// is off the surface by up to half the sampling spacing, which caps the accuracy of the pose;
/// here a pair is the exact closest point, so the pose is limited by the scan's own noise.
///
/// Method: in every iteration each valid scan point, moved by the current pose, is paired with
/// its closest point on the surface; pairs beyond Options::maxCorrespondenceDistance are left
/// out, then the farthest are trimmed (Options::overlap). The motion minimising the sum of the
/// squared distances along each pair's normal is solved by Gauss-Newton in double precision,
/// through an eigen-decomposition of the 6 x 6 normal equations: directions of motion the pairs
/// do not constrain (a plane slides in itself, a cylinder turns about its axis) are left
/// unchanged and reported in SurfaceAlignment::freeMotions, so the transform never slides off
/// along them and is always finite. The normal of a pair is that of the closest triangle's face;
/// where the closest point lies on an edge or a corner, the direction from it to the scan point
/// (the gradient of the distance there).
///
/// Units, frames and transforms are those of Registration.h: the scan is the source, the model
/// the target, and the transform maps scan coordinates into the model's: model ~ R * scan + t.
///
/// Threads: reentrant. The closest-point searches of each iteration run on Options::threads
/// workers that live within the call (inputs below 5000 valid points run serially); the result
/// is identical for every thread count. Options::onIteration runs on the calling thread. The
/// surface may be shared with other threads querying it at the same time.
///
/// Errors: no exception leaves these functions. Invalid options, an invalid surface, malformed
/// input and exhausted memory come back as Stop::Error with a sentence in Result::error; so does
/// a deviation asked for (DeviationReport::Measure) that could not be measured, since a result
/// without it is not the one asked for.
namespace orvalign
{

/// A direction of rigid motion that the pairs of the last iteration do not constrain: the small
/// motion x -> x + rotation x x + translation of the model frame (rotation in radians, about the
/// model's origin) leaves every pair's point-to-plane distance unchanged. It is scaled to move
/// the paired scan points by one unit RMS. A pure translation has a zero rotation; otherwise the
/// axis runs along `rotation` through the point rotation x translation / |rotation|^2.
struct FreeMotion
{
  std::array<double, 3> rotation;
  std::array<double, 3> translation;
};

/// Whether alignToSurface measures the scan at the pose it returns.
enum class DeviationReport
{
  Skip,    ///< SurfaceAlignment::deviation stays empty.
  Measure, ///< SurfaceAlignment::deviation holds the measurement of the aligned scan.
};

struct SurfaceAlignment
{
  /// As `align` reports it: the transform, the stop reason and criterion, the iterations, the
  /// RMS over the pairs kept in the last iteration with the returned transform, the fitness
  /// (the fraction of valid scan points within the inlier distance of the surface), the overlap
  /// used and the counts. targetPoints is the surface's used triangles; unconstrainedMotions
  /// the number of freeMotions. Iteration::rms in
  /// onIteration is the RMS point-to-plane distance of the iteration's pairs after its motion.
  ///
  /// Convergence: Criterion::RelativeMse as in `align` when Options::convergenceTolerance is
  /// positive; Criterion::AbsoluteMse when the mean squared pair distance changes by 1e-12 or
  /// less, or is zero; Criterion::Transformation when an iteration's motion moves no paired
  /// point by more than 1e-9 of the surface's size (Surface::size).
  Result registration;
  /// The directions of motion left unchanged in the last iteration (at most 6; empty when the
  /// pairs constrain the pose fully). A direction counts as free when its curvature in the
  /// normal equations is below 1e-6 of the stiffest one.
  std::vector<FreeMotion> freeMotions;
  /// With DeviationReport::Measure, and unless registration.stop is Stop::Error: every scan
  /// point (in the given order) moved by the returned transform and measured against the
  /// surface (Surface::measure with maxDistance Options::maxCorrespondenceDistance and the
  /// same threads): its signed distance, its closest point and triangle, in model coordinates.
  Measurement deviation;
  /// Threads that searched in at least one iteration, the calling thread included.
  std::size_t threadsUsed = 0;
};

/// Options::overlap 0 estimates the fraction as `align` does but minimises e(x) / x^3: the mean
/// squared distance of the closest fraction x grows as x^2 for distances along a normal, where it
/// grows as x for distances to sampled points, and with x^2 the estimate would fall to its
/// minimum on any well-aligned scan. When the fraction kept fits exactly (its RMS distance below
/// 1e-5 of Surface::size(), as a noiseless scan's subset can), every pair within three robust
/// standard deviations of the surface (1.4826 x the median distance of all pairs, at least a
/// millionth of Surface::size()) is kept too, so that such a subset cannot hold the rest of a
/// scan off. A fraction that fits within its noise is kept as estimated: widening it there would
/// let a machined face that stands proud of the model (a machining error) pull the pose.
///
/// Aligns `count` scan points (packed x, y, z at `scanXyz`) onto `surface`. Invalid points
/// (isValidPoint) take no part and are marked Invalid in the deviation. Options::pointToPlane
/// is ignored: the surface's planes are always used. Fewer than three valid points, or fewer
/// than three pairs left in an iteration, give Stop::TooFewPoints (with the pose reached). A null
/// pointer with a non-zero count, or an invalid surface, is an error.
ORVALIGN_EXPORT SurfaceAlignment alignToSurface(const float* scanXyz, std::size_t count,
                                                const Surface& surface, const Options& options = {},
                                                DeviationReport report = DeviationReport::Skip);

/// The same on one inner vector per point (x, y, z; further elements ignored); an inner vector
/// of fewer than three floats is malformed input, Stop::Error.
ORVALIGN_EXPORT SurfaceAlignment alignToSurface(const std::vector<std::vector<float>>& scan,
                                                const Surface& surface, const Options& options = {},
                                                DeviationReport report = DeviationReport::Skip);

} // namespace orvalign
