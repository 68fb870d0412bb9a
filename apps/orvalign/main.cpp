// orvalign: registers one point file onto another and prints the rigid transform and a report.

#include "InitialPose.h"
#include "Inspect.h"
#include "OptionParser.h"
#include "PointFile.h"
#include "ReportText.h"

#include <Orvalign/CoarseAlignment.h>
#include <Orvalign/Registration.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

namespace
{

// Exit codes: 0 converged; 3 the iteration limit or too few pairs (a result, but not one to
// trust blindly); 2 bad arguments, unreadable files or a failed registration.
constexpr int convergedExit = 0;
constexpr int usageError = 2;
constexpr int unconvergedExit = 3;
constexpr int ambiguousExit = 5;

const char* const usage =
    "usage: orvalign [OPTIONS] SOURCE TARGET\n"
    "Aligns SOURCE onto TARGET by rigid iterative closest point. The lists may differ in\n"
    "length; points with a non-finite coordinate or one beyond +-1e15 take no part, and each\n"
    "file needs at least three valid points.\n"
    "  SOURCE, TARGET      point files: .xyz/.txt (x y z per line), .pcd, .ply\n"
    "  --iterations N      iteration limit (default 50; 0 runs one iteration)\n"
    "  --threads N         workers for the neighbour search (default 0: every usable core;\n"
    "                      never more than the cores this process may use)\n"
    "  --initial FILE      start pose: 12 numbers, the rows of [R | t] (default the identity)\n"
    "  --max-distance D    reject pairs farther apart than D, in the input's units\n"
    "  --overlap F|auto    keep the closest fraction F in (0, 1] of the pairs each iteration,\n"
    "                      or estimate it (auto), for a SOURCE that covers part of TARGET\n"
    "  --point-to-plane    minimise distances to TARGET's local planes (smooth surfaces)\n"
    "  --tolerance T       converged when the mean squared pair distance changes by less\n"
    "                      than the fraction T (default 1e-6; 0: PCL's default criteria)\n"
    "  --coarse            find the start pose first, with no initial guess (coarseAlign);\n"
    "                      its summary goes to stderr; exit 5 when the part's symmetry leaves\n"
    "                      more than one pose that fits alike (the best is used)\n"
    "  --coarse-time S     at most S seconds for it (default no limit)\n"
    "  --json              print the whole result as one JSON object instead\n"
    "Output: three lines, the rows of [R | t] with target ~ R * source + t\n"
    "(in the files' own frame, in double: the points are read in double and registered about\n"
    "TARGET's centroid, so coordinates far from the origin keep their precision); then the stop\n"
    "reason, the iterations run, the RMS distance in the input's units over the source points\n"
    "paired in the last iteration (every valid source point unless --max-distance or --overlap\n"
    "rejects some), the fitness (the fraction of valid source points within the inlier\n"
    "distance of TARGET: D, or else 3 x TARGET's point spacing) and the pairs kept; whether\n"
    "the result is accepted, and if not why (not-converged, low-fitness, high-rms,\n"
    "degenerate); the point spacing and the inlier distance; the 1-sigma uncertainty of the\n"
    "turns about x, y, z (degrees) and of the slides (input units), inf along a free motion;\n"
    "and a last line that counts and names the motions a flat or otherwise symmetric TARGET\n"
    "cannot fix, if any (JSON: freeMotions and unconstrainedMotions, present only then). JSON\n"
    "prints null for an RMS of no pairs and an infinite sigma; a transform that is not finite\n"
    "is never printed (exit 2).\n"
    "Exit status: 0 converged, 3 iteration limit or too few pairs, 2 error, 5 (--coarse)\n"
    "ambiguous start pose.\n";

// What the command line asks for. `initial` is only a path here: main reads the file and puts its
// pose into options.initialGuess.
struct Arguments
{
  orvalign::Options options;
  bool json = false;
  bool coarse = false;
  orvalign::CoarseOptions coarseOptions;
  std::string source, target, initial;
};

// The option handlers write into args through references, so the defaults are set before the
// parser runs and the checks that involve several arguments come after it. Throws UsageError for
// an argument that does not fit.
Arguments parseArguments(int argc, char** argv)
{
  Arguments args;
  args.options.threads = 0;
  // Point files are typically in millimetres, where PCL's default criteria seldom fire.
  args.options.convergenceTolerance = 1e-6;
  OptionParser parser;
  addRegistrationOptions(parser, args.options, args.initial);
  parser.value("--tolerance",
               [&](const std::string& v)
               {
                 const double t = parseNumber("--tolerance", v);
                 // Written as a negated comparison so that NaN, which fails every comparison,
                 // would be refused too. Zero passes, because it selects PCL's default criteria.
                 if (!(t >= 0))
                 {
                   throw UsageError("--tolerance needs a fraction of 0 or more, got '" + v + "'");
                 }
                 args.options.convergenceTolerance = t;
               });
  parser.flag("--point-to-plane", [&] { args.options.pointToPlane = true; });
  parser.flag("--json", [&] { args.json = true; });
  parser.flag("--coarse", [&] { args.coarse = true; });
  parser.value("--coarse-time",
               [&](const std::string& v)
               {
                 const double t = parseNumber("--coarse-time", v);
                 // Zero is refused here, unlike for --tolerance: leaving the option out is the way
                 // to ask for no limit.
                 if (!(t > 0))
                 {
                   throw UsageError("--coarse-time needs positive seconds, got '" + v + "'");
                 }
                 args.coarseOptions.timeLimit = t;
               });
  const std::vector<std::string> files = parser.parse(argc, argv);
  if (files.size() != 2)
  {
    throw UsageError("expected SOURCE and TARGET, got " + std::to_string(files.size()) +
                     " file argument(s)");
  }
  // Both would set options.initialGuess, and the coarse pose would silently replace the one from
  // the file. Tested after parsing, so the order of the two options does not matter.
  if (args.coarse && !args.initial.empty())
  {
    throw UsageError("--coarse finds the start pose itself: give it or --initial, not both");
  }
  args.source = files[0];
  args.target = files[1];
  return args;
}

/// Whether every coordinate of the point at `p` is finite and within +-1e15: the points the
/// registration takes.
bool usable(const double* p)
{
  // NaN fails every <= and infinity exceeds the limit, so no separate test for finite values is
  // needed.
  return std::abs(p[0]) <= 1e15 && std::abs(p[1]) <= 1e15 && std::abs(p[2]) <= 1e15;
}

// Counts the usable triples. The bound i + 2 < size also holds for an empty vector, where an
// unsigned size - 2 would wrap round, and it leaves out an incomplete triple at the end.
std::size_t validPoints(const std::vector<double>& xyz)
{
  std::size_t count = 0;
  for (std::size_t i = 0; i + 2 < xyz.size(); i += 3)
  {
    count += usable(&xyz[i]);
  }
  return count;
}

/// The origin of the coarse search's float coordinates, by align's rule for double input: the
/// target's centroid, unless it lies within the box diagonal of both clouds of 0 (then 0, and
/// the search sees the files' own floats).
std::array<double, 3> coarseOrigin(const std::vector<double>& src, const std::vector<double>& tgt)
{
  constexpr double inf = std::numeric_limits<double>::infinity();
  // An inverted box: the first usable point sets both corners. If there is no usable point the
  // infinities stay, and the count > 0 test below keeps them out of the result.
  std::array<double, 3> low = {inf, inf, inf}, high = {-inf, -inf, -inf};
  for (const std::vector<double>* xyz : {&src, &tgt})
  {
    for (std::size_t i = 0; i + 2 < xyz->size(); i += 3)
    {
      // With the usable test in the loop condition an unusable point is skipped whole, so none of
      // its coordinates widens the box.
      for (int k = 0; usable(&(*xyz)[i]) && k < 3; ++k)
      {
        low[k] = std::min(low[k], (*xyz)[i + k]);
        high[k] = std::max(high[k], (*xyz)[i + k]);
      }
    }
  }
  // Offsets from the box's corner keep a survey frame's digits in the sum.
  std::array<double, 3> sum = {0, 0, 0};
  std::size_t count = 0;
  for (std::size_t i = 0; i + 2 < tgt.size(); i += 3)
  {
    if (usable(&tgt[i]))
    {
      for (int k = 0; k < 3; ++k)
      {
        // With low at 1000001, the values 1000001, 1000002 and 1000006 add up to 0 + 1 + 5 = 6,
        // and the centroid below is 1000001 + 6 / 3 = 1000003.
        sum[k] += tgt[i + k] - low[k];
      }
      ++count;
    }
  }
  std::array<double, 3> centroid = {0, 0, 0};
  // Both are squared lengths, the centroid's distance from 0 and the box's diagonal, so comparing
  // them needs no square root.
  double reach = 0, size = 0;
  for (int k = 0; count > 0 && k < 3; ++k)
  {
    centroid[k] = low[k] + sum[k] / double(count);
    reach += centroid[k] * centroid[k];
    size += (high[k] - low[k]) * (high[k] - low[k]);
  }
  // A box of 300 x 400 x 0 has size 250000. A centroid at (400, 200, 0) has reach 200000 and
  // leaves the origin at 0; one at (5000, 200, 0) has reach 25040000 and becomes the origin.
  // Without a usable target point both are 0, and so is the origin.
  return reach > size ? centroid : std::array<double, 3>{0, 0, 0};
}

/// The usable points less `origin`, in float; the others become NaN and take no part.
std::vector<float> nearOrigin(const std::vector<double>& xyz, const std::array<double, 3>& origin)
{
  // Filled with NaN first, so that skipped points need no writing and the output keeps the input's
  // length and point order.
  std::vector<float> out(xyz.size(), std::numeric_limits<float>::quiet_NaN());
  for (std::size_t i = 0; i + 2 < xyz.size(); i += 3)
  {
    if (usable(&xyz[i]))
    {
      for (int k = 0; k < 3; ++k)
      {
        // Subtracted in double, and only the difference is narrowed: 5000000.123 less 5000000
        // keeps its 0.123, whereas floats of that size are 0.5 apart.
        out[i + k] = static_cast<float>(xyz[i + k] - origin[k]);
      }
    }
  }
  return out;
}

/// The concerns as a list of their names.
std::string concernList(const orvalign::Result& r, const char* quote)
{
  // `quote` goes on both sides of each name, and the separator depends on whether anything has
  // been written yet. An empty list therefore gives an empty text, which printJson can put between
  // its brackets as it is.
  std::string out;
  for (orvalign::Concern c : r.concerns)
  {
    out += (out.empty() ? "" : ", ") + std::string(quote) + orvalign::concernName(c) + quote;
  }
  return out;
}

// Builds the whole object in a string stream and hands it to std::cout at the end, so the
// precision set on std::cout plays no part. The matrix does not pass through jsonNumber, so the
// caller must have ruled out a transform that is not finite, as main does.
void printJson(const orvalign::Result& r)
{
  std::ostringstream out;
  // The transform in the files' frame, to double precision: a survey frame's t needs its digits.
  out << "{\"transform\": [";
  for (int i = 0; i < 12; ++i)
  {
    // A stream of its own for each element keeps this precision from carrying over to `out`.
    std::ostringstream element;
    element << std::setprecision(std::numeric_limits<double>::max_digits10) << r.matrix[i];
    out << (i ? ", " : "") << element.str();
  }
  out << "], \"stop\": \"" << orvalign::stopName(r.stop) << "\", \"criterion\": \""
      << criterionName(r.criterion) << "\", \"iterations\": " << r.iterations
      << ", \"rms\": " << jsonNumber(r.rms) << ", \"fitness\": " << jsonNumber(r.fitness)
      << ", \"overlapUsed\": " << jsonNumber(r.overlapUsed)
      << ", \"sourcePoints\": " << r.sourcePoints << ", \"targetPoints\": " << r.targetPoints
      << ", \"correspondences\": " << r.correspondences;
  out << ", \"accepted\": " << (r.accepted ? "true" : "false") << ", \"concerns\": ["
      << concernList(r, "\"") << "], \"targetSpacing\": " << jsonNumber(r.targetSpacing)
      << ", \"inlierDistance\": " << jsonNumber(r.inlierDistance)
      << ", \"sigmaDegrees\": " << jsonTriple(r.sigmaDegrees)
      << ", \"sigmaTranslation\": " << jsonTriple(r.sigmaTranslation)
      << ", \"covarianceCentre\": " << jsonTriple(r.covarianceCentre);
  // The array opens at the first warning and closes at the last one. They are recognised by
  // address, not by text, so two equal warnings do no harm. Without warnings the key is left out
  // altogether.
  for (const std::string& warning : r.warnings)
  {
    out << (&warning == &r.warnings.front() ? ", \"warnings\": [" : ", ") << jsonString(warning)
        << (&warning == &r.warnings.back() ? "]" : "");
  }
  if (r.unconstrainedMotions > 0)
  {
    out << ", \"freeMotions\": " << jsonString(r.freeMotions)
        << ", \"unconstrainedMotions\": " << r.unconstrainedMotions;
  }
  out << "}\n";
  std::cout << out.str();
}

// Writes straight to std::cout. Unlike the JSON report it prints the RMS and the sigmas as they
// are, so an infinite sigma shows as inf and not as null.
void printPlain(const orvalign::Result& r)
{
  std::cout << std::setprecision(std::numeric_limits<double>::max_digits10);
  for (int row = 0; row < 3; ++row)
  {
    // The matrix holds three rows of four, the translation last: row 1 prints elements 4 to 7, and
    // element 7 is t's y.
    std::cout << r.matrix[4 * row] << ' ' << r.matrix[4 * row + 1] << ' ' << r.matrix[4 * row + 2]
              << ' ' << r.matrix[4 * row + 3] << '\n';
  }
  std::cout << "stop: " << orvalign::stopName(r.stop);
  if (r.stop == orvalign::Stop::Converged)
  {
    std::cout << " (" << criterionName(r.criterion) << ")";
  }
  // The precision stays set on the stream, so six digits hold for everything from the RMS distance
  // down to the end of the report.
  std::cout << "\niterations: " << r.iterations << '\n'
            << std::setprecision(6) << "RMS distance: " << r.rms << '\n'
            << "fitness: " << r.fitness << '\n'
            << "pairs: " << r.correspondences << " of " << r.sourcePoints << " source points\n";
  std::cout << "accepted: " << (r.accepted ? "yes" : "no");
  if (!r.accepted)
  {
    std::cout << " (" << concernList(r, "") << ")";
  }
  std::cout << "\ntarget spacing: " << r.targetSpacing << " (inlier distance " << r.inlierDistance
            << ")\n"
            << "1-sigma: rotation " << r.sigmaDegrees[0] << ' ' << r.sigmaDegrees[1] << ' '
            << r.sigmaDegrees[2] << " deg, translation " << r.sigmaTranslation[0] << ' '
            << r.sigmaTranslation[1] << ' ' << r.sigmaTranslation[2] << "\n";
  for (const std::string& warning : r.warnings)
  {
    std::cout << "warning: " << warning << '\n';
  }
  if (r.unconstrainedMotions > 0)
  {
    std::cout << "unconstrained motions: " << r.unconstrainedMotions
              << " (the target's shape cannot fix them; kept from the start pose): "
              << r.freeMotions << '\n';
  }
}

/// The registration promises a finite transform; the tool checks it before printing, so that
/// neither report ever shows NaN or infinity.
bool finiteTransform(const orvalign::Result& r)
{
  for (double v : r.matrix)
  {
    if (!std::isfinite(v))
    {
      return false;
    }
  }
  return true;
}

/// The start pose from coarseAlign, with a summary on stderr; false (with the reason) when it
/// found none.
bool runCoarse(Arguments& args, const std::vector<double>& src, const std::vector<double>& tgt,
               bool& ambiguous)
{
  // Copied after parsing, so that --threads counts for the coarse search too, wherever it stood on
  // the command line.
  args.coarseOptions.threads = args.options.threads;
  const std::array<double, 3> origin = coarseOrigin(src, tgt);
  // Both clouds must be shifted by the same origin, or the pose found between them could not be
  // moved back by the formula below.
  const std::vector<float> source = nearOrigin(src, origin), target = nearOrigin(tgt, origin);
  const orvalign::CoarseResult coarse = orvalign::coarseAlign(
      source.data(), source.size() / 3, target.data(), target.size() / 3, args.coarseOptions);
  // On this path the start pose and `ambiguous` stay as they were, and main ends with the error
  // code.
  if (coarse.candidates.empty())
  {
    std::cerr << "orvalign: coarse alignment found no pose ("
              << orvalign::coarseStopName(coarse.stop) << ")"
              << (coarse.error.empty() ? "" : ": " + coarse.error) << "\n";
    return false;
  }
  // Its pose about `origin`, moved into the files' frame: t + origin - R * origin.
  std::array<float, 12> guess = coarse.candidates[0].transform;
  // From target - o = R * (source - o) + t follows target = R * source + (t + o - R * o). With a
  // half turn about z, o = (100, 0, 0) and t = (1, 0, 0), the x entry becomes 1 + 100 - (-1 * 100)
  // = 201.
  for (int row = 0; row < 3; ++row)
  {
    // Summed in double, because terms as large as the origin may nearly cancel; only the finished
    // sum is narrowed to float.
    double t = double(guess[4 * row + 3]) + origin[row];
    for (int k = 0; k < 3; ++k)
    {
      t -= double(guess[4 * row + k]) * origin[k];
    }
    guess[4 * row + 3] = static_cast<float>(t);
  }
  args.options.initialGuess = guess;
  ambiguous = coarse.ambiguous;
  // On stderr, so that stdout holds nothing but the report and --json output can be piped into a
  // parser.
  std::cerr << std::setprecision(4) << "orvalign: coarse alignment "
            << orvalign::coarseStopName(coarse.stop) << " in " << coarse.seconds
            << " s: " << coarse.candidates.size() << " candidate(s), best score "
            << coarse.candidates[0].score;
  if (coarse.candidates.size() > 1)
  {
    std::cerr << ", next " << coarse.candidates[1].score;
  }
  std::cerr << (ambiguous ? "; ambiguous: the part fits in more than one pose, ask which\n" : "\n");
  return true;
}

} // namespace

// Runs the stages in order: arguments and files, the count of valid points, the optional coarse
// search, the registration, the report. A stage that fails gives its reason on stderr and returns
// usageError, so such a run writes no report to stdout.
int main(int argc, char** argv)
{
  // Only the first argument selects the command, so a file called inspect can still be named later
  // on the line. The shifted argv puts the word inspect where the program name would stand.
  if (argc > 1 && std::string(argv[1]) == "inspect")
  {
    return runInspect(argc - 1, argv + 1);
  }
  // Asked before parsing, since parseArguments insists on two files and would refuse a lone
  // request for help.
  if (helpRequested(argc, argv))
  {
    std::cout << usage;
    return 0;
  }

  // Declared outside the try block because the coarse search, the registration and the report
  // still need them after it.
  Arguments args;
  std::vector<double> src, tgt; // packed x, y, z in the files' frame
  try
  {
    args = parseArguments(argc, argv);
    if (!args.initial.empty())
    {
      args.options.initialGuess = readInitialPose(args.initial);
    }
    src = readPointFile(args.source);
    tgt = readPointFile(args.target);
  }
  catch (const UsageError& e)
  {
    std::cerr << "orvalign: " << e.what() << "\n" << usage;
    return usageError;
  }
  catch (const std::exception& e) // PointFileError, InitialPoseError, exhausted memory
  {
    std::cerr << "orvalign: " << e.what() << "\n";
    return usageError;
  }

  // Too few points is an input error here, found before any registration runs.
  for (const auto& [path, points] : {std::pair{&args.source, &src}, std::pair{&args.target, &tgt}})
  {
    // Usable points count, not lines: a file of 1000 points with 2 usable ones is refused as "2
    // valid point(s) of 1000".
    const std::size_t valid = validPoints(*points);
    if (valid < 3)
    {
      std::cerr << "orvalign: " << *path << ": " << valid << " valid point(s) of "
                << points->size() / 3 << "; the registration needs at least 3\n";
      return usageError;
    }
  }

  bool ambiguous = false;
  // Without --coarse the search is not run, `ambiguous` stays false and a pose read from --initial
  // stands.
  if (args.coarse && !runCoarse(args, src, tgt, ambiguous))
  {
    return usageError;
  }
  // The double overload: it registers about the target's centroid, so that coordinates far from
  // the origin keep their resolution, and returns the transform in the files' frame.
  orvalign::Result result =
      orvalign::align(src.data(), src.size() / 3, tgt.data(), tgt.size() / 3, args.options);
  // align is not told how the start pose was found, so the ambiguity is added to its result here.
  // That must happen before the report, which prints both fields.
  if (ambiguous)
  {
    result.accepted = false;
    result.concerns.push_back(orvalign::Concern::Ambiguous);
  }
  // Tested before the transform, so that the library's own reason is printed and not the general
  // message below.
  if (result.stop == orvalign::Stop::Error)
  {
    std::cerr << "orvalign: " << result.error << "\n";
    return usageError;
  }
  if (!finiteTransform(result))
  {
    std::cerr << "orvalign: the registration returned a transform that is not finite\n";
    return usageError;
  }
  if (args.json)
  {
    printJson(result);
  }
  else
  {
    printPlain(result);
  }
  // Ambiguity outranks the stop reason: the report is out, but the exit code is 5 even when the
  // registration converged.
  if (ambiguous)
  {
    return ambiguousExit;
  }
  // Stop::Error has returned above, so any other stop but Converged ends as 3.
  return result.stop == orvalign::Stop::Converged ? convergedExit : unconvergedExit;
}
