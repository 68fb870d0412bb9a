// How often orvalign::align finds the right answer on partial scans of a machined part, per
// configuration, and what it costs; then how quickly a cancelled run returns.
//   registration_robustness [--trials N] [--jobs N] [--iterations N] [--tolerance T] [--seed S]
//                           [--no-cancel]
// A trial succeeds when the rotation error is below 0.1 degrees and the translation error below
// 0.1% of the part size. Where Open3D is installed (scripts/deps --peers), its point-to-plane ICP
// with a Tukey loss runs on the same trials as a peer, and a table compares it with align's
// trimmed point-to-plane and align's own Tukey and Huber kernels. Trials run --jobs at a time
// (default: the usable cores, at most 4), each registration on one thread; times are per
// registration.

#include <Orvalign/Registration.h>

#include "Workers.h"
#ifdef WITH_OPEN3D_PEER
#include "Open3dPeer.h"
#endif

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using PointList = std::vector<std::vector<float>>;

constexpr double partSize = 100; // mm: the part spans 100 x 70
constexpr int targetPoints = 20000;
constexpr int fullScanPoints = 6000; // a scan of the whole part; partial scans in proportion
constexpr double noiseSigma = 0.0005 * partSize;
constexpr double successDegrees = 0.1;
constexpr double successTranslation = 0.001 * partSize;

/// A milled part's top face: a tilted plane with a fillet running off one edge, an off-centre
/// pocket, a boss and a shallow ridge; smooth and without symmetry.
double height(double u, double v)
{
  const double fillet = 8.0 / (1.0 + std::exp(-(u - 25.0) / 4.0));
  const double pocket = -6.0 * std::exp(-((u + 18) * (u + 18) + (v - 10) * (v - 10)) / 120.0);
  const double boss = 5.0 * std::exp(-((u - 5) * (u - 5) + (v + 20) * (v + 20)) / 40.0);
  const double ridge = 2.0 * std::cos((0.8 * u + 0.6 * v) / 9.0) * std::exp(-v * v / 900.0);
  return 0.05 * u + 0.08 * v + fillet + pocket + boss + ridge;
}

Eigen::Vector3d surfacePoint(std::mt19937& random)
{
  std::uniform_real_distribution<double> u(-50, 50), v(-35, 35);
  const double a = u(random), b = v(random);
  return {a, b, height(a, b)};
}

struct Cell
{
  double overlap, outliers, degrees;
};

struct Trial
{
  PointList source, target;
  Eigen::Isometry3d truth; // target = truth * source
};

/// A partial scan: the part of the surface on one side of a line of random direction that
/// holds `overlap` of its area, resampled, with outliers in the part's box and noise, seen from
/// a pose `degrees` about a random axis and up to 5% of the size away.
Trial makeTrial(const Cell& cell, unsigned seed)
{
  std::mt19937 random(seed);
  Trial trial;
  trial.target.reserve(targetPoints);
  for (int i = 0; i < targetPoints; ++i)
  {
    const Eigen::Vector3d p = surfacePoint(random);
    trial.target.push_back({float(p.x()), float(p.y()), float(p.z())});
  }

  std::uniform_real_distribution<double> unit(0, 1);
  const double angle = 2 * M_PI * unit(random);
  const Eigen::Vector2d direction(std::cos(angle), std::sin(angle));
  // The cut: the overlap quantile of the projections of a dense sample of the domain.
  std::vector<double> projections;
  for (int i = 0; i < 4000; ++i)
  {
    projections.push_back(direction.dot(surfacePoint(random).head<2>()));
  }
  std::sort(projections.begin(), projections.end());
  const double cut = projections[std::min<std::size_t>(
      projections.size() - 1, std::size_t(cell.overlap * projections.size()))];

  std::vector<Eigen::Vector3d> scan;
  const auto wanted = static_cast<std::size_t>(cell.overlap * fullScanPoints);
  std::normal_distribution<double> noise(0, noiseSigma);
  while (scan.size() < wanted)
  {
    const Eigen::Vector3d p = surfacePoint(random);
    if (cell.overlap < 1 && direction.dot(p.head<2>()) > cut)
    {
      continue;
    }
    scan.push_back(p + Eigen::Vector3d(noise(random), noise(random), noise(random)));
  }
  std::uniform_real_distribution<double> boxU(-50, 50), boxV(-35, 35), boxZ(-10, 20);
  const auto outliers = static_cast<std::size_t>(cell.outliers * wanted);
  for (std::size_t i = 0; i < outliers; ++i)
  {
    scan.push_back({boxU(random), boxV(random), boxZ(random)});
  }
  std::shuffle(scan.begin(), scan.end(), random);

  std::normal_distribution<double> gauss(0, 1);
  const Eigen::Vector3d axis =
      Eigen::Vector3d(gauss(random), gauss(random), gauss(random)).normalized();
  const Eigen::Vector3d shift =
      Eigen::Vector3d(gauss(random), gauss(random), gauss(random)).normalized() *
      (0.05 * partSize * unit(random));
  trial.truth = Eigen::Translation3d(shift) * Eigen::AngleAxisd(cell.degrees * M_PI / 180, axis);
  const Eigen::Isometry3d toSource = trial.truth.inverse();
  trial.source.reserve(scan.size());
  for (const Eigen::Vector3d& p : scan)
  {
    const Eigen::Vector3d q = toSource * p;
    trial.source.push_back({float(q.x()), float(q.y()), float(q.z())});
  }
  return trial;
}

struct Config
{
  const char* name;
  double overlap;
  bool pointToPlane;
  bool open3dTukey = false; // the peer: Open3D's point-to-plane ICP with a Tukey loss
  orvalign::RobustKernel kernel = orvalign::RobustKernel::None;
};

// Open3D's robust ICP as its users tune it for such scans: Tukey's k = 1, pairs within 20 mm.
constexpr double tukeyK = 1.0;
constexpr double tukeyMaxDistance = 20.0;
constexpr int tukeyNormalNeighbours = 10; // as many as align's own normals use

// align's own robust kernels, set as the peer's loss is: k = 1, pairs within 20 mm.
const std::vector<Config> configs = {
    {"plain", 1.0, false},
    {"overlap 0.5", 0.5, false},
    {"overlap 0.7", 0.7, false},
    {"auto", 0.0, false},
    {"auto+p2plane", 0.0, true},
    {"p2plane", 1.0, true},
    {"tukey", 1.0, true, false, orvalign::RobustKernel::Tukey},
    {"huber", 1.0, true, false, orvalign::RobustKernel::Huber},
#ifdef WITH_OPEN3D_PEER
    {"o3d tukey", 0.0, true, true},
#endif
};
const std::size_t configCount = configs.size();

struct Outcome
{
  bool success;
  double degrees, translation; // the errors of the pose
  bool accepted;               // the result's own verdict
  double inlierStep;
  int iterations;
  double milliseconds;
};

Outcome runOne(const Trial& trial, const Config& config, int iterations, double tolerance)
{
  std::array<double, 16> transform{};
  orvalign::Result result;
  auto start = Clock::now();
#ifdef WITH_OPEN3D_PEER
  if (config.open3dTukey)
  {
    start = Clock::now();
    const Eigen::Matrix4d m =
        peer::open3dTukeyPointToPlane(trial.source, trial.target, tukeyK, tukeyMaxDistance,
                                      iterations, tolerance, tukeyNormalNeighbours, 1);
    for (int i = 0; i < 16; ++i)
    {
      transform[i] = m(i / 4, i % 4);
    }
    result.accepted = true; // Open3D gives no verdict
  }
  else
#endif
  {
    orvalign::Options options;
    options.maxIterations = iterations;
    options.convergenceTolerance = tolerance;
    options.overlap = config.overlap;
    options.pointToPlane = config.pointToPlane;
    if (config.kernel != orvalign::RobustKernel::None)
    {
      options.robustKernel = config.kernel;
      options.robustScale = tukeyK;
      options.maxCorrespondenceDistance = tukeyMaxDistance;
    }
    start = Clock::now();
    result = orvalign::align(trial.source, trial.target, options);
    std::copy(result.transform.begin(), result.transform.end(), transform.begin());
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

  Eigen::Matrix3d r;
  Eigen::Vector3d t;
  for (int i = 0; i < 3; ++i)
  {
    for (int j = 0; j < 3; ++j)
    {
      r(i, j) = transform[4 * i + j];
    }
    t(i) = transform[4 * i + 3];
  }
  const Eigen::Matrix3d delta = r * trial.truth.rotation().transpose();
  const double degrees = std::acos(std::clamp((delta.trace() - 1) / 2, -1.0, 1.0)) * 180 / M_PI;
  const double translation = (t - trial.truth.translation()).norm();
  const bool ok = (config.open3dTukey || result.stop != orvalign::Stop::Error) &&
                  degrees < successDegrees && translation < successTranslation;
  return {ok, degrees, translation, result.accepted, result.inlierStep, result.iterations, ms};
}

double median(std::vector<double> values)
{
  if (values.empty())
  {
    return NAN;
  }
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

/// How well Result::accepted separates the correct results from the wrong ones, per
/// configuration over every trial of every cell.
void verdictTable(const std::vector<std::vector<std::vector<Outcome>>>& outcomes)
{
  std::printf("\nverdict (Result::accepted with the default minFitness, maxRms and degeneracy "
              "threshold; the inlier step in sigmas: the largest of the correct results, the "
              "smallest of the wrong)\n%-14s %8s %12s %8s %12s %16s %14s\n",
              "config", "correct", "accepted %", "wrong", "rejected %", "step correct max",
              "step wrong min");
  auto percent = [](int part, int whole) { return whole ? 100.0 * part / whole : NAN; };
  int allCorrect = 0, allAccepted = 0, allWrong = 0, allRejected = 0;
  for (std::size_t k = 0; k < configCount; ++k)
  {
    if (configs[k].open3dTukey)
    {
      continue; // no verdict to judge
    }
    int correct = 0, accepted = 0, wrong = 0, rejected = 0;
    double correctStep = 0, wrongStep = HUGE_VAL;
    for (const auto& cell : outcomes)
    {
      for (const Outcome& o : cell[k])
      {
        (o.success ? correctStep : wrongStep) =
            o.success ? std::max(correctStep, o.inlierStep) : std::min(wrongStep, o.inlierStep);
        correct += o.success;
        accepted += o.success && o.accepted;
        wrong += !o.success;
        rejected += !o.success && !o.accepted;
      }
    }
    std::printf("%-14s %8d %12.1f %8d %12.1f %16.3g %14.3g\n", configs[k].name, correct,
                percent(accepted, correct), wrong, percent(rejected, wrong),
                correct ? correctStep : NAN, wrong ? wrongStep : NAN);

    allCorrect += correct;
    allAccepted += accepted;
    allWrong += wrong;
    allRejected += rejected;
  }
  std::printf("%-14s %8d %12.1f %8d %12.1f\n", "all", allCorrect, percent(allAccepted, allCorrect),
              allWrong, percent(allRejected, allWrong));
}

/// Robust registration against the peer's: per cell, the success, the median errors of the
/// successful trials and the median time of Open3D's Tukey ICP and of each of align's robust
/// configurations (the trimmed point-to-plane and the kernels), and the ratio of the peer's
/// median time to ours (above 1: ours is faster).
void peerComparison(const std::vector<Cell>& cells,
                    const std::vector<std::vector<std::vector<Outcome>>>& outcomes)
{
  std::size_t theirs = configCount;
  std::vector<std::size_t> ours;
  for (std::size_t k = 0; k < configCount; ++k)
  {
    const std::string name = configs[k].name;
    if (name == "auto+p2plane" || configs[k].kernel != orvalign::RobustKernel::None)
    {
      ours.push_back(k);
    }
    theirs = configs[k].open3dTukey ? k : theirs;
  }
  if (theirs == configCount)
  {
    std::printf("\n(Open3D not found: no comparison with its Tukey ICP; scripts/deps --peers)\n");
    return;
  }
  struct Summary
  {
    double rate, ms, degrees, translation;
  };
  auto summary = [&](std::size_t c, std::size_t k)
  {
    std::vector<double> times, degrees, translations;
    int successes = 0;
    for (const Outcome& o : outcomes[c][k])
    {
      successes += o.success;
      times.push_back(o.milliseconds);
      if (o.success)
      {
        degrees.push_back(o.degrees);
        translations.push_back(o.translation);
      }
    }
    return Summary{100.0 * successes / double(outcomes[c][k].size()), median(times),
                   median(degrees), median(translations)};
  };
  std::printf(
      "\nrobust registration against Open3D's point-to-plane ICP with a Tukey loss (k = %g, "
      "pairs within %g mm), one thread each: success %%, median error of the successes "
      "(degrees, mm), median ms, and the ratio Open3D ms / ours ms\n%-22s %28s",
      tukeyK, tukeyMaxDistance, "overlap outliers rot", "Open3D tukey");
  for (std::size_t k : ours)
  {
    std::printf(" %35s", configs[k].name);
  }
  std::printf("\n");
  std::vector<std::vector<double>> ratios(ours.size());
  for (std::size_t c = 0; c < cells.size(); ++c)
  {
    const Summary peer = summary(c, theirs);
    std::printf("%5.0f%% %6.0f%% %6.0f\xC2\xB0    %4.0f %7.4f %6.4f %7.1f", cells[c].overlap * 100,
                cells[c].outliers * 100, cells[c].degrees, peer.rate, peer.degrees,
                peer.translation, peer.ms);
    for (std::size_t j = 0; j < ours.size(); ++j)
    {
      const Summary mine = summary(c, ours[j]);
      ratios[j].push_back(peer.ms / mine.ms);
      std::printf("    %4.0f %7.4f %6.4f %7.1f %5.2fx", mine.rate, mine.degrees, mine.translation,
                  mine.ms, peer.ms / mine.ms);
    }
    std::printf("\n");
  }
  std::printf("%-22s %28s", "ratio min / median", "");
  for (std::vector<double>& r : ratios)
  {
    std::printf(" %23.2fx / %5.2fx", *std::min_element(r.begin(), r.end()), median(r));
  }
  std::printf("\n");
}

/// Runs the trials of every cell and configuration, `jobs` registrations at a time.
void robustness(int trials, unsigned jobs, int iterations, double tolerance, unsigned seed)
{
  std::vector<Cell> cells;
  for (double overlap : {1.0, 0.7, 0.5})
  {
    for (double outliers : {0.0, 0.1})
    {
      for (double degrees : {5.0, 10.0, 15.0})
      {
        cells.push_back({overlap, outliers, degrees});
      }
    }
  }

  struct Task
  {
    std::size_t cell;
    int trial;
  };
  std::vector<Task> tasks;
  for (std::size_t c = 0; c < cells.size(); ++c)
  {
    for (int t = 0; t < trials; ++t)
    {
      tasks.push_back({c, t});
    }
  }
  // outcomes[cell][config][trial]
  std::vector<std::vector<std::vector<Outcome>>> outcomes(
      cells.size(), std::vector<std::vector<Outcome>>(configCount, std::vector<Outcome>(trials)));

  std::atomic<std::size_t> next{0};
  auto worker = [&]
  {
    for (std::size_t i; (i = next++) < tasks.size();)
    {
      const Task& task = tasks[i];
      const Trial trial =
          makeTrial(cells[task.cell], seed + 7919u * unsigned(task.cell) + unsigned(task.trial));
      for (std::size_t k = 0; k < configCount; ++k)
      {
        outcomes[task.cell][k][task.trial] = runOne(trial, configs[k], iterations, tolerance);
      }
    }
  };
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (unsigned j = 0; j < jobs; ++j)
  {
    pool.emplace_back(worker);
  }
  for (std::thread& t : pool)
  {
    t.join();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::printf("Robustness: %d trials per cell, %d target points, full scan %d points, "
              "noise %.3g mm on a %.0f mm part, at most %d iterations, tolerance %g\n",
              trials, targetPoints, fullScanPoints, noiseSigma, partSize, iterations, tolerance);
  std::printf("success: rotation < %.1f deg and translation < %.2f mm; %u jobs, %.0f s\n",
              successDegrees, successTranslation, jobs, seconds);
  const char* titles[] = {"success rate (%)", "median iterations",
                          "median time per registration (ms)"};
  for (int table = 0; table < 3; ++table)
  {
    std::printf("\n%s\n%-22s", titles[table], "overlap outliers rot");
    for (const Config& config : configs)
    {
      std::printf(" %12s", config.name);
    }
    std::printf("\n");
    for (std::size_t c = 0; c < cells.size(); ++c)
    {
      std::printf("%5.0f%% %6.0f%% %6.0f\xC2\xB0   ", cells[c].overlap * 100,
                  cells[c].outliers * 100, cells[c].degrees);
      for (std::size_t k = 0; k < configCount; ++k)
      {
        const std::vector<Outcome>& runs = outcomes[c][k];
        std::vector<double> values;
        int successes = 0;
        for (const Outcome& o : runs)
        {
          successes += o.success;
          values.push_back(table == 1 ? double(o.iterations) : o.milliseconds);
        }
        if (table == 0)
        {
          std::printf(" %12.0f", 100.0 * successes / double(runs.size()));
        }
        else
        {
          std::printf(" %12.1f", median(values));
        }
      }
      std::printf("\n");
    }
  }
  peerComparison(cells, outcomes);
  verdictTable(outcomes);
}

/// One million source and target points; onIteration stops the run at iteration 3. The time
/// of one iteration is the mean of iterations 2 and 3 (the first also builds nothing, but the
/// tree is built before it); the cancel latency runs from the callback's return to align's.
void cancelLatency(int threads)
{
  std::mt19937 random(12345);
  const int count = 1000000;
  PointList source, target;
  source.reserve(count);
  target.reserve(count);
  const Eigen::Isometry3d motion(
      Eigen::AngleAxisd(5 * M_PI / 180, Eigen::Vector3d(0.3, 0.5, 1).normalized()));
  for (int i = 0; i < count; ++i)
  {
    const Eigen::Vector3d p = surfacePoint(random);
    const Eigen::Vector3d q = motion.inverse() * surfacePoint(random);
    target.push_back({float(p.x()), float(p.y()), float(p.z())});
    source.push_back({float(q.x()), float(q.y()), float(q.z())});
  }
  std::vector<Clock::time_point> marks;
  Clock::time_point returned;
  orvalign::Options options;
  options.threads = threads;
  options.onIteration = [&](const orvalign::Iteration& step)
  {
    marks.push_back(Clock::now());
    if (step.index < 3)
    {
      return true;
    }
    returned = Clock::now();
    return false;
  };
  const auto start = Clock::now();
  const orvalign::Result result = orvalign::align(source, target, options);
  const auto end = Clock::now();
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const double iteration = ms(marks[2] - marks[0]) / 2;
  const double latency = ms(end - returned);
  std::printf("\nCancel at iteration 3 of 1M points, threads %d: stop %s after %d iterations; "
              "first iteration (with the tree) %.0f ms, one iteration %.0f ms, return after "
              "cancel %.0f ms = %.2fx one iteration\n",
              threads, orvalign::stopName(result.stop), result.iterations, ms(marks[0] - start),
              iteration, latency, latency / iteration);
}

} // namespace

int main(int argc, char** argv)
{
  int trials = 30, iterations = 50;
  double tolerance = 1e-6;
  unsigned jobs = std::min(orvalign::usableCores(), 4u), seed = 20261224;
  bool cancel = true;
  for (int i = 1; i < argc; ++i)
  {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--trials" && hasValue)
    {
      trials = std::max(1, std::atoi(argv[++i]));
    }
    else if (arg == "--jobs" && hasValue)
    {
      jobs = unsigned(std::max(1, std::atoi(argv[++i])));
    }
    else if (arg == "--iterations" && hasValue)
    {
      iterations = std::atoi(argv[++i]);
    }
    else if (arg == "--tolerance" && hasValue)
    {
      tolerance = std::atof(argv[++i]);
    }
    else if (arg == "--seed" && hasValue)
    {
      seed = unsigned(std::atoll(argv[++i]));
    }
    else if (arg == "--no-cancel")
    {
      cancel = false;
    }
    else
    {
      std::fprintf(stderr,
                   "usage: registration_robustness [--trials N] [--jobs N] [--iterations N] "
                   "[--tolerance T] [--seed S] [--no-cancel]\n");
      return 2;
    }
  }
  robustness(trials, jobs, iterations, tolerance, seed);
  if (cancel)
  {
    cancelLatency(1);
    cancelLatency(0);
  }
  return 0;
}
