// The C++ side of the binding tests and of the overhead benchmark: the same calls on the same
// points, read from raw float32 files, printed exactly (hexadecimal floats) or timed.
//
//   orvalign_reference align|align-double SOURCE TARGET MAX_ITERATIONS POINT_TO_PLANE OVERLAP
//   THREADS
//     (align-double reads float64 files and calls the double overload)
//   orvalign_reference pc SOURCE TARGET MAX_ITERATIONS THREADS (THREADS < 0: four arguments)
//   orvalign_reference measure VERTICES TRIANGLES POINTS MAX_DISTANCE LOWER UPPER
//   orvalign_reference align-surface VERTICES TRIANGLES SCAN MAX_ITERATIONS OVERLAP
//   orvalign_reference coarse SCAN MODEL SEED THREADS
//   orvalign_reference read-points FILE | read-points-double FILE | read-mesh FILE
//   orvalign_reference time align|align-double|pc|pc-packed SOURCE TARGET REPEATS
//   orvalign_reference time-measure VERTICES TRIANGLES POINTS REPEATS
//   orvalign_reference time-histogram VERTICES TRIANGLES POINTS REPEATS
//     (a line per run: wall seconds, then the calling thread's CPU seconds)
#include <Orvalign/CoarseAlignment.h>
#include <Orvalign/Deviation.h>
#include <Orvalign/Orvalign.h>
#include <Orvalign/Registration.h>
#include <Orvalign/SurfaceAlignment.h>
#include <Partfile/Partfile.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
template <class T> std::vector<T> readRaw(const char* path)
{
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<T> values(bytes.size() / sizeof(T));
  std::copy(bytes.begin(), bytes.begin() + values.size() * sizeof(T),
            reinterpret_cast<char*>(values.data()));
  return values;
}

std::vector<std::vector<float>> nested(const std::vector<float>& xyz)
{
  std::vector<std::vector<float>> points(xyz.size() / 3);
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    points[i].assign(xyz.begin() + 3 * i, xyz.begin() + 3 * i + 3);
  }
  return points;
}

void printFloats(const char* name, const float* values, std::size_t count)
{
  std::printf("%s", name);
  for (std::size_t i = 0; i < count; ++i)
  {
    std::printf(" %a", double(values[i]));
  }
  std::printf("\n");
}

void printDoubles(const char* name, const double* values, std::size_t count)
{
  std::printf("%s", name);
  for (std::size_t i = 0; i < count; ++i)
  {
    std::printf(" %a", values[i]);
  }
  std::printf("\n");
}

// Every field of a Result the module hands out, exactly.
void printResult(const orvalign::Result& r)
{
  printFloats("transform", r.transform.data(), 12);
  printDoubles("matrix", r.matrix.data(), 16);
  std::printf("stop %s\niterations %d\nrms %a\nfitness %a\ncorrespondences %zu\n",
              orvalign::stopName(r.stop), r.iterations, r.rms, r.fitness, r.correspondences);
  std::printf("accepted %d\nconcerns", r.accepted ? 1 : 0);
  for (orvalign::Concern c : r.concerns)
  {
    std::printf(" %s", orvalign::concernName(c));
  }
  std::printf("\nunconstrained %d\nspacing %a\ninlier-distance %a\ninlier-step %a\n",
              r.unconstrainedMotions, r.targetSpacing, r.inlierDistance, r.inlierStep);
  printDoubles("covariance", r.covariance.data(), 36);
  printDoubles("centre", r.covarianceCentre.data(), 3);
  printDoubles("sigma-degrees", r.sigmaDegrees.data(), 3);
  printDoubles("sigma-translation", r.sigmaTranslation.data(), 3);
  printFloats("residuals", r.residuals.data(), r.residuals.size());
  printFloats("moved", r.movedSource.data(), r.movedSource.size());
  std::printf("warnings %zu\n", r.warnings.size());
}

orvalign::Options alignOptions(char** argv)
{
  orvalign::Options options;
  options.maxIterations = std::atoi(argv[0]);
  options.pointToPlane = std::atoi(argv[1]) != 0;
  options.overlap = std::atof(argv[2]);
  options.threads = std::atoi(argv[3]);
  options.keepResiduals = true;
  return options;
}

int alignCommand(char** argv)
{
  std::vector<float> source = readRaw<float>(argv[0]), target = readRaw<float>(argv[1]);
  printResult(orvalign::align(nested(source), nested(target), alignOptions(argv + 2)));
  return 0;
}

int alignDoubleCommand(char** argv)
{
  std::vector<double> source = readRaw<double>(argv[0]), target = readRaw<double>(argv[1]);
  printResult(orvalign::align(source.data(), source.size() / 3, target.data(), target.size() / 3,
                              alignOptions(argv + 2)));
  return 0;
}

int alignSurfaceCommand(char** argv)
{
  const orvalign::Surface surface(readRaw<float>(argv[0]), readRaw<std::uint32_t>(argv[1]));
  std::vector<float> scan = readRaw<float>(argv[2]);
  orvalign::Options options;
  options.maxIterations = std::atoi(argv[3]);
  options.overlap = std::atof(argv[4]);
  const orvalign::SurfaceAlignment a = orvalign::alignToSurface(
      scan.data(), scan.size() / 3, surface, options, orvalign::DeviationReport::Measure);
  printResult(a.registration);
  std::printf("free-motions %zu\n", a.freeMotions.size());
  for (const orvalign::PointDeviation& d : a.deviation.points)
  {
    std::printf("point %a %u %s\n", d.distance, d.triangle, orvalign::pointStatusName(d.status));
  }
  return 0;
}

int coarseCommand(char** argv)
{
  std::vector<float> scan = readRaw<float>(argv[0]), model = readRaw<float>(argv[1]);
  orvalign::CoarseOptions options;
  options.seed = std::strtoull(argv[2], nullptr, 10);
  options.threads = std::atoi(argv[3]);
  const orvalign::CoarseResult c =
      orvalign::coarseAlign(scan.data(), scan.size() / 3, model.data(), model.size() / 3, options);
  std::printf("stop %s\nambiguous %d\nhypotheses %zu\npairs %zu\n",
              orvalign::coarseStopName(c.stop), c.ambiguous ? 1 : 0, c.hypotheses, c.pairs);
  for (const orvalign::CoarseCandidate& candidate : c.candidates)
  {
    std::printf("score %a\n", candidate.score);
    printFloats("candidate", candidate.transform.data(), 12);
    printFloats("coarse", candidate.coarse.data(), 12);
  }
  return 0;
}

void printHistogram(const char* name, const orvalign::DeviationHistogram& h)
{
  std::printf("%s %zu %zu %zu", name, h.below, h.above, h.count);
  for (std::size_t n : h.counts)
  {
    std::printf(" %zu", n);
  }
  std::printf("\n");
  printDoubles((std::string(name) + "-edges").c_str(), h.edges.data(), h.edges.size());
  std::printf("%s-json %s\n", name, orvalign::toJson(h).c_str());
}

int pcCommand(char** argv)
{
  std::vector<std::vector<float>> source = nested(readRaw<float>(argv[0]));
  std::vector<std::vector<float>> target = nested(readRaw<float>(argv[1]));
  const int threads = std::atoi(argv[3]);
  float out[12];
  const bool ok = threads < 0 ? pcTransformation(source, target, out, std::atoi(argv[2]))
                              : pcTransformation(source, target, out, std::atoi(argv[2]), threads);
  std::printf("ok %d\n", ok ? 1 : 0);
  printFloats("transform", out, 12);
  return 0;
}

int measureCommand(char** argv)
{
  std::vector<float> vertices = readRaw<float>(argv[0]);
  std::vector<std::uint32_t> triangles = readRaw<std::uint32_t>(argv[1]);
  std::vector<float> points = readRaw<float>(argv[2]);
  orvalign::Surface surface(vertices, triangles);
  orvalign::MeasureOptions options;
  options.maxDistance = std::atof(argv[3]);
  orvalign::Measurement m = surface.measure(nested(points), options);
  for (const orvalign::PointDeviation& d : m.points)
  {
    std::printf("point %a %a %a %a %u %s\n", d.distance, d.closest[0], d.closest[1], d.closest[2],
                d.triangle, orvalign::pointStatusName(d.status));
  }
  orvalign::DeviationStats s = orvalign::deviationStats(m, std::atof(argv[4]), std::atof(argv[5]));
  std::printf("stats %zu %zu %zu %zu %a %a %a %a %a", s.count, s.below, s.inside, s.above, s.min,
              s.max, s.mean, s.rms, s.stddev);
  for (double p : s.percentileValues)
  {
    std::printf(" %a", p);
  }
  std::printf("\n");
  std::printf("stats-json %s\n", orvalign::toJson(s).c_str());
  // The histogram's three forms, as the module's tests call them.
  printHistogram("histogram-range", orvalign::deviationHistogram(m, 7));
  printHistogram("histogram-band",
                 orvalign::deviationHistogram(m, std::atof(argv[4]), std::atof(argv[5]), 5));
  printHistogram("histogram-edges", orvalign::deviationHistogram(m, {-1, -0.1, 0, 0.25, 2}));
  return 0;
}

int readCommand(const std::string& what, const char* path)
{
  if (what == "read-points")
  {
    partfile::PointSet points = partfile::readPoints(path);
    std::printf("ok %d\n", points.ok() ? 1 : 0);
    printFloats("xyz", points.xyz.data(), points.xyz.size());
    printFloats("normals", points.normals.data(), points.normals.size());
    return 0;
  }
  if (what == "read-points-double")
  {
    partfile::ReadOptions options;
    options.doubleCoordinates = true;
    partfile::PointSet points = partfile::readPoints(path, options);
    std::printf("ok %d\n", points.ok() ? 1 : 0);
    printDoubles("xyz", points.xyzDouble.data(), points.xyzDouble.size());
    return 0;
  }
  partfile::Mesh mesh = partfile::readMesh(path);
  std::printf("ok %d\n", mesh.ok() ? 1 : 0);
  printFloats("xyz", mesh.xyz.data(), mesh.xyz.size());
  std::printf("triangles");
  for (std::uint32_t index : mesh.triangles)
  {
    std::printf(" %u", index);
  }
  std::printf("\n");
  return 0;
}

// The calling thread's CPU time: on a loaded machine it leaves out the time the thread waited for
// a core, which wall time does not. The timed calls run on the calling thread alone.
double threadSeconds()
{
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// A line of one run's wall and CPU seconds.
class RunTimer
{
public:
  ~RunTimer()
  {
    std::printf("%.9f %.9f\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(),
                threadSeconds() - cpu);
  }

private:
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = threadSeconds();
};

// The C++ host's own calls: align on packed arrays (what the binding calls), pcTransformation on
// the lists of lists a C++ host holds already, and (pc-packed) on lists built from packed arrays
// inside the timing, as the binding must.
int timeCommand(char** argv)
{
  const std::string what = argv[0];
  std::vector<float> source = readRaw<float>(argv[1]), target = readRaw<float>(argv[2]);
  std::vector<std::vector<float>> src = nested(source), tgt = nested(target);
  // The double overload reads float64 files.
  const std::vector<double> sourceDouble =
      what == "align-double" ? readRaw<double>(argv[1]) : std::vector<double>();
  const std::vector<double> targetDouble =
      what == "align-double" ? readRaw<double>(argv[2]) : std::vector<double>();
  const int repeats = std::atoi(argv[3]);
  for (int i = 0; i < repeats; ++i)
  {
    const RunTimer timer;
    float out[12];
    if (what == "align-double")
    {
      orvalign::align(sourceDouble.data(), sourceDouble.size() / 3, targetDouble.data(),
                      targetDouble.size() / 3);
    }
    else if (what == "align")
    {
      orvalign::align(source.data(), source.size() / 3, target.data(), target.size() / 3);
    }
    else if (what == "pc-packed")
    {
      std::vector<std::vector<float>> packedSource = nested(source), packedTarget = nested(target);
      pcTransformation(packedSource, packedTarget, out, 50);
    }
    else
    {
      pcTransformation(src, tgt, out, 50);
    }
  }
  return 0;
}
// Surface::measure on packed points against a surface built once, outside the timing; with
// `histogram`, the histogram of 64 bins over the measured range of one measurement made
// outside the timing.
int timeMeasureCommand(char** argv, bool histogram)
{
  const std::vector<float> vertices = readRaw<float>(argv[0]);
  const std::vector<std::uint32_t> triangles = readRaw<std::uint32_t>(argv[1]);
  const std::vector<float> points = readRaw<float>(argv[2]);
  const orvalign::Surface surface(vertices, triangles);
  const int repeats = std::atoi(argv[3]);
  if (histogram)
  {
    const orvalign::Measurement m = surface.measure(points.data(), points.size() / 3);
    for (int i = 0; i < repeats; ++i)
    {
      const RunTimer timer;
      if (orvalign::deviationHistogram(m, 64).count != m.measured)
      {
        return 1;
      }
    }
    return 0;
  }
  for (int i = 0; i < repeats; ++i)
  {
    std::size_t measured = 0;
    {
      const RunTimer timer;
      measured = surface.measure(points.data(), points.size() / 3).points.size();
    }
    if (measured != points.size() / 3)
    {
      return 1;
    }
  }
  return 0;
}
} // namespace

int main(int argc, char** argv)
{
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "align" && argc == 8)
  {
    return alignCommand(argv + 2);
  }
  if (command == "align-double" && argc == 8)
  {
    return alignDoubleCommand(argv + 2);
  }
  if (command == "align-surface" && argc == 7)
  {
    return alignSurfaceCommand(argv + 2);
  }
  if (command == "coarse" && argc == 6)
  {
    return coarseCommand(argv + 2);
  }
  if (command == "pc" && argc == 6)
  {
    return pcCommand(argv + 2);
  }
  if (command == "measure" && argc == 8)
  {
    return measureCommand(argv + 2);
  }
  if ((command == "read-points" || command == "read-points-double" || command == "read-mesh") &&
      argc == 3)
  {
    return readCommand(command, argv[2]);
  }
  if (command == "time" && argc == 6)
  {
    return timeCommand(argv + 2);
  }
  if ((command == "time-measure" || command == "time-histogram") && argc == 6)
  {
    return timeMeasureCommand(argv + 2, command == "time-histogram");
  }
  std::fprintf(stderr, "usage: see the head of ReferenceRun.cpp\n");
  return 2;
}
