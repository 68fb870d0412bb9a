// Coarse alignment with no initial guess: how often coarseAlign finds the pose, beside Open3D's
// feature RANSAC and FGR (where installed) and PCL's SampleConsensusPrerejective on the same
// descriptors, on the same trials in the same run; and how well it flags symmetric fits.
//   registration_coarse [--trials N] [--all-trials N] [--jobs N] [--seed S] [--no-pcl]
//                       [--no-cancel] [--verbose]
// It ends with the latency of a cancel from the progress callback on a large scan.
// Parts: a machined block, a free-form solid (no bunny scan ships with Debian's PCL packages: a
// lobed organic shape stands in), a four-fold symmetric flange and a keyed one. A trial turns
// the scan by a rotation uniform over SO(3) and shifts it up to the part's size; it sees 100%,
// 70% or 50% of the surface (cut by a plane of random direction), with 0% or 5% outliers in the
// part's box and noise of 0.05% of the size. Success: within 1 degree and 1% of the size after
// refinement (every method's pose is refined by the same align call), or of a pose the scan fits
// equally well (a symmetry of the part: see below). --trials trials per part and cell run with
// each method on one thread, --jobs at a time; --all-trials of them again on every core, one at
// a time.
//
// Truly ambiguous: a symmetry S of the plain flange (turns by 90 degrees, the flip) whose pose
// S * truth, refined, scores within 5% of the truth's score. Every trial of the plain flange is;
// a trial of the keyed flange is when the cut hides the flat and the counterbore.

#include <Orvalign/CoarseAlignment.h>
#include <Orvalign/Registration.h>

#include "SampledParts.h"
#include "ShapeDescriptors.h"
#include "Workers.h"

#ifdef WITH_OPEN3D_PEER
#include "Open3dCoarsePeer.h"
#endif

#include <pcl/registration/sample_consensus_prerejective.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace orvalign::test;
using Clock = std::chrono::steady_clock;
using PointList = std::vector<std::vector<float>>;

constexpr std::size_t modelPoints = 20000;
constexpr std::size_t scanPoints = 8000; // of the whole surface; a partial scan keeps its share
constexpr double noiseFraction = 0.0005;
constexpr double successDegrees = 1;
constexpr double successFraction = 0.01;

struct Part
{
  const char* name;
  std::function<Samples(std::size_t, Random&)> sample;
  bool symmetricFamily; // the flange's symmetries are candidates for an equal fit
};

const Part parts[] = {
    {"block", [](std::size_t n, Random& r) { return machinedBlock(n, r); }, false},
    {"freeform", [](std::size_t n, Random& r) { return freeform(n, r); }, false},
    {"flange", [](std::size_t n, Random& r) { return flange(n, r, false); }, true},
    {"keyed flange", [](std::size_t n, Random& r) { return flange(n, r, true); }, true},
};
constexpr std::size_t partCount = sizeof parts / sizeof parts[0];

struct Cell
{
  double overlap, outliers;
};
const Cell cells[] = {{1.0, 0.0}, {1.0, 0.05}, {0.7, 0.0}, {0.7, 0.05}, {0.5, 0.0}, {0.5, 0.05}};
constexpr std::size_t cellCount = sizeof cells / sizeof cells[0];

enum Method
{
  Ours,
  PclPrerejective,
  Open3dRansac,
  Open3dFgr,
  methodCount
};
const char* methodNames[methodCount] = {"coarseAlign", "PCL prerej.", "O3D RANSAC", "O3D FGR"};

struct Trial
{
  PointList scan, model;
  Eigen::Isometry3d truth; // model = truth * scan
  double size;
  std::vector<Eigen::Isometry3d> equivalent; // truth and the poses that fit as well
  bool trulyAmbiguous = false;
};

PointList toList(const Samples& points, const Eigen::Isometry3d& pose)
{
  PointList out;
  out.reserve(points.size());
  for (const Eigen::Vector3d& p : points)
  {
    const Eigen::Vector3d q = pose * p;
    out.push_back({float(q.x()), float(q.y()), float(q.z())});
  }
  return out;
}

std::array<float, 12> rows(const Eigen::Matrix4d& m)
{
  std::array<float, 12> out;
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      out[4 * r + c] = float(m(r, c));
    }
  }
  return out;
}

Eigen::Isometry3d isometry(const std::array<float, 12>& rows)
{
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      m(r, c) = rows[4 * r + c];
    }
  }
  return Eigen::Isometry3d(m);
}

double voxelFor(const PointList& model)
{
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(1e30), hi = -lo;
  for (const auto& p : model)
  {
    const Eigen::Vector3d q(p[0], p[1], p[2]);
    lo = lo.cwiseMin(q);
    hi = hi.cwiseMax(q);
  }
  return (hi - lo).norm() / 40; // coarseAlign's default, for every method
}

orvalign::Result refine(const PointList& scan, const PointList& model, const Eigen::Matrix4d& guess,
                        double voxel, double inlier)
{
  orvalign::Options o = orvalign::CoarseOptions::defaultRefinement();
  o.maxCorrespondenceDistance = inlier > 0 ? inlier : 2 * voxel;
  o.initialGuess = rows(guess);
  const Eigen::Matrix3d r = guess.topLeftCorner<3, 3>();
  if (!guess.allFinite() || (r.transpose() * r - Eigen::Matrix3d::Identity()).norm() > 1e-4)
  {
    o.initialGuess = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  }
  return orvalign::align(scan, model, o);
}

Trial makeTrial(const Part& part, const Cell& cell, unsigned seed)
{
  Random random(seed);
  Trial trial;
  const Samples model = part.sample(modelPoints, random);
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(1e30), hi = -lo;
  for (const Eigen::Vector3d& p : model)
  {
    lo = lo.cwiseMin(p);
    hi = hi.cwiseMax(p);
  }
  trial.size = (hi - lo).maxCoeff();
  trial.model = toList(model, Eigen::Isometry3d::Identity());

  std::normal_distribution<double> gauss(0, 1);
  Samples all = part.sample(scanPoints, random);
  Samples seen;
  if (cell.overlap < 1)
  {
    const Eigen::Vector3d d =
        Eigen::Vector3d(gauss(random), gauss(random), gauss(random)).normalized();
    std::vector<double> along;
    for (const Eigen::Vector3d& p : all)
    {
      along.push_back(d.dot(p));
    }
    std::vector<double> sorted = along;
    std::sort(sorted.begin(), sorted.end());
    const double cut = sorted[std::size_t(cell.overlap * double(sorted.size() - 1))];
    for (std::size_t i = 0; i < all.size(); ++i)
    {
      if (along[i] <= cut)
      {
        seen.push_back(all[i]);
      }
    }
  }
  else
  {
    seen = all;
  }
  std::normal_distribution<double> noise(0, noiseFraction * trial.size);
  for (Eigen::Vector3d& p : seen)
  {
    p += Eigen::Vector3d(noise(random), noise(random), noise(random));
  }
  const std::size_t outliers = std::size_t(cell.outliers * double(seen.size()));
  const Eigen::Vector3d margin = 0.1 * (hi - lo);
  for (std::size_t i = 0; i < outliers; ++i)
  {
    seen.push_back({uniform(random, lo.x() - margin.x(), hi.x() + margin.x()),
                    uniform(random, lo.y() - margin.y(), hi.y() + margin.y()),
                    uniform(random, lo.z() - margin.z(), hi.z() + margin.z())});
  }
  std::shuffle(seen.begin(), seen.end(), random);

  // Uniform over SO(3): a normalised 4-D Gaussian; the shift uniform in the ball of the size.
  const Eigen::Quaterniond q(gauss(random), gauss(random), gauss(random), gauss(random));
  Eigen::Vector3d shift;
  do
  {
    shift = Eigen::Vector3d(uniform(random, -1, 1), uniform(random, -1, 1), uniform(random, -1, 1));
  } while (shift.norm() > 1);
  trial.truth = Eigen::Translation3d(trial.size * shift) * q.normalized();
  trial.scan = toList(seen, trial.truth.inverse());
  trial.equivalent.push_back(trial.truth);
  return trial;
}

/// Which symmetric poses fit as well as the truth (the score of coarseAlign at its distance).
void classify(Trial& trial, const Part& part, double scoreDistance, double voxel)
{
  if (!part.symmetricFamily)
  {
    return;
  }
  const double truthScore =
      refine(trial.scan, trial.model, trial.truth.matrix(), voxel, scoreDistance).fitness;
  for (const Eigen::Isometry3d& s : flangeSymmetries())
  {
    if (s.isApprox(Eigen::Isometry3d::Identity()))
    {
      continue;
    }
    const Eigen::Isometry3d other = s * trial.truth;
    const orvalign::Result r =
        refine(trial.scan, trial.model, other.matrix(), voxel, scoreDistance);
    if (r.fitness >= 0.95 * truthScore)
    {
      trial.equivalent.push_back(isometry(r.transform));
      trial.trulyAmbiguous = true;
    }
  }
}

bool success(const Trial& trial, const std::array<float, 12>& pose)
{
  const Eigen::Isometry3d p = isometry(pose);
  for (const Eigen::Isometry3d& e : trial.equivalent)
  {
    const Eigen::Matrix3d delta = p.rotation() * e.rotation().transpose();
    const double degrees = std::acos(std::clamp((delta.trace() - 1) / 2, -1.0, 1.0)) * 180 / M_PI;
    if (degrees < successDegrees &&
        (p.translation() - e.translation()).norm() < successFraction * trial.size)
    {
      return true;
    }
  }
  return false;
}

/// PCL's prerejective consensus on coarseAlign's descriptors, as its tutorial sets it up.
Eigen::Matrix4d pclPrerejective(const PointList& scan, const PointList& model, double voxel)
{
  using Cloud = pcl::PointCloud<pcl::PointXYZ>;
  auto describe = [voxel](const PointList& list)
  {
    Cloud cloud;
    for (const auto& p : list)
    {
      cloud.push_back(pcl::PointXYZ(p[0], p[1], p[2]));
    }
    return orvalign::describeShape(orvalign::thinOnGrid(cloud, voxel), 2 * voxel, 5 * voxel,
                                   nullptr);
  };
  const orvalign::ShapeDescriptors s = describe(scan), m = describe(model);
  pcl::SampleConsensusPrerejective<pcl::PointXYZ, pcl::PointXYZ, pcl::FPFHSignature33> align;
  align.setInputSource(s.points);
  align.setSourceFeatures(s.features);
  align.setInputTarget(m.points);
  align.setTargetFeatures(m.features);
  align.setMaximumIterations(50000);
  align.setNumberOfSamples(3);
  align.setCorrespondenceRandomness(3);
  align.setSimilarityThreshold(0.9f);
  align.setMaxCorrespondenceDistance(float(1.5 * voxel));
  align.setInlierFraction(0.25f);
  Cloud out;
  align.align(out);
  if (!align.hasConverged())
  {
    return Eigen::Matrix4d::Identity();
  }
  return align.getFinalTransformation().cast<double>();
}

struct Outcome
{
  bool ran = false, ok = false, flagged = false;
  double seconds = 0;
  orvalign::CoarseResult ours; // for the thread-count comparison
};

Outcome runMethod(Method method, const Trial& trial, int threads, unsigned seed)
{
  Outcome out;
  const auto start = Clock::now();
  if (method == Ours)
  {
    orvalign::CoarseOptions o;
    o.threads = threads;
    o.seed = seed;
    out.ours = orvalign::coarseAlign(trial.scan, trial.model, o);
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    out.ran = true;
    out.ok = !out.ours.candidates.empty() && success(trial, out.ours.candidates[0].transform);
    out.flagged = out.ours.ambiguous;
    return out;
  }
  const double voxel = voxelFor(trial.model);
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  if (method == PclPrerejective)
  {
    pose = pclPrerejective(trial.scan, trial.model, voxel);
  }
  else
  {
#ifdef WITH_OPEN3D_PEER
    pose = peer::open3dGlobal(method == Open3dRansac ? peer::GlobalMethod::Ransac
                                                     : peer::GlobalMethod::Fgr,
                              trial.scan, trial.model, voxel, threads, int(seed));
#else
    return out;
#endif
  }
  const orvalign::Result refined = refine(trial.scan, trial.model, pose, voxel, 0);
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.ran = true;
  out.ok = refined.stop != orvalign::Stop::Error && success(trial, refined.transform);
  return out;
}

bool identical(const orvalign::CoarseResult& a, const orvalign::CoarseResult& b)
{
  if (a.candidates.size() != b.candidates.size() || a.ambiguous != b.ambiguous ||
      a.hypotheses != b.hypotheses)
  {
    return false;
  }
  for (std::size_t i = 0; i < a.candidates.size(); ++i)
  {
    if (std::memcmp(a.candidates[i].transform.data(), b.candidates[i].transform.data(),
                    sizeof(float) * 12) != 0 ||
        a.candidates[i].score != b.candidates[i].score)
    {
      return false;
    }
  }
  return true;
}

double median(std::vector<double> v)
{
  if (v.empty())
  {
    return NAN;
  }
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

struct Record
{
  std::size_t part, cell;
  int trial;
  bool trulyAmbiguous = false;
  Outcome one[methodCount], all[methodCount];
  bool allRan = false;
};

void printTable(const char* title, const std::vector<Record>& records, bool allThreads)
{
  std::printf("\n%s\n%-13s %-9s %6s", title, "part", "overlap/out", "trials");
  for (const char* name : methodNames)
  {
    std::printf(" %12s %8s", name, "ms");
  }
  std::printf("\n");
  double total[methodCount] = {};
  int totalRuns = 0;
  for (std::size_t p = 0; p < partCount; ++p)
  {
    for (std::size_t c = 0; c < cellCount; ++c)
    {
      int trials = 0, wins[methodCount] = {};
      std::vector<double> ms[methodCount];
      for (const Record& r : records)
      {
        if (r.part != p || r.cell != c || (allThreads && !r.allRan))
        {
          continue;
        }
        ++trials;
        for (int m = 0; m < methodCount; ++m)
        {
          const Outcome& o = allThreads ? r.all[m] : r.one[m];
          if (o.ran)
          {
            wins[m] += o.ok;
            ms[m].push_back(1e3 * o.seconds);
          }
        }
      }
      if (!trials)
      {
        continue;
      }
      totalRuns += trials;
      std::printf("%-13s %3.0f%%/%2.0f%%   %6d", parts[p].name, 100 * cells[c].overlap,
                  100 * cells[c].outliers, trials);
      for (int m = 0; m < methodCount; ++m)
      {
        total[m] += wins[m];
        if (ms[m].empty())
        {
          std::printf(" %12s %8s", "-", "-");
        }
        else
        {
          std::printf(" %11.0f%% %8.0f", 100.0 * wins[m] / trials, median(ms[m]));
        }
      }
      std::printf("\n");
    }
  }
  std::printf("%-13s %-9s %6d", "all", "", totalRuns);
  for (int m = 0; m < methodCount; ++m)
  {
    std::printf(" %11.1f%% %8s", totalRuns ? 100.0 * total[m] / totalRuns : 0.0, "");
  }
  std::printf("\n");
}

/// How soon coarseAlign returns after its progress callback says stop, on a large scan of the
/// keyed flange: a cancel in each stage, on one thread and on every core.
void printCancelLatency(unsigned seed)
{
  Random random(seed);
  constexpr std::size_t largeModel = 400000, largeScan = 200000;
  const PointList model = toList(flange(largeModel, random, true), Eigen::Isometry3d::Identity());
  const Eigen::Isometry3d truth = Eigen::Translation3d(20, -10, 5) *
                                  Eigen::AngleAxisd(2.0, Eigen::Vector3d(1, 2, -1).normalized());
  const PointList scan = toList(flange(largeScan, random, true), truth.inverse());
  const struct
  {
    const char* where;
    std::function<bool(const orvalign::CoarseProgress&)> stopHere;
  } cases[] = {
      {"descriptors", [](const orvalign::CoarseProgress& p)
       { return p.stage == orvalign::CoarseStage::Descriptors && p.fraction > 0.1; }},
      {"pairing",
       [](const orvalign::CoarseProgress& p) { return p.stage == orvalign::CoarseStage::Pairing; }},
      {"consensus", [](const orvalign::CoarseProgress& p)
       { return p.stage == orvalign::CoarseStage::Consensus && p.hypotheses >= 8192; }},
      {"full refinement", [](const orvalign::CoarseProgress& p) { return p.fraction > 0.9; }},
  };
  std::printf("\ncancel latency: model %zu points, scan %zu; ms from the callback's false to "
              "the return (the whole uncancelled call for scale)\n%-16s %10s %10s\n",
              largeModel, largeScan, "cancelled in", "1 thread", "all cores");
  double whole[2] = {};
  for (int t = 0; t < 2; ++t)
  {
    orvalign::CoarseOptions o;
    o.threads = t == 0 ? 1 : 0;
    whole[t] = orvalign::coarseAlign(scan, model, o).seconds;
  }
  for (const auto& c : cases)
  {
    double latency[2] = {NAN, NAN};
    for (int t = 0; t < 2; ++t)
    {
      orvalign::CoarseOptions o;
      o.threads = t == 0 ? 1 : 0;
      Clock::time_point said{};
      o.onProgress = [&](const orvalign::CoarseProgress& p)
      {
        if (c.stopHere(p))
        {
          said = Clock::now();
          return false;
        }
        return true;
      };
      const orvalign::CoarseResult r = orvalign::coarseAlign(scan, model, o);
      if (r.stop == orvalign::CoarseStop::Cancelled)
      {
        latency[t] = 1e3 * std::chrono::duration<double>(Clock::now() - said).count();
      }
    }
    std::printf("%-16s %10.2f %10.2f\n", c.where, latency[0], latency[1]);
  }
  std::printf("%-16s %10.0f %10.0f\n", "(whole call)", 1e3 * whole[0], 1e3 * whole[1]);
}

} // namespace

int main(int argc, char** argv)
{
  int trials = 10, allTrials = 3;
  unsigned jobs = std::min(orvalign::usableCores(), 4u), seed = 20261225;
  bool withPcl = true, verbose = false, cancelLatency = true;
  for (int i = 1; i < argc; ++i)
  {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--trials" && hasValue)
    {
      trials = std::max(1, std::atoi(argv[++i]));
    }
    else if (arg == "--all-trials" && hasValue)
    {
      allTrials = std::max(0, std::atoi(argv[++i]));
    }
    else if (arg == "--jobs" && hasValue)
    {
      jobs = unsigned(std::max(1, std::atoi(argv[++i])));
    }
    else if (arg == "--seed" && hasValue)
    {
      seed = unsigned(std::atoll(argv[++i]));
    }
    else if (arg == "--verbose")
    {
      verbose = true;
    }
    else if (arg == "--no-pcl")
    {
      withPcl = false;
    }
    else if (arg == "--no-cancel")
    {
      cancelLatency = false;
    }
    else
    {
      std::fprintf(stderr, "usage: registration_coarse [--trials N] [--all-trials N] [--jobs N] "
                           "[--seed S] [--no-pcl] [--no-cancel] [--verbose]\n");
      return 2;
    }
  }

  std::vector<Record> records;
  for (std::size_t p = 0; p < partCount; ++p)
  {
    for (std::size_t c = 0; c < cellCount; ++c)
    {
      for (int t = 0; t < trials; ++t)
      {
        Record r;
        r.part = p;
        r.cell = c;
        r.trial = t;
        records.push_back(r);
      }
    }
  }
  // coarseAlign first: its score distance decides which symmetric poses fit as well, and so
  // what counts as a success for every method.
  auto runAll =
      [&](Outcome* outcomes, const Part& part, Trial& trial, int threads, unsigned trialSeed)
  {
    outcomes[Ours] = runMethod(Ours, trial, threads, trialSeed);
    classify(trial, part, outcomes[Ours].ours.scoreDistance, voxelFor(trial.model));
    outcomes[Ours].ok = !outcomes[Ours].ours.candidates.empty() &&
                        success(trial, outcomes[Ours].ours.candidates[0].transform);
    for (int m = Ours + 1; m < methodCount; ++m)
    {
      // PCL's consensus is single-threaded by design.
      if (m != PclPrerejective || (withPcl && threads == 1))
      {
        outcomes[m] = runMethod(Method(m), trial, threads, trialSeed);
      }
    }
  };
  auto trialOf = [&](const Record& r)
  {
    Trial trial =
        makeTrial(parts[r.part], cells[r.cell],
                  seed + 7919u * unsigned(r.part * cellCount + r.cell) + unsigned(r.trial));
    return trial;
  };

  // One thread per method, --jobs trials at a time.
  std::atomic<std::size_t> next{0};
  const auto start = Clock::now();
  auto worker = [&]
  {
    for (std::size_t i; (i = next++) < records.size();)
    {
      Record& r = records[i];
      Trial trial = trialOf(r);
      runAll(r.one, parts[r.part], trial, 1, seed + unsigned(i));
      r.trulyAmbiguous = trial.trulyAmbiguous;
      if (verbose && !r.one[Ours].ok)
      {
        const orvalign::CoarseResult& c = r.one[Ours].ours;
        std::string line = std::string(parts[r.part].name) + " cell " + std::to_string(r.cell) +
                           " trial " + std::to_string(r.trial) + ": " +
                           orvalign::coarseStopName(c.stop) + " pairs " + std::to_string(c.pairs) +
                           " draws " + std::to_string(c.hypotheses);
        for (const orvalign::CoarseCandidate& k : c.candidates)
        {
          const Eigen::Isometry3d p = isometry(k.transform);
          const Eigen::Matrix3d d = p.rotation() * trial.truth.rotation().transpose();
          line +=
              " | score " + std::to_string(k.score) + " inliers " +
              std::to_string(k.consensusInliers) + " deg " +
              std::to_string(std::acos(std::clamp((d.trace() - 1) / 2, -1.0, 1.0)) * 180 / M_PI) +
              " mm " + std::to_string((p.translation() - trial.truth.translation()).norm());
        }
        std::fprintf(stderr, "%s\n", line.c_str());
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned j = 0; j < jobs; ++j)
  {
    pool.emplace_back(worker);
  }
  for (std::thread& t : pool)
  {
    t.join();
  }
  const double oneSeconds = std::chrono::duration<double>(Clock::now() - start).count();

  // Every core per method, one trial at a time, on the first --all-trials of each cell.
  int compared = 0, same = 0;
  for (std::size_t i = 0; i < records.size(); ++i)
  {
    Record& r = records[i];
    if (r.trial >= allTrials)
    {
      continue;
    }
    Trial trial = trialOf(r);
    runAll(r.all, parts[r.part], trial, 0, seed + unsigned(i));
    r.allRan = true;
    ++compared;
    same += identical(r.one[Ours].ours, r.all[Ours].ours);
  }

  std::printf("Coarse alignment: %d trials per part and cell on one thread (%u at a time, %.0f s), "
              "%d of them on all %u cores; model %zu points, full scan %zu, noise %.2f%% of the "
              "size; success within %.0f degree and %.0f%% of the size after refinement\n",
              trials, jobs, oneSeconds, allTrials, orvalign::usableCores(), modelPoints, scanPoints,
              100 * noiseFraction, successDegrees, 100 * successFraction);
#ifndef WITH_OPEN3D_PEER
  std::printf("(Open3D not found: its columns are empty)\n");
#endif
  printTable("success rate and median time per registration, one thread", records, false);
  printTable("success rate and median time per registration, all cores", records, true);

  int ambiguous = 0, ambiguousFlagged = 0, others = 0, othersFlagged = 0;
  for (const Record& r : records)
  {
    (r.trulyAmbiguous ? ambiguous : others) += 1;
    (r.trulyAmbiguous ? ambiguousFlagged : othersFlagged) += r.one[Ours].flagged;
  }
  std::printf("\nambiguity: flagged in %d of %d truly ambiguous trials (%.1f%%), in %d of %d "
              "others (%.1f%%)\n",
              ambiguousFlagged, ambiguous, ambiguous ? 100.0 * ambiguousFlagged / ambiguous : 0.0,
              othersFlagged, others, others ? 100.0 * othersFlagged / others : 0.0);
  std::printf("threads: coarseAlign on all cores gave bit-identical candidates to one thread in "
              "%d of %d trials\n",
              same, compared);
  if (cancelLatency)
  {
    printCancelLatency(seed);
  }
  return 0;
}
