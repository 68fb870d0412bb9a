/*
 * Carries one inspection from the argument list to the exit status. runInspect answers a help
 * request, then passes the parsed Arguments to inspect, which reads the pose, mesh and scan,
 * aligns them, computes the statistics, writes the optional table, builds the histogram and prints
 * one of two reports. The stages run in that order, and one that fails ends the run with status 2
 * before a report is printed. Both printers draw on the same Report, and exceptions end in
 * runInspect.
 */
#include "Inspect.h"

#include "DeviationCsv.h"
#include "InitialPose.h"
#include "OptionParser.h"
#include "ReportText.h"

#include <Orvalign/SurfaceAlignment.h>
#include <Partfile/Partfile.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Exit codes, as the usage text lists them.
constexpr int withinTolerance = 0;
// Shared by unusable arguments, files that cannot be read or written, and a failed alignment or
// measurement.
constexpr int inspectError = 2;
constexpr int notConverged = 3;
constexpr int outOfTolerance = 4;

const char* const usage =
    "usage: orvalign inspect [OPTIONS] MODEL SCAN\n"
    "Aligns SCAN onto the surface of MODEL (iterative closest point onto the triangles\n"
    "themselves), measures every scan point's signed distance to the surface (positive\n"
    "outside: material in excess) and judges the distances against a tolerance band.\n"
    "  MODEL               a mesh file: OFF, STL, PLY, OBJ, STEP, IGES (what the file library\n"
    "                      reads; STEP and IGES in millimetres)\n"
    "  SCAN                a point file: .xyz/.txt, .pcd, .ply\n"
    "  --initial FILE      start pose: 12 numbers, the rows of [R | t] (default the identity)\n"
    "  --lower L           lowest allowed deviation, in the input's units (default -infinity)\n"
    "  --upper U           highest allowed deviation (default +infinity); no band: no verdict\n"
    "  --max-distance D    scan points farther than D from the surface take no part, and are\n"
    "                      counted as beyond (default: no limit)\n"
    "  --overlap F|auto    keep the closest fraction F in (0, 1] of the pairs each iteration,\n"
    "                      or estimate it (auto)\n"
    "  --iterations N      iteration limit (default 50)\n"
    "  --threads N         workers (default 0: every usable core)\n"
    "  --json              print the whole report as one JSON object, with a histogram of\n"
    "                      the deviation: --bins equal bins across the band when both\n"
    "                      --lower and --upper are given, else across [min, max]\n"
    "  --bins N            the histogram's bins, 1 to 1000 (default 10)\n"
    "  --csv FILE          also write every scan point's measurement to FILE, one line each\n"
    "                      in the scan's order after a header line: point (the index), x, y, z\n"
    "                      (moved by the pose into the model's coordinates), distance,\n"
    "                      closest_x, closest_y, closest_z (the closest point on the\n"
    "                      surface), triangle (its index in MODEL), status (measured,\n"
    "                      beyond, invalid); distance to triangle are empty unless measured\n"
    "Output: the pose (three rows of [R | t], model ~ R * scan + t), the registration's stop\n"
    "reason, iterations, RMS and fitness, the motions the surface leaves free, the point\n"
    "counts, the deviation's min, max, mean, standard deviation, RMS and 1/5/50/95/99\n"
    "percentiles, and with a band the fractions below, within and above it and PASS or FAIL.\n"
    "Exit status: 0 converged and every measured point within the band (or no band given),\n"
    "4 converged but out of tolerance, 3 the registration did not converge, 2 error.\n";

// The settings of one run. An infinite bound means no limit on that side; parseNumber refuses
// infinities, so a finite bound is one given on the command line.
struct Arguments
{
  orvalign::Options options;
  double lower = -std::numeric_limits<double>::infinity();
  double upper = std::numeric_limits<double>::infinity();
  bool json = false;
  std::size_t bins = 10;
  std::string model, scan, initial, csv;
  // One finite side is enough: --upper 0.2 alone makes a band without a lower limit, and so calls
  // for a verdict.
  bool band() const { return std::isfinite(lower) || std::isfinite(upper); }
};

// Sets this command's defaults first, then registers the options and parses, so that a value on
// the command line replaces its default. The registered actions hold references to args and run
// inside parser.parse, while args is alive. Throws UsageError for a line that cannot be used.
Arguments parseArguments(int argc, char** argv)
{
  Arguments args;
  args.options.threads = 0;
  // Scans in millimetres: PCL's default criteria seldom fire on noisy data (as in the tool).
  args.options.convergenceTolerance = 1e-6;
  OptionParser parser;
  addRegistrationOptions(parser, args.options, args.initial);
  parser.value("--lower", [&](const std::string& v) { args.lower = parseNumber("--lower", v); });
  parser.value("--upper", [&](const std::string& v) { args.upper = parseNumber("--upper", v); });
  parser.value("--bins",
               [&](const std::string& v)
               {
                 const int bins = parseCount("--bins", v);
                 // parseCount has already refused negative numbers and other text, so this catches
                 // 0 and counts above 1000.
                 if (bins < 1 || bins > 1000)
                 {
                   throw UsageError("--bins needs a count from 1 to 1000, got '" + v + "'");
                 }
                 args.bins = std::size_t(bins);
               });
  parser.value("--csv", [&](const std::string& v) { args.csv = v; });
  parser.flag("--json", [&] { args.json = true; });
  const std::vector<std::string> files = parser.parse(argc, argv);
  if (files.size() != 2)
  {
    throw UsageError("expected MODEL and SCAN, got " + std::to_string(files.size()) +
                     " file argument(s)");
  }
  // Compared only after parsing, since the two options may come in either order. With one bound
  // missing, its infinite default passes the check; equal bounds are accepted.
  if (args.lower > args.upper)
  {
    throw UsageError("--lower must not exceed --upper");
  }
  args.model = files[0];
  args.scan = files[1];
  return args;
}

// What the printers need, gathered at the end of inspect. The members other than pass are
// references to objects inspect holds, so a Report must not outlive that call.
struct Report
{
  const orvalign::SurfaceAlignment& alignment;
  const orvalign::DeviationStats& stats;
  const orvalign::MeshReport& model;
  const orvalign::DeviationHistogram& histogram;
  const Arguments& args;
  bool pass;
};

// Builds the whole object in a string stream and writes it to standard output once. Measured
// values go through jsonNumber, while counts are streamed directly. Each array puts its separator
// before every element but the first, so an empty freeMotions becomes [].
void printJson(const Report& r)
{
  const orvalign::Result& reg = r.alignment.registration;
  const orvalign::Measurement& m = r.alignment.deviation;
  std::ostringstream out;
  out << "{\"transform\": [";
  for (int i = 0; i < 12; ++i)
  {
    out << (i ? ", " : "") << jsonNumber(reg.transform[i]);
  }
  // The criterion is written whatever the stop reason, unlike in printPlain, so the object has the
  // same keys for every run.
  out << "], \"stop\": \"" << orvalign::stopName(reg.stop) << "\", \"criterion\": \""
      << criterionName(reg.criterion) << "\", \"iterations\": " << reg.iterations
      << ", \"rms\": " << jsonNumber(reg.rms) << ", \"fitness\": " << jsonNumber(reg.fitness)
      << ", \"overlapUsed\": " << jsonNumber(reg.overlapUsed)
      << ", \"correspondences\": " << reg.correspondences << ", \"freeMotions\": [";
  for (std::size_t i = 0; i < r.alignment.freeMotions.size(); ++i)
  {
    const orvalign::FreeMotion& f = r.alignment.freeMotions[i];
    out << (i ? ", " : "") << "{\"rotation\": [" << jsonNumber(f.rotation[0]) << ", "
        << jsonNumber(f.rotation[1]) << ", " << jsonNumber(f.rotation[2]) << "], \"translation\": ["
        << jsonNumber(f.translation[0]) << ", " << jsonNumber(f.translation[1]) << ", "
        << jsonNumber(f.translation[2]) << "]}";
  }
  out << "], \"model\": {\"triangles\": " << r.model.triangles
      << ", \"usedTriangles\": " << r.model.usedTriangles
      << ", \"closed\": " << (r.model.closed() ? "true" : "false")
      << ", \"inconsistentEdges\": " << r.model.inconsistentEdges
      << "}, \"points\": {\"scan\": " << m.points.size() << ", \"measured\": " << m.measured
      << ", \"beyond\": " << m.beyond << ", \"invalid\": " << m.invalid
      << "}, \"deviation\": {\"min\": " << jsonNumber(r.stats.min)
      << ", \"max\": " << jsonNumber(r.stats.max) << ", \"mean\": " << jsonNumber(r.stats.mean)
      << ", \"stddev\": " << jsonNumber(r.stats.stddev) << ", \"rms\": " << jsonNumber(r.stats.rms)
      << ", \"percentiles\": {";
  for (std::size_t i = 0; i < r.stats.percentiles.size(); ++i)
  {
    // JSON keys must be strings, hence the quotes: the percentile 50 becomes the key "50".
    // percentiles and percentileValues are read in parallel and must have the same length.
    out << (i ? ", " : "") << "\"" << r.stats.percentiles[i]
        << "\": " << jsonNumber(r.stats.percentileValues[i]);
  }
  out << "}}, \"histogram\": " << orvalign::toJson(r.histogram) << ", \"tolerance\": ";
  // Without a band the key stays but holds null, so a reader can tell "no verdict asked for" from
  // a pass of false.
  if (r.args.band())
  {
    out << "{\"lower\": " << jsonNumber(r.args.lower) << ", \"upper\": " << jsonNumber(r.args.upper)
        << ", \"below\": " << r.stats.below << ", \"inside\": " << r.stats.inside
        << ", \"above\": " << r.stats.above
        << ", \"fractionBelow\": " << jsonNumber(r.stats.fractionBelow)
        << ", \"fractionInside\": " << jsonNumber(r.stats.fractionInside)
        << ", \"fractionAbove\": " << jsonNumber(r.stats.fractionAbove)
        << ", \"pass\": " << (r.pass ? "true" : "false") << "}";
  }
  else
  {
    out << "null";
  }
  out << "}\n";
  std::cout << out.str();
}

// Prints the run as lines of text, the pose first. Like printJson it collects everything before
// writing it to standard output.
void printPlain(const Report& r)
{
  const orvalign::Result& reg = r.alignment.registration;
  const orvalign::Measurement& m = r.alignment.deviation;
  std::ostringstream out;
  // Nine significant digits, enough for any float to read back as the same value, so the three
  // pose rows can be copied into an --initial file without loss.
  out << std::setprecision(std::numeric_limits<float>::max_digits10);
  for (int row = 0; row < 3; ++row)
  {
    // The transform is stored row by row, four numbers each: row 1 is elements 4 to 7, with its
    // translation in element 7.
    out << reg.transform[4 * row] << ' ' << reg.transform[4 * row + 1] << ' '
        << reg.transform[4 * row + 2] << ' ' << reg.transform[4 * row + 3] << '\n';
  }
  // Six digits are enough for the figures from here on, which are meant for reading.
  out << std::setprecision(6) << "stop: " << orvalign::stopName(reg.stop);
  // The criterion is named only for a converged run, where it says which test ended the iteration.
  if (reg.stop == orvalign::Stop::Converged)
  {
    out << " (" << criterionName(reg.criterion) << ")";
  }
  out << "\niterations: " << reg.iterations << "\nRMS distance: " << reg.rms
      << "\nfitness: " << reg.fitness << "\nfree motions: " << r.alignment.freeMotions.size()
      << "\nmodel: " << r.model.usedTriangles << " of " << r.model.triangles << " triangles used, "
      << (r.model.closed() ? "closed" : "not closed (the sign may not mean inside)") << '\n'
      << "points: " << m.measured << " measured, " << m.beyond << " beyond, " << m.invalid
      << " invalid, of " << m.points.size() << '\n'
      << "deviation: min " << r.stats.min << ", max " << r.stats.max << ", mean " << r.stats.mean
      << ", sd " << r.stats.stddev << ", RMS " << r.stats.rms << '\n'
      << "percentiles:";
  for (std::size_t i = 0; i < r.stats.percentiles.size(); ++i)
  {
    out << ' ' << r.stats.percentiles[i] << "% " << r.stats.percentileValues[i];
  }
  out << '\n';
  if (r.args.band())
  {
    // The fractions lie between 0 and 1 and are shown as percentages: 0.975 prints as 97.5%.
    out << "tolerance: [" << r.args.lower << ", " << r.args.upper << "]: " << r.stats.inside
        << " within (" << 100 * r.stats.fractionInside << "%), " << r.stats.below << " below ("
        << 100 * r.stats.fractionBelow << "%), " << r.stats.above << " above ("
        << 100 * r.stats.fractionAbove << "%): " << (r.pass ? "PASS" : "FAIL") << '\n';
  }
  std::cout << out.str();
}

// Writes the table to path and returns false, after a message, if the file cannot be opened or
// fully written. Binary mode keeps the line feeds as they are on platforms that would translate
// them.
bool writeCsv(const std::string& path, const partfile::PointSet& scan,
              const orvalign::SurfaceAlignment& alignment)
{
  std::ofstream file(path, std::ios::binary);
  if (file)
  {
    writeDeviationCsv(file, scan.xyz.data(), scan.size(), alignment.registration.transform,
                      alignment.deviation);
    // Closed before the check below because the last buffered bytes are written here: a full disk
    // may show up only now, and the destructor would drop that error silently.
    file.close();
  }
  if (!file)
  {
    std::cerr << "orvalign: cannot write '" << path << "'\n";
    return false;
  }
  return true;
}

// Runs the stages in order and returns the exit status. args is taken by value because the start
// pose read from the file is stored in its options.
int inspect(Arguments args)
{
  if (!args.initial.empty())
  {
    // Throws InitialPoseError, naming the file.
    args.options.initialGuess = readInitialPose(args.initial);
  }
  const partfile::Mesh mesh = partfile::readMesh(args.model);
  if (!mesh.ok())
  {
    std::cerr << "orvalign: " << mesh.error() << "\n";
    return inspectError;
  }
  const orvalign::Surface surface(mesh.xyz, mesh.triangles);
  if (!surface.isValid())
  {
    std::cerr << "orvalign: " << args.model << ": " << surface.error() << "\n";
    return inspectError;
  }
  const partfile::PointSet scan = partfile::readPoints(args.scan);
  if (!scan.ok())
  {
    std::cerr << "orvalign: " << scan.error() << "\n";
    return inspectError;
  }
  // One call gives both the pose and the measurement. Each has its own error, and both are checked
  // before the statistics are computed.
  const orvalign::SurfaceAlignment alignment = orvalign::alignToSurface(
      scan.xyz.data(), scan.size(), surface, args.options, orvalign::DeviationReport::Measure);
  const orvalign::Result& reg = alignment.registration;
  // Only Stop::Error ends the run here. Any other stop short of convergence still gets its table
  // and report, and ends in status 3 below.
  if (reg.stop == orvalign::Stop::Error)
  {
    std::cerr << "orvalign: " << reg.error << "\n";
    return inspectError;
  }
  if (!alignment.deviation.error.empty())
  {
    std::cerr << "orvalign: " << alignment.deviation.error << "\n";
    return inspectError;
  }
  const orvalign::DeviationStats stats =
      orvalign::deviationStats(alignment.deviation, args.lower, args.upper);
  if (!stats.error.empty())
  {
    std::cerr << "orvalign: " << stats.error << "\n";
    return inspectError;
  }
  // The table is written before the report and whether or not the registration converged, so runs
  // ending in status 3 or 4 leave it too. If writing it fails, no report is printed.
  if (!args.csv.empty() && !writeCsv(args.csv, scan, alignment))
  {
    return inspectError;
  }
  // The bins span the band only when both ends are finite, because an infinite range cannot be cut
  // into equal bins. With --lower -0.1, --upper 0.1 and 10 bins, each is 0.02 wide; with --upper
  // alone the overload without limits is used.
  const orvalign::DeviationHistogram histogram =
      std::isfinite(args.lower) && std::isfinite(args.upper)
          ? orvalign::deviationHistogram(alignment.deviation, args.lower, args.upper, args.bins)
          : orvalign::deviationHistogram(alignment.deviation, args.bins);
  // Only the JSON report shows the histogram, so its failure does not stop a plain one.
  if (args.json && !histogram.error.empty())
  {
    std::cerr << "orvalign: " << histogram.error << "\n";
    return inspectError;
  }
  const bool converged = reg.stop == orvalign::Stop::Converged;
  // A single point outside the band fails the scan, whatever the fraction inside. Convergence
  // plays no part in this value and is judged separately below.
  const bool pass = stats.below == 0 && stats.above == 0;
  const Report report{alignment, stats, surface.report(), histogram, args, pass};
  if (args.json)
  {
    printJson(report);
  }
  else
  {
    printPlain(report);
  }
  // Tested after the report is printed and before the tolerance: distances measured from an
  // unsettled pose do not support a verdict, so status 3 takes precedence over 4.
  if (!converged)
  {
    return notConverged;
  }
  if (!pass)
  {
    // The verdict on the error stream too, where a script reads why the status is not 0.
    std::cerr << "orvalign: out of tolerance: " << stats.below << " point(s) below " << args.lower
              << ", " << stats.above << " above " << args.upper << ", of " << stats.count
              << " measured\n";
    return outOfTolerance;
  }
  return withinTolerance;
}

} // namespace

// Turns every std::exception from parsing or inspecting into a message and status 2, so none of
// them leaves the subcommand.
int runInspect(int argc, char** argv)
{
  // Looked for before parsing, so a line that also contains mistakes still prints the usage text
  // to standard output and returns 0.
  if (helpRequested(argc, argv))
  {
    std::cout << usage;
    return withinTolerance;
  }
  try
  {
    return inspect(parseArguments(argc, argv));
  }
  catch (const UsageError& e)
  {
    // UsageError is itself a std::exception, so this handler must stay ahead of the general one,
    // or the usage text would not follow the message.
    std::cerr << "orvalign: " << e.what() << "\n" << usage;
    return inspectError;
  }
  catch (const std::exception& e) // InitialPoseError, exhausted memory
  {
    std::cerr << "orvalign: " << e.what() << "\n";
    return inspectError;
  }
}
