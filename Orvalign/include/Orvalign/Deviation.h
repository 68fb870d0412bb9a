#pragma once

#include <Orvalign/OrvalignExport.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

/// Signed deviation of measured points from a triangulated surface (the CAD model): for every
/// point, the distance to the closest point on the triangles, that closest point and its
/// triangle, statistics of the distances against a tolerance band, their histogram, and both as
/// JSON for a report.
///
/// This replaces measuring a scan against the model's *points* (the nearest vertex or sample,
/// as `align` pairs them), whose distances show the sampling spacing of the model rather than
/// the part's deviation, and the host's own nearest-neighbour code for an inspection view.
///
/// Units: coordinates are in the caller's unit (millimetres by convention); every distance and
/// coordinate given or returned here is in that unit. Input coordinates are floats; every
/// distance and closest point is computed and returned in double precision, exact to rounding.
///
/// Sign: positive outside, negative inside: material in excess of the model is positive. The
/// side is that of the angle-weighted pseudo-normal of the closest feature (the face's normal,
/// the sum of the two face normals at an edge, the angle-weighted sum of the face normals at a
/// vertex), which gives the correct side at edges and corners of a closed, consistently oriented
/// mesh, where the normal of the closest face alone does not. Outside is the side the
/// triangles' normals point to, (b - a) x (c - a) for a triangle (a, b, c): counter-clockwise
/// seen from outside. On an open or inconsistently oriented mesh the sign is that of these
/// local normals and may not mean "inside the part"; MeshReport says whether that is the case.
///
/// Threads: a Surface is immutable once built. Every const member may be called from any number
/// of threads at once; copies share the same immutable data. `measure` spreads its points over
/// MeasureOptions::threads workers that live within the call, and its result is identical for
/// every thread count. MeasureOptions::onProgress runs on the calling thread.
///
/// Errors: no exception leaves a function of this header. A surface that cannot be built says
/// why in Surface::error(); a measurement that cannot run says why in Measurement::error.
namespace orvalign
{

/// What the construction of a Surface found in the mesh. Triangles that take no part are
/// counted, never silently left out; the counts overlap where a triangle has several faults.
struct MeshReport
{
  std::size_t vertices = 0;  ///< Vertices given.
  std::size_t triangles = 0; ///< Triangles given.
  /// Triangles that are part of the surface: their three indices in range, their vertices
  /// valid, their area not zero. The others below take no part in any query.
  std::size_t usedTriangles = 0;
  /// Vertices with a coordinate that is not finite or lies beyond +-1e15 (isValidPoint).
  std::size_t invalidVertices = 0;
  std::size_t outOfRangeTriangles = 0;    ///< Triangles with an index >= vertices.
  std::size_t invalidVertexTriangles = 0; ///< Triangles using an invalid vertex.
  /// Zero-area triangles: a repeated index, or three collinear or coincident vertices (twice the
  /// area below 1e-14 of the longest edge squared). They have no side and no normal, and a point
  /// on them lies on their neighbours' edges.
  std::size_t degenerateTriangles = 0;
  /// Edges of one used triangle only: the mesh is open there. Vertices are matched by index,
  /// not by position, so a triangle soup (every triangle with vertices of its own) is all border:
  /// weld it first.
  std::size_t boundaryEdges = 0;
  /// Edges shared by more than two used triangles. The sign near them is that of the closest
  /// triangle's own normal.
  std::size_t nonManifoldEdges = 0;
  /// Edges shared by two used triangles that run along it in the same direction: one of them is
  /// flipped. The sign near such an edge, and everywhere on a flipped region, is not reliable.
  std::size_t inconsistentEdges = 0;
  /// The lowest index (into the given triangles) of a triangle on an inconsistent edge; -1 if
  /// there is none.
  std::int64_t inconsistentTriangle = -1;

  /// True when the used triangles form a closed, consistently oriented surface: no boundary,
  /// non-manifold or inconsistent edge. The sign then means inside or outside of the part.
  bool closed() const
  {
    return usedTriangles > 0 && boundaryEdges == 0 && nonManifoldEdges == 0 &&
           inconsistentEdges == 0;
  }
};

/// What happened to one measured point.
enum class PointStatus : std::uint8_t
{
  Measured,          ///< distance, closest and triangle hold the result.
  BeyondMaxDistance, ///< No surface within MeasureOptions::maxDistance.
  Invalid,           ///< A coordinate not finite or beyond +-1e15 (isValidPoint).
  NotMeasured,       ///< The measurement was cancelled before this point's turn.
};

/// The deviation of one point. Unless the status is Measured, distance and closest are NaN and
/// triangle is noTriangle.
struct PointDeviation
{
  static constexpr std::uint32_t noTriangle = std::numeric_limits<std::uint32_t>::max();

  /// Signed distance to the surface, positive outside (see the sign rule above). Exactly 0 on
  /// the surface.
  double distance = std::numeric_limits<double>::quiet_NaN();
  /// The closest point on the surface, in double precision.
  std::array<double, 3> closest = {std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::quiet_NaN()};
  /// The index, into the triangles given to the Surface, of the triangle the closest point lies
  /// on. Where several triangles are equally close (at a shared edge or vertex), one of them,
  /// the same at every thread count.
  std::uint32_t triangle = noTriangle;
  PointStatus status = PointStatus::NotMeasured;
};

/// Progress of a measurement.
struct MeasureProgress
{
  std::size_t done;  ///< Points measured so far.
  std::size_t total; ///< Points given.
};

struct MeasureOptions
{
  /// Points farther than this from the surface are marked BeyondMaxDistance (their search also
  /// stops early: a small limit is faster). Must be positive; infinity: no limit.
  double maxDistance = std::numeric_limits<double>::infinity();
  /// Workers; 0: every core this process may run on; values above that are capped to it.
  /// Negative is an error. The result is identical for every value.
  int threads = 1;
  /// Called on the calling thread after each block of points (65536) and once at the end;
  /// returning false stops the measurement: the points not yet measured are NotMeasured and
  /// Measurement::cancelled is set. An exception it throws is an error.
  std::function<bool(const MeasureProgress&)> onProgress;
};

struct Measurement
{
  /// One entry per given point, in the given order; empty on error.
  std::vector<PointDeviation> points;
  std::size_t measured = 0;    ///< Points with PointStatus::Measured.
  std::size_t beyond = 0;      ///< Points with PointStatus::BeyondMaxDistance.
  std::size_t invalid = 0;     ///< Points with PointStatus::Invalid.
  std::size_t notMeasured = 0; ///< Points with PointStatus::NotMeasured (after a cancel).
  bool cancelled = false;      ///< MeasureOptions::onProgress returned false.
  /// The surface's report, so that a flipped or open model is seen beside the distances it
  /// affects.
  MeshReport surface;
  /// Threads that measured at least one point, the calling thread included.
  std::size_t threadsUsed = 0;
  std::string error; ///< Why the measurement did not run; empty otherwise.
};

struct SurfaceData;

/// A triangulated surface prepared for closest-point queries: a bounding-volume hierarchy over
/// its triangles and the pseudo-normals of its faces, edges and vertices.
///
/// Built once from plain arrays, then queried many times. The constructor copies what it needs;
/// the caller's arrays are not kept and may be freed at once. Building takes about 0.4 s per
/// million triangles on one core (bench/deviation prints it). The memory held is about 60 bytes
/// per triangle with the usual two triangles per vertex.
///
/// A default-constructed Surface, or one built from a mesh without a usable triangle, is not
/// valid: every measurement on it is an error.
class ORVALIGN_EXPORT Surface
{
public:
  /// An empty surface; isValid() is false.
  Surface();
  /// `xyz` holds x, y, z of each vertex (its size a multiple of 3); `triangles` holds three
  /// zero-based vertex indices per triangle (a multiple of 3). Faults of the mesh are counted in
  /// report(); an array whose size is not a multiple of 3 is an error.
  Surface(const std::vector<float>& xyz, const std::vector<std::uint32_t>& triangles);
  /// The same from `vertexCount` x, y, z triples at `xyz` and `triangleCount` index triples at
  /// `triangles`. A null pointer with a non-zero count is an error.
  Surface(const float* xyz, std::size_t vertexCount, const std::uint32_t* triangles,
          std::size_t triangleCount);
  ~Surface();
  Surface(const Surface&);
  Surface& operator=(const Surface&);
  Surface(Surface&&) noexcept;
  Surface& operator=(Surface&&) noexcept;

  /// True when at least one triangle is usable.
  bool isValid() const;
  /// Why the surface is not valid; empty when it is.
  const std::string& error() const;
  /// What the construction found: counts of faulty triangles, open and inconsistent edges.
  const MeshReport& report() const;
  /// The diagonal of the used triangles' bounding box; 0 when not valid.
  double size() const;

  /// Measures each point (x, y, z; further elements ignored) against the surface. An inner
  /// vector of fewer than three floats is malformed input: an error, as in `align`.
  Measurement measure(const std::vector<std::vector<float>>& points,
                      const MeasureOptions& options = {}) const;
  /// The same on `count` packed x, y, z triples at `xyz`. A null pointer with a non-zero count
  /// is an error.
  Measurement measure(const float* xyz, std::size_t count,
                      const MeasureOptions& options = {}) const;

private:
  // The library's registration onto the surface searches the hierarchy directly.
  friend struct SurfaceAccess;
  std::shared_ptr<const SurfaceData> data;
};

/// Statistics of the signed distances of a measurement's Measured points, read against a
/// tolerance band [lower, upper] (lower <= upper; either may be infinite).
struct DeviationStats
{
  std::size_t count = 0;  ///< Measured points: the denominator of every fraction below.
  std::size_t below = 0;  ///< distance < lower: material missing beyond the tolerance.
  std::size_t inside = 0; ///< lower <= distance <= upper.
  std::size_t above = 0;  ///< distance > upper: material in excess beyond the tolerance.
  double fractionBelow = 0, fractionInside = 0, fractionAbove = 0; ///< Of count; 0 if empty.
  /// Of the signed distances; NaN when count is 0.
  double min = std::numeric_limits<double>::quiet_NaN();
  double max = std::numeric_limits<double>::quiet_NaN();
  double mean = std::numeric_limits<double>::quiet_NaN();
  double rms = std::numeric_limits<double>::quiet_NaN(); ///< sqrt(mean of squares).
  /// Population standard deviation, sqrt(mean of (d - mean)^2).
  double stddev = std::numeric_limits<double>::quiet_NaN();
  /// The requested percentiles, as given (e.g. 5, 50, 95).
  std::vector<double> percentiles;
  /// Their values, one per entry of percentiles: linear interpolation between the two closest
  /// ranks of the sorted distances (rank p / 100 * (count - 1), numpy's default), exact to
  /// rounding. NaN when count is 0.
  std::vector<double> percentileValues;
  std::string error; ///< An invalid band or percentile; empty otherwise.
};

/// Computes DeviationStats from `measurement` for the band [lower, upper] and the given
/// percentiles (each in [0, 100]). The beyond, invalid and not-measured points are in the
/// measurement's own counts, not here. Reentrant; it only reads the measurement.
ORVALIGN_EXPORT DeviationStats deviationStats(const Measurement& measurement, double lower,
                                              double upper,
                                              const std::vector<double>& percentiles = {1, 5, 50,
                                                                                        95, 99});

/// How the signed distances of a measurement's Measured points spread over bins: the shape of
/// the deviation, where DeviationStats gives its figures.
///
/// Bin i holds the distances d with edges[i] <= d < edges[i + 1]; the last bin is closed,
/// edges[n - 1] <= d <= edges[n], as numpy.histogram counts. So with bins spanning a tolerance
/// band [lower, upper], `below` and `above` are DeviationStats::below and ::above of that band
/// and the bins add up to DeviationStats::inside.
struct DeviationHistogram
{
  /// The bin edges, strictly increasing, finite, in the measurement's unit: one more than
  /// counts. Empty on error, and when the range is taken from a measurement without a Measured
  /// point.
  std::vector<double> edges;
  std::vector<std::size_t> counts; ///< Points per bin.
  std::size_t below = 0;           ///< distance < edges.front(): left of every bin.
  std::size_t above = 0;           ///< distance > edges.back(): right of every bin.
  /// Measured points: the bins' sum plus below and above. Beyond, invalid and not-measured
  /// points are in the measurement's own counts, not here.
  std::size_t count = 0;
  std::string error; ///< Invalid edges or bin count; empty otherwise.
};

/// Counts the Measured points of `measurement` into the bins between the given `edges`: at
/// least two, finite and strictly increasing (unequal widths are fine, e.g. the tolerance band's
/// ends with finer bins near zero). Anything else is an error, with nothing counted.
/// Reentrant; it only reads the measurement and takes O(points x log(bins)).
ORVALIGN_EXPORT DeviationHistogram deviationHistogram(const Measurement& measurement,
                                                      const std::vector<double>& edges);

/// The same with `bins` bins of equal width spanning [lower, upper], usually the tolerance
/// band: its outer edges are exactly lower and upper. lower < upper, both finite, and bins in
/// [1, 1000000]; anything else is an error, as is a span too narrow to be cut into that many
/// distinct doubles.
ORVALIGN_EXPORT DeviationHistogram deviationHistogram(const Measurement& measurement, double lower,
                                                      double upper, std::size_t bins);

/// The same with `bins` bins of equal width spanning the measured distances, [min, max], so
/// that below and above are 0. When every distance is the same value v the span is
/// [v - 0.5, v + 0.5] (numpy's rule); without a Measured point there are no edges or counts (not
/// an error). bins in [1, 1000000]; any other count is an error, as is a span too narrow to be
/// cut into that many distinct doubles.
ORVALIGN_EXPORT DeviationHistogram deviationHistogram(const Measurement& measurement,
                                                      std::size_t bins);

/// The statistics as one JSON object, for a report or a host's log: {"count", "below",
/// "inside", "above", "fractionBelow", "fractionInside", "fractionAbove", "min", "max", "mean",
/// "rms", "stddev", "percentiles": {"<p>": value, ...}} and "error" when there is one. Numbers
/// are written with 17 significant digits, so that they read back to the same double; a value
/// that is not finite (NaN of an empty measurement) is null, as JSON has neither NaN nor
/// infinity. A percentile's key is its shortest exact decimal form ("5", "99.9"). No line
/// break. Reentrant; an exhausted memory gives an empty string.
ORVALIGN_EXPORT std::string toJson(const DeviationStats& stats);

/// The histogram as one JSON object: {"edges": [...], "counts": [...], "below", "above",
/// "count"} and "error" when there is one; numbers as for the statistics.
ORVALIGN_EXPORT std::string toJson(const DeviationHistogram& histogram);

/// The name of a point status as one lower-case word: "measured", "beyond", "invalid",
/// "not-measured".
ORVALIGN_EXPORT const char* pointStatusName(PointStatus status);

} // namespace orvalign
