/*
 * Takes a model and a scan from file to judged result. Loading fills the two inputs and draws
 * random points from the model's surface; a coarse search over those samples proposes a start
 * pose, and the fine alignment refines it, moves the scan and records a deviation per point. The
 * samples also serve the alignment with restricted motions and the closing check, while the
 * triangle surface serves the unrestricted alignment and the distances. The search and the fine
 * alignment poll a shared cancel flag from their progress callbacks, so a cancelled result comes
 * back only partly filled. The last functions turn a finished inspection into a sentence and an
 * exit status.
 */
#include "Inspection.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <sstream>
#include <utility>

namespace
{

/// The same points from every run and every standard library.
struct SampleRandom
{
  // A fixed seed, and sampleSurface makes a fresh object on each call, so the same mesh and count
  // give the same samples.
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  double next()
  {
    // Unsigned arithmetic wraps modulo 2^64, which the generator relies on.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Keeps the top 53 bits and divides by 2^53, so the value is exact in a double and lies in [0,
    // 1), never 1 itself.
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

} // namespace

// Works in two passes: first the area of each triangle, then points in proportion to it, returned
// as x, y, z triples. The number of points comes close to `count` but need not equal it, since
// each triangle's share is rounded by a draw.
std::vector<float> sampleSurface(const partfile::Mesh& mesh, std::size_t count)
{
  const std::vector<float>& v = mesh.xyz;
  const std::vector<std::uint32_t>& t = mesh.triangles;
  const auto corner = [&](std::size_t i, int k) { return static_cast<double>(v[3 * t[i] + k]); };
  std::vector<double> areas(t.size() / 3);
  double total = 0;
  for (std::size_t i = 0; i < areas.size(); ++i)
  {
    double e1[3], e2[3];
    for (int k = 0; k < 3; ++k)
    {
      e1[k] = corner(3 * i + 1, k) - corner(3 * i, k);
      e2[k] = corner(3 * i + 2, k) - corner(3 * i, k);
    }
    const double cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2],
                 cz = e1[0] * e2[1] - e1[1] * e2[0];
    // Half the length of the cross product of two edges is the triangle's area.
    const double a = 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
    // A non-finite area counts as 0; otherwise one bad vertex would spoil the total and with it
    // every triangle's share.
    areas[i] = std::isfinite(a) ? a : 0;
    total += areas[i];
  }
  std::vector<float> samples;
  // Written as a negation so that a NaN total is caught too. A mesh without area gives no samples,
  // and the division by the total below is never reached.
  if (!(total > 0) || count == 0)
  {
    return samples;
  }
  // Leaves headroom over `count`, because the draws can round more shares up than down.
  samples.reserve(3 * (count + areas.size() / 8 + 16));
  SampleRandom random;
  // Each triangle gets its expected share, the fraction decided by a draw: small triangles of a
  // fine tessellation are then neither all kept nor all lost.
  for (std::size_t i = 0; i < areas.size(); ++i)
  {
    const double share = areas[i] / total * static_cast<double>(count);
    // A share of 2.3 gives 2 points, and a third when the draw falls below 0.3; a share of 0.04
    // gives one point in about 4 of 100 draws.
    const std::size_t n =
        static_cast<std::size_t>(share) + (random.next() < share - std::floor(share));
    for (std::size_t j = 0; j < n; ++j)
    {
      double a = random.next(), b = random.next();
      // The two draws cover a parallelogram, half of it outside the triangle. Folding that half
      // back keeps the spread even: 0.8 and 0.6 become 0.2 and 0.4.
      if (a + b > 1)
      {
        a = 1 - a;
        b = 1 - b;
      }
      for (int k = 0; k < 3; ++k)
      {
        const double p0 = corner(3 * i, k);
        samples.push_back(static_cast<float>(p0 + a * (corner(3 * i + 1, k) - p0) +
                                             b * (corner(3 * i + 2, k) - p0)));
      }
    }
  }
  return samples;
}

// Builds everything in locals and writes to `model` only once reading, surface and sampling have
// all succeeded, so a refused file leaves the previous model in place.
bool loadModel(const std::string& path, const partfile::ReadOptions& options, ModelInput& model,
               std::string& error)
{
  partfile::Mesh mesh = partfile::readMesh(path, options);
  if (!mesh.ok())
  {
    error = mesh.error();
    return false;
  }
  if (mesh.triangleCount() == 0)
  {
    error = path + " holds no triangle to measure against.";
    return false;
  }
  try
  {
    orvalign::Surface surface(mesh.xyz, mesh.triangles);
    if (!surface.isValid())
    {
      error = path + ": " + surface.error();
      return false;
    }
    // Must come before the mesh is moved into the model, as it reads the vertices and triangles.
    std::vector<float> samples = sampleSurface(mesh, modelSampleCount);
    model.path = path;
    model.mesh = std::move(mesh);
    model.surface = std::move(surface);
    model.samples = std::move(samples);
  }
  catch (const std::exception& e)
  {
    // The surface's hierarchy may not fit in memory.
    error = path + ": " + e.what();
    return false;
  }
  return true;
}

// Like loadModel, touches `scan` only after the checks have passed.
bool loadScan(const std::string& path, const partfile::ReadOptions& options, ScanInput& scan,
              std::string& error)
{
  partfile::PointSet points = partfile::readPoints(path, options);
  if (!points.ok())
  {
    error = points.error();
    return false;
  }
  // Fewer than three points cannot fix a rigid pose.
  if (points.size() < 3)
  {
    error = path + " holds fewer than three points to align.";
    return false;
  }
  scan.path = path;
  scan.points = std::move(points);
  return true;
}

// Runs the coarse alignment at up to five grid steps and keeps the result whose first candidate
// scores highest. A cancel returns the cancelled run itself, not the best found so far, so the
// caller can tell from its stop reason.
orvalign::CoarseResult findStartPose(const ModelInput& model, const ScanInput& scan,
                                     const std::atomic<bool>* cancel,
                                     const std::function<void(double)>& onProgress)
{
  orvalign::CoarseOptions options;
  options.threads = 0;
  options.candidates = 3;
  // The descriptors of a machined part's few flat faces match at some grid steps and not at
  // others (the sample part finds its pose at 1/60 and 1/30 of its diagonal, not at 1/40):
  // further steps are tried until the best pose puts most of the scan on the model.
  const partfile::Bounds box = model.mesh.bounds();
  const double diagonal = box.valid ? box.diagonal() : 0;
  // Tried in this order, not by size: a diagonal of 200 mm gives steps of 5, 3.3, 6.7, 2.5 and 8
  // mm.
  const double fractions[] = {1.0 / 40, 1.0 / 60, 1.0 / 30, 1.0 / 80, 1.0 / 25};
  constexpr double goodScore = 0.9;
  constexpr std::size_t steps = sizeof fractions / sizeof fractions[0];
  orvalign::CoarseResult best;
  for (std::size_t step = 0; step < steps; ++step)
  {
    options.voxelSize = diagonal * fractions[step];
    options.onProgress = [&](const orvalign::CoarseProgress& progress)
    {
      if (onProgress)
      {
        // Each grid step fills a fifth of the bar: halfway through the third, (2 + 0.5) / 5 gives
        // 0.5.
        onProgress((static_cast<double>(step) + progress.fraction) / steps);
      }
      return !(cancel && cancel->load());
    };
    orvalign::CoarseResult result =
        orvalign::coarseAlign(scan.points.xyz.data(), scan.points.size(), model.samples.data(),
                              model.samples.size() / 3, options);
    if (result.stop == orvalign::CoarseStop::Cancelled)
    {
      return result;
    }
    // A result without candidates scores -1, so it cannot displace one that has a candidate with a
    // score of 0 or more.
    const double score = result.candidates.empty() ? -1 : result.candidates[0].score;
    const double bestScore = best.candidates.empty() ? -1 : best.candidates[0].score;
    // While nothing has been found, the latest result carrying an error is kept, so that a search
    // that fails throughout still returns a reason.
    if (score > bestScore || (best.candidates.empty() && !result.error.empty()))
    {
      best = std::move(result);
    }
    if (!best.candidates.empty() && best.candidates[0].score >= goodScore)
    {
      break;
    }
  }
  if (onProgress)
  {
    // Stopping early leaves the bar short, at about a fifth after a good first step, so the end is
    // reported here.
    onProgress(1);
  }
  return best;
}

// The reference point is the middle of the model's bounding box and is filled in for every kind;
// the direction is set only for the three axis motions.
orvalign::Freedom freedomOf(Motions motions, const ModelInput& model)
{
  orvalign::Freedom freedom;
  const partfile::Bounds box = model.mesh.bounds();
  for (int k = 0; k < 3; ++k)
  {
    freedom.point[k] = 0.5 * (box.min[k] + box.max[k]);
  }
  switch (motions)
  {
  case Motions::All:
    freedom.kind = orvalign::Freedom::Kind::Full;
    break;
  case Motions::Translation:
    freedom.kind = orvalign::Freedom::Kind::Translation;
    break;
  case Motions::AboutX:
  case Motions::AboutY:
  case Motions::AboutZ:
    freedom.kind = orvalign::Freedom::Kind::Axis;
    freedom.direction = {motions == Motions::AboutX ? 1.0 : 0.0,
                         motions == Motions::AboutY ? 1.0 : 0.0,
                         motions == Motions::AboutZ ? 1.0 : 0.0};
    break;
  }
  return freedom;
}

namespace
{
// Read in both directions, by motionsName and motionsFromName, so a new motion needs an entry
// here: without one it would be named "all" and could not be read back.
constexpr std::pair<Motions, const char*> motionNames[] = {{Motions::All, "all"},
                                                           {Motions::Translation, "translation"},
                                                           {Motions::AboutX, "about-x"},
                                                           {Motions::AboutY, "about-y"},
                                                           {Motions::AboutZ, "about-z"}};
} // namespace

const char* motionsName(Motions motions)
{
  for (const auto& [m, name] : motionNames)
  {
    if (m == motions)
    {
      return name;
    }
  }
  return "all";
}

// The match is exact, including case; an unknown name returns false and leaves `motions` as it
// was.
bool motionsFromName(const std::string& name, Motions& motions)
{
  for (const auto& [m, n] : motionNames)
  {
    if (name == n)
    {
      motions = m;
      return true;
    }
  }
  return false;
}

// Aligns from the start pose, applies the pose to the scan, measures if the alignment has not
// already done so, then runs the check. The order matters, since each stage uses the pose found by
// the first.
Inspection inspect(const ModelInput& model, const ScanInput& scan, const StartPose& start,
                   Motions motions,
                   const std::function<void(const orvalign::Iteration&)>& onIteration,
                   const std::atomic<bool>* cancel)
{
  orvalign::Options options;
  options.threads = 0;
  options.maxIterations = inspectIterations;
  options.initialGuess = start.pose;
  options.freedom = freedomOf(motions, model);
  // Scans in millimetres: PCL's default criteria seldom fire on noisy data (as in orvalign).
  options.convergenceTolerance = 1e-6;
  // Trimmed, the fraction estimated: a machining error covers a patch of the part, and plain
  // least squares would tilt and shift the pose to share it out over the whole scan (on the
  // sample part the shoulder 0.15 mm proud then measures 0.07).
  options.overlap = 0;
  options.onIteration = [&](const orvalign::Iteration& iteration)
  {
    if (onIteration)
    {
      onIteration(iteration);
    }
    return !(cancel && cancel->load());
  };

  Inspection result;
  result.start = start;
  result.motions = motions;
  // The unrestricted alignment also measures the deviations in the same call; the restricted one
  // only finds the pose and is measured further down.
  if (motions == Motions::All)
  {
    result.alignment =
        orvalign::alignToSurface(scan.points.xyz.data(), scan.points.size(), model.surface, options,
                                 orvalign::DeviationReport::Measure);
  }
  else
  {
    // The surface alignment moves in all six directions whatever Options::freedom says; the
    // registration onto the model's samples keeps to the allowed ones, point to plane.
    options.pointToPlane = true;
    result.alignment.registration =
        orvalign::align(scan.points.xyz.data(), scan.points.size(), model.samples.data(),
                        model.samples.size() / 3, options);
  }
  // On a cancel the aligned points, the deviations and the check all stay empty.
  if (result.cancelled())
  {
    return result;
  }
  const std::array<float, 12>& m = result.alignment.registration.transform;
  const std::vector<float>& in = scan.points.xyz;
  result.alignedXyz.resize(in.size());
  // Comparing i + 2 with the size avoids subtracting from an unsigned size, which would wrap round
  // for an empty scan.
  for (std::size_t i = 0; i + 2 < in.size(); i += 3)
  {
    for (int r = 0; r < 3; ++r)
    {
      // The pose is stored row by row, four values each: for y (r = 1) the factors are m[4], m[5],
      // m[6] and the shift is m[7].
      result.alignedXyz[i + r] =
          m[4 * r] * in[i] + m[4 * r + 1] * in[i + 1] + m[4 * r + 2] * in[i + 2] + m[4 * r + 3];
    }
  }
  if (motions != Motions::All && result.alignment.registration.stop != orvalign::Stop::Error)
  {
    orvalign::MeasureOptions measure;
    measure.threads = 0;
    result.alignment.deviation =
        model.surface.measure(result.alignedXyz.data(), scan.points.size(), measure);
  }
  // The verdict and the uncertainty at the surface alignment's pose, from one step onto the
  // samples: its pairs are those of the pose, and one step moves it by the samples' spacing only.
  orvalign::Options check;
  check.threads = 0;
  check.maxIterations = 1;
  check.pointToPlane = true;
  check.initialGuess = m;
  // Keeps the check's single step within the motions the alignment was allowed. The pose in
  // `result.alignment` is not changed by it.
  check.freedom = options.freedom;
  result.check = orvalign::align(scan.points.xyz.data(), scan.points.size(), model.samples.data(),
                                 model.samples.size() / 3, check);
  const std::vector<orvalign::PointDeviation>& points = result.alignment.deviation.points;
  result.deviation.resize(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    // NaN marks a point without a measured distance. Comparisons with NaN are false, so readers
    // must test for it explicitly.
    result.deviation[i] = points[i].status == orvalign::PointStatus::Measured
                              ? static_cast<float>(points[i].distance)
                              : std::nanf("");
  }
  return result;
}

std::string verdictText(const Inspection& inspection)
{
  const orvalign::Result& check = inspection.check;
  std::ostringstream text;
  // A failed check replaces the whole sentence, the note on an ambiguous start included.
  if (check.stop == orvalign::Stop::Error)
  {
    text << "not assessed: " << check.error;
    return text.str();
  }
  text << (check.accepted ? "accepted" : "not accepted:");
  for (std::size_t i = 0; i < check.concerns.size(); ++i)
  {
    text << (i ? ", " : " ") << orvalign::concernName(check.concerns[i]);
  }
  const StartPose& start = inspection.start;
  if (start.coarse && start.search.ambiguous)
  {
    text << (start.operatorChose ? "; the start pose was ambiguous and the operator chose "
                                   "candidate "
                                 : "; the start pose was ambiguous and the best candidate was "
                                   "taken without asking: candidate ")
         << start.chosen + 1 << " of " << start.search.candidates.size();
  }
  return text.str();
}

// Every counted point must lie inside the band: 9999 of 10000 fails, and so does an empty count.
bool withinTolerance(const orvalign::DeviationStats& stats)
{
  return stats.error.empty() && stats.count > 0 && stats.inside == stats.count;
}

// The first matching case wins: 2 when there is no usable result, 3 when the alignment ended
// without converging, 4 when points lie outside the band, 0 when all are inside. An unconverged
// alignment therefore gives 3 even if each point is within tolerance.
int inspectionStatus(const Inspection& inspection, const orvalign::DeviationStats& stats)
{
  const orvalign::Result& reg = inspection.alignment.registration;
  if (reg.stop == orvalign::Stop::Error || reg.stop == orvalign::Stop::TooFewPoints ||
      reg.stop == orvalign::Stop::Cancelled || !inspection.alignment.deviation.error.empty() ||
      !stats.error.empty())
  {
    return 2;
  }
  if (reg.stop != orvalign::Stop::Converged)
  {
    return 3;
  }
  return withinTolerance(stats) ? 0 : 4;
}
