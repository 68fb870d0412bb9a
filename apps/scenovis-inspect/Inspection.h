#pragma once

// The inspection's data, built in one place: the two inputs as read, the alignment of the scan
// onto the model's surface and the signed deviation of every scan point. No Qt widgets: the
// window, the batch run and the report all read the same structures.

#include <Orvalign/CoarseAlignment.h>
#include <Orvalign/Deviation.h>
#include <Orvalign/SurfaceAlignment.h>
#include <Partfile/Partfile.h>

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

/// A CAD model as read: its triangles and the surface the scan is measured against.
struct ModelInput
{
  std::string path;
  partfile::Mesh mesh;
  orvalign::Surface surface;
  /// Points spread over the model's triangles by area (about modelSampleCount of them): the
  /// model as points, for the coarse alignment and the verdict's check.
  std::vector<float> samples;
};

/// How many points sampleSurface() spreads over a model at most.
constexpr std::size_t modelSampleCount = 60000;

/// About `count` points on the triangles of `mesh`, each triangle given its share of the area;
/// deterministic. Empty for a mesh without area.
std::vector<float> sampleSurface(const partfile::Mesh& mesh, std::size_t count);

/// A scan as read.
struct ScanInput
{
  std::string path;
  partfile::PointSet points;
};

/// Reads the model (any mesh format the file library reads, STEP and IGES included) and builds
/// its surface. Returns false with the one-sentence reason in `error` and `model` untouched.
/// `options` carries the progress and cancel of the caller's thread; any thread may call it.
bool loadModel(const std::string& path, const partfile::ReadOptions& options, ModelInput& model,
               std::string& error);

/// Reads the scan (PCD, PLY, XYZ). Returns false with the reason and `scan` untouched.
bool loadScan(const std::string& path, const partfile::ReadOptions& options, ScanInput& scan,
              std::string& error);

/// Where the alignment started: a pose given by the user (the command line, a session) or one
/// of the coarse alignment's candidates.
struct StartPose
{
  std::array<float, 12> pose = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  bool coarse = false;           ///< The pose came from coarseAlign(); else it was given.
  orvalign::CoarseResult search; ///< With `coarse`: the candidates, best first.
  int chosen = 0;                ///< With `coarse`: the index of the candidate taken.
  /// With `coarse` and search.ambiguous: true when the operator chose the candidate, false when
  /// the best was taken without asking (a batch run).
  bool operatorChose = false;
};

/// The coarse alignment of the scan onto the model's samples, with no initial guess: coarseAlign
/// at grid steps of 1/40, 1/60, 1/30, 1/80 and 1/25 of the model's diagonal in turn, until the
/// best candidate scores 0.9; the result of the best-scoring step (its error when none found a
/// pose). When `cancel` (may be null) is set, the search under way stops within a few
/// milliseconds, whatever its stage, and comes back as CoarseStop::Cancelled with no candidates;
/// no further step is tried. `onProgress` (may be empty) hears the share done in [0, 1], never
/// falling, on the calling thread: each grid step has an equal share, and the search ends early
/// once a step finds a good pose. Any thread may call it.
orvalign::CoarseResult findStartPose(const ModelInput& model, const ScanInput& scan,
                                     const std::atomic<bool>* cancel,
                                     const std::function<void(double)>& onProgress = {});

/// The rigid motions the fine alignment may use, as the operator picks them.
enum class Motions
{
  All,         ///< all six
  Translation, ///< the three slides; the rotation stays the start pose's
  AboutX,      ///< turns about the model's x axis through its centre, nothing else
  AboutY,
  AboutZ,
};

/// The registration's freedom for `motions`; the axes run through the model's bounding-box
/// centre.
orvalign::Freedom freedomOf(Motions motions, const ModelInput& model);
/// "all", "translation", "about-x", ...; and back (false for an unknown word).
const char* motionsName(Motions motions);
bool motionsFromName(const std::string& name, Motions& motions);

/// The alignment and the deviation measured after it, in the model's frame.
struct Inspection
{
  StartPose start;
  Motions motions = Motions::All;
  orvalign::SurfaceAlignment alignment;
  /// The verdict on the pose (accepted, concerns, free motions in words) and its uncertainty
  /// (sigmaDegrees, sigmaTranslation): a single point-to-plane step of `align` onto the
  /// model's samples from the surface alignment's pose, which leaves these unset itself. Its
  /// transform is not used.
  orvalign::Result check;
  /// The scan moved by the alignment's pose (model ~ R * scan + t), three floats a point.
  std::vector<float> alignedXyz;
  /// The signed deviation of every scan point, NaN where it was not measured.
  std::vector<float> deviation;
  /// deviationStats() of `alignment.deviation` against [statsLower, statsUpper], made with the
  /// inspection so that the GUI thread need not sort a large scan's distances again for the
  /// band it already has; empty (count 0, no percentiles) until then.
  orvalign::DeviationStats stats;
  double statsLower = 0, statsUpper = 0;
  /// The statistics against [lower, upper]: the stored ones when the band is theirs.
  orvalign::DeviationStats statsFor(double lower, double upper) const
  {
    return lower == statsLower && upper == statsUpper && !stats.percentileValues.empty()
               ? stats
               : orvalign::deviationStats(alignment.deviation, lower, upper);
  }
  bool cancelled() const { return alignment.registration.stop == orvalign::Stop::Cancelled; }
};

/// Aligns the scan onto the model's surface from `start.pose` (the rows of [R | t]) within
/// `motions` and measures the aligned scan. All six: alignToSurface, trimmed (the overlap
/// estimated). Fewer: `align` point to plane onto the model's samples within Options::freedom
/// (the surface alignment does not lock motions), then the surface measures the result.
/// `onIteration` (may be empty) sees each iteration; `cancel` (may be null), when set, stops the
/// run at the next iteration. Any thread may call it.
Inspection inspect(const ModelInput& model, const ScanInput& scan, const StartPose& start,
                   Motions motions,
                   const std::function<void(const orvalign::Iteration&)>& onIteration,
                   const std::atomic<bool>* cancel);

/// The iteration limit of inspect(), for a progress bar's range.
constexpr int inspectIterations = 50;

/// The exit status of a finished inspection, as `orvalign inspect` gives it: 0 converged and
/// within tolerance, 4 converged but out of tolerance, 3 not converged, 2 error.
int inspectionStatus(const Inspection& inspection, const orvalign::DeviationStats& stats);

/// The verdict in words: "accepted", or "not accepted:" and the concerns' names; with the
/// start's ambiguity when the best candidate was taken without asking.
std::string verdictText(const Inspection& inspection);

/// True when every measured point lies within the band and at least one was measured.
bool withinTolerance(const orvalign::DeviationStats& stats);
