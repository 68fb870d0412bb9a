// orvalign: registers one point file onto another and prints the rigid transform and a report.

#include "InitialPose.h"
#include "Inspect.h"
#include "OptionParser.h"
#include "PointFile.h"

#include <Orvalign/CoarseAlignment.h>
#include <Orvalign/Registration.h>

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
    "Output: three lines, the rows of [R | t] with target ~ R * source + t; then the stop\n"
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

struct Arguments
{
  orvalign::Options options;
  bool json = false;
  bool coarse = false;
  orvalign::CoarseOptions coarseOptions;
  std::string source, target, initial;
};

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
  if (args.coarse && !args.initial.empty())
  {
    throw UsageError("--coarse finds the start pose itself: give it or --initial, not both");
  }
  args.source = files[0];
  args.target = files[1];
  return args;
}

std::size_t validPoints(const std::vector<std::vector<float>>& points)
{
  std::size_t count = 0;
  for (const auto& p : points)
  {
    count += p.size() >= 3 && orvalign::isValidPoint(p[0], p[1], p[2]);
  }
  return count;
}

const char* criterionName(orvalign::Criterion criterion)
{
  switch (criterion)
  {
  case orvalign::Criterion::Transformation:
    return "transformation";
  case orvalign::Criterion::AbsoluteMse:
    return "absolute-mse";
  case orvalign::Criterion::RelativeMse:
    return "relative-mse";
  case orvalign::Criterion::None:
    break;
  }
  return "none";
}

/// A JSON number; JSON has no NaN, so a value that is not one is null. Only the statistics take
/// this path (the RMS is NaN when no pair was kept); a non-finite transform is refused before
/// any output (finiteTransform).
std::string jsonNumber(double value)
{
  if (!std::isfinite(value))
  {
    return "null";
  }
  std::ostringstream out;
  out << std::setprecision(std::numeric_limits<double>::max_digits10) << value;
  return out.str();
}

/// The concerns as a list of their names.
std::string concernList(const orvalign::Result& r, const char* quote)
{
  std::string out;
  for (orvalign::Concern c : r.concerns)
  {
    out += (out.empty() ? "" : ", ") + std::string(quote) + orvalign::concernName(c) + quote;
  }
  return out;
}

/// A JSON string: the library's sentences hold no control bytes, but quotes and backslashes
/// are escaped all the same.
std::string jsonString(const std::string& text)
{
  std::string out = "\"";
  for (char c : text)
  {
    if (c == '"' || c == '\\')
    {
      out += '\\';
    }
    if (static_cast<unsigned char>(c) >= 0x20)
    {
      out += c;
    }
  }
  return out + "\"";
}

std::string jsonTriple(const std::array<double, 3>& v)
{
  return "[" + jsonNumber(v[0]) + ", " + jsonNumber(v[1]) + ", " + jsonNumber(v[2]) + "]";
}

void printJson(const orvalign::Result& r)
{
  std::ostringstream out;
  out << "{\"transform\": [";
  for (int i = 0; i < 12; ++i)
  {
    std::ostringstream element;
    element << std::setprecision(std::numeric_limits<float>::max_digits10) << r.transform[i];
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

void printPlain(const orvalign::Result& r)
{
  std::cout << std::setprecision(std::numeric_limits<float>::max_digits10);
  for (int row = 0; row < 3; ++row)
  {
    std::cout << r.transform[4 * row] << ' ' << r.transform[4 * row + 1] << ' '
              << r.transform[4 * row + 2] << ' ' << r.transform[4 * row + 3] << '\n';
  }
  std::cout << "stop: " << orvalign::stopName(r.stop);
  if (r.stop == orvalign::Stop::Converged)
  {
    std::cout << " (" << criterionName(r.criterion) << ")";
  }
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
  for (float v : r.transform)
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
bool runCoarse(Arguments& args, const std::vector<std::vector<float>>& src,
               const std::vector<std::vector<float>>& tgt, bool& ambiguous)
{
  args.coarseOptions.threads = args.options.threads;
  const orvalign::CoarseResult coarse = orvalign::coarseAlign(src, tgt, args.coarseOptions);
  if (coarse.candidates.empty())
  {
    std::cerr << "orvalign: coarse alignment found no pose ("
              << orvalign::coarseStopName(coarse.stop) << ")"
              << (coarse.error.empty() ? "" : ": " + coarse.error) << "\n";
    return false;
  }
  args.options.initialGuess = coarse.candidates[0].transform;
  ambiguous = coarse.ambiguous;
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

int main(int argc, char** argv)
{
  if (argc > 1 && std::string(argv[1]) == "inspect")
  {
    return runInspect(argc - 1, argv + 1);
  }
  if (helpRequested(argc, argv))
  {
    std::cout << usage;
    return 0;
  }

  Arguments args;
  std::vector<std::vector<float>> src, tgt;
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
    const std::size_t valid = validPoints(*points);
    if (valid < 3)
    {
      std::cerr << "orvalign: " << *path << ": " << valid << " valid point(s) of " << points->size()
                << "; the registration needs at least 3\n";
      return usageError;
    }
  }

  bool ambiguous = false;
  if (args.coarse && !runCoarse(args, src, tgt, ambiguous))
  {
    return usageError;
  }
  orvalign::Result result = orvalign::align(src, tgt, args.options);
  if (ambiguous)
  {
    result.accepted = false;
    result.concerns.push_back(orvalign::Concern::Ambiguous);
  }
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
  if (ambiguous)
  {
    return ambiguousExit;
  }
  return result.stop == orvalign::Stop::Converged ? convergedExit : unconvergedExit;
}
