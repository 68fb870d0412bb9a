// Whether Result::covariance predicts the spread of real results: many seeded scans of one
// machined part with known noise, each registered from the same start, the spread of the six
// pose components over the runs beside the sigma the results predicted.
//   registration_uncertainty [--runs N] [--jobs N] [--seed S]
// A component passes when its mean predicted sigma lies within +-30% of the observed spread.

#include <Orvalign/Registration.h>

#include "Workers.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

using PointList = std::vector<std::vector<float>>;
using Vector6d = Eigen::Matrix<double, 6, 1>;

constexpr int targetPoints = 20000;
constexpr int scanPoints = 6000;

/// A milled face, 100 x 70 mm: a fillet along one edge, a pocket, a boss and a ridge.
double height(double u, double v)
{
  // A logistic step 8 mm high centred on u = 25: it gives 4 mm at u = 25 and about 7.98 mm at the
  // edge, u = 50.
  const double fillet = 8.0 / (1.0 + std::exp(-(u - 25.0) / 4.0));
  const double pocket = -6.0 * std::exp(-((u + 18) * (u + 18) + (v - 10) * (v - 10)) / 120.0);
  const double boss = 5.0 * std::exp(-((u - 5) * (u - 5) + (v + 20) * (v + 20)) / 40.0);
  // (0.8, 0.6) is a unit vector, so the wave repeats every 2 * pi * 9, about 56.5 mm, along it;
  // the second factor fades it to about a quarter at v = +-35.
  const double ridge = 2.0 * std::cos((0.8 * u + 0.6 * v) / 9.0) * std::exp(-v * v / 900.0);
  return 0.05 * u + 0.08 * v + fillet + pocket + boss + ridge;
}

// Draws points uniformly over the (u, v) rectangle, not by surface area, and adds the noise in the
// part's frame before applying the pose. The Gaussian draws happen even when noise is 0, so one
// seed gives the same points at every noise level, with the same deviations scaled.
PointList sample(std::mt19937& random, int count, double noise, const Eigen::Isometry3d& pose)
{
  std::uniform_real_distribution<double> u(-50, 50), v(-35, 35);
  std::normal_distribution<double> gauss(0, 1);
  PointList points;
  points.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i)
  {
    const double a = u(random), b = v(random);
    Eigen::Vector3d p(a, b, height(a, b));
    p += noise * Eigen::Vector3d(gauss(random), gauss(random), gauss(random));
    const Eigen::Vector3d q = pose * p;
    points.push_back({float(q.x()), float(q.y()), float(q.z())});
  }
  return points;
}

struct Run
{
  Vector6d error;     // the correction to the truth, as Result::covariance parameterises it
  Vector6d predicted; // the sigmas the result gave
  bool ok;
};

Run runOne(unsigned seed, double noise, bool pointToPlane)
{
  std::mt19937 random(seed);
  // A fixed small offset, 1 degree and about 0.54 mm, shared by all runs, so the errors differ
  // between runs only through the sampling and the noise.
  const Eigen::Isometry3d truth =
      Eigen::Translation3d(0.4, -0.3, 0.2) *
      Eigen::AngleAxisd(1.0 * M_PI / 180, Eigen::Vector3d(0.3, 0.4, 1).normalized());
  const PointList target = sample(random, targetPoints, 0, Eigen::Isometry3d::Identity());
  // Moved by the inverse, so that registering source onto target should recover truth itself.
  const PointList source = sample(random, scanPoints, noise, truth.inverse());

  orvalign::Options options;
  options.pointToPlane = pointToPlane;
  options.maxIterations = 200;
  // With a loose tolerance, the distance left to the optimum would enter the errors along with the
  // effect of the noise.
  options.convergenceTolerance = 1e-10;
  const orvalign::Result r = orvalign::align(source, target, options);

  // The transform is row-major, so element 7 is the y translation; the bottom row keeps its
  // identity values.
  Eigen::Isometry3d found = Eigen::Isometry3d::Identity();
  for (int i = 0; i < 3; ++i)
  {
    for (int j = 0; j < 4; ++j)
    {
      found.matrix()(i, j) = r.transform[std::size_t(4 * i + j)];
    }
  }
  // truth = correction * found; the correction turns about the covariance's centre c.
  const Eigen::Isometry3d correction = truth * found.inverse();
  const Eigen::AngleAxisd turn(correction.rotation());
  const Eigen::Vector3d c(r.covarianceCentre[0], r.covarianceCentre[1], r.covarianceCentre[2]);
  Run run;
  // Rotation vector first, then how far the correction moves c. Measured at the origin instead, a
  // 1 mrad turn about a centre 50 mm away would show up as a 0.05 mm slide.
  run.error << turn.angle() * turn.axis(), correction.rotation() * c + correction.translation() - c;
  for (int i = 0; i < 6; ++i)
  {
    // Stepping by 7 walks the diagonal of the 6 x 6 matrix: 0, 7, 14 up to 35.
    run.predicted(i) = std::sqrt(r.covariance[std::size_t(7 * i)]);
  }
  run.ok = r.stop == orvalign::Stop::Converged || r.stop == orvalign::Stop::IterationLimit;
  return run;
}

} // namespace

int main(int argc, char** argv)
{
  int runs = 200;
  unsigned jobs = std::min(orvalign::usableCores(), 8u), seed = 20261225;
  for (int i = 1; i < argc; ++i)
  {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc)
    {
      // Two runs are the minimum because the spread divides by runs - 1.
      runs = std::max(2, std::atoi(argv[++i]));
    }
    else if (arg == "--jobs" && i + 1 < argc)
    {
      jobs = unsigned(std::max(1, std::atoi(argv[++i])));
    }
    else if (arg == "--seed" && i + 1 < argc)
    {
      seed = unsigned(std::atoll(argv[++i]));
    }
    else
    {
      std::fprintf(stderr, "usage: registration_uncertainty [--runs N] [--jobs N] [--seed S]\n");
      return 2;
    }
  }
  std::printf("Covariance check: %d seeded runs per row, a 100 x 70 mm machined face, %d target "
              "points (resampled every run), %d scan points with Gaussian noise per coordinate; "
              "sigma predicted (mean of the runs' sqrt of the covariance diagonal) against the "
              "spread (standard deviation) of the runs' errors. Turns in millidegrees about the "
              "covariance centre, slides in micrometres. pass: ratio within 0.7-1.3\n\n",
              runs, targetPoints, scanPoints);
  const char* names[] = {"rx", "ry", "rz", "tx", "ty", "tz"};
  std::printf("%-8s %-14s", "noise", "metric");
  for (const char* n : names)
  {
    std::printf(" %21s", n);
  }
  std::printf("\n%-23s", "");
  for (int i = 0; i < 6; ++i)
  {
    std::printf(" %21s", "pred/spread=ratio");
  }
  std::printf("\n");
  int passed = 0, total = 0;
  for (bool pointToPlane : {true, false})
  {
    for (double noise : {0.01, 0.03, 0.1})
    {
      // Sized before the threads start: each worker writes only the slots whose index it drew, so
      // no lock is needed.
      std::vector<Run> results(static_cast<std::size_t>(runs));
      std::atomic<int> next{0};
      std::vector<std::thread> pool;
      for (unsigned j = 0; j < jobs; ++j)
      {
        pool.emplace_back(
            [&]
            {
              for (int i; (i = next++) < runs;)
              {
                // The seed depends on the run's index alone, so the thread count does not change
                // the results, and every row of the table sees the same seeds.
                results[std::size_t(i)] = runOne(seed + unsigned(i), noise, pointToPlane);
              }
            });
      }
      for (std::thread& t : pool)
      {
        t.join();
      }
      Vector6d mean = Vector6d::Zero(), predicted = Vector6d::Zero();
      for (const Run& r : results)
      {
        mean += r.error;
        predicted += r.predicted;
      }
      mean /= runs;
      predicted /= runs;
      Vector6d spread = Vector6d::Zero();
      for (const Run& r : results)
      {
        spread += (r.error - mean).cwiseAbs2();
      }
      // The sample standard deviation about the mean, so an offset common to all runs does not
      // count: errors of 1 and 3 give sqrt(2 / 1), about 1.41.
      spread = (spread / (runs - 1)).cwiseSqrt();
      std::printf("%-8.2f %-14s", noise, pointToPlane ? "point-to-plane" : "point-to-point");
      for (int i = 0; i < 6; ++i)
      {
        // Radians to millidegrees for the turns, millimetres to micrometres for the slides; the
        // ratio is unaffected.
        const double unit = i < 3 ? 180e3 / M_PI : 1e3;
        const double ratio = predicted(i) / spread(i);
        // A NaN ratio fails both comparisons, so it counts as a miss and is marked.
        const bool pass = ratio >= 0.7 && ratio <= 1.3;
        passed += pass;
        ++total;
        std::printf(" %7.3g/%6.3g=%4.2f%s", predicted(i) * unit, spread(i) * unit, ratio,
                    pass ? " " : "!");
      }
      std::printf("\n");
    }
  }
  std::printf("\n%d of %d components within +-30%% (! marks the others)\n", passed, total);
  return 0;
}
