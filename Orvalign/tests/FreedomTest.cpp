// Registrations restricted to some motions (Options::freedom): each recovers the data's motion
// within the allowed ones, keeps the locked components of its initial guess, and each step
// is the exact least-squares motion of its kind, checked against a brute-force minimisation.

#include "BumpyPart.h"
#include "FreedomSettings.h"
#include "PointToPlaneEstimation.h"
#include "PointToPointEstimation.h"
#include "TestSupport.h"

#include <Orvalign/Registration.h>

#include <Eigen/Geometry>

#include <cmath>
#include <functional>
#include <random>

namespace orvalign::test
{
namespace
{

/// The motion of the allowed kind with parameters y, written independently of the library:
/// translation (3); planar (turn about the normal through the origin, two slides across it);
/// axis (turn about the axis through its point, slide along it).
Eigen::Isometry3d allowed(const Freedom& f, const std::vector<double>& y)
{
  const Eigen::Vector3d a = vec(f.direction).normalized(), p = vec(f.point);
  Eigen::Isometry3d m = Eigen::Isometry3d::Identity();
  switch (f.kind)
  {
  case Freedom::Kind::Full:
    break;
  case Freedom::Kind::Translation:
    m.translation() = Eigen::Vector3d(y[0], y[1], y[2]);
    break;
  case Freedom::Kind::Planar:
  {
    const Eigen::Vector3d e1 = a.unitOrthogonal(), e2 = a.cross(e1);
    m = Eigen::Translation3d(y[1] * e1 + y[2] * e2) * Eigen::AngleAxisd(y[0], a);
    break;
  }
  case Freedom::Kind::Axis:
    m = Eigen::Translation3d(p + (f.slideAlongAxis ? y[1] : 0.0) * a) * Eigen::AngleAxisd(y[0], a) *
        Eigen::Translation3d(-p);
    break;
  }
  return m;
}

int parameterCount(const Freedom& f)
{
  switch (f.kind)
  {
  case Freedom::Kind::Translation:
  case Freedom::Kind::Planar:
    return 3;
  case Freedom::Kind::Axis:
    return f.slideAlongAxis ? 2 : 1;
  case Freedom::Kind::Full:
    break;
  }
  return 6;
}

Eigen::Isometry3d poseOf(const Rows& rows)
{
  Eigen::Isometry3d m = Eigen::Isometry3d::Identity();
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      m.matrix()(r, c) = rows[4 * r + c];
    }
  }
  return m;
}

Rows rowsOf(const Eigen::Isometry3d& m)
{
  Rows rows;
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      rows[4 * r + c] = float(m.matrix()(r, c));
    }
  }
  return rows;
}

/// The largest distance by which two motions place the part's corners and centre apart.
double apart(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b)
{
  double worst = 0;
  for (const Eigen::Vector3d& p : {Eigen::Vector3d(1, 1, 0), Eigen::Vector3d(-1, 1, 0.3),
                                   Eigen::Vector3d(1, -1, -0.3), Eigen::Vector3d(0, 0, 0)})
  {
    worst = std::max(worst, (a * p - b * p).norm());
  }
  return worst;
}

struct Mode
{
  const char* what;
  Freedom freedom;
  std::vector<double> motion; // the data's motion, within the allowed ones
};

std::vector<Mode> modes()
{
  const Eigen::Vector3d tilted = Eigen::Vector3d(0.2, -0.3, 1).normalized();
  return {
      {"translation", freedomOf(Freedom::Kind::Translation), {0.03, -0.02, 0.015}},
      {"planar", freedomOf(Freedom::Kind::Planar, tilted), {0.04, 0.02, -0.03}},
      {"axis", freedomOf(Freedom::Kind::Axis, {0.1, 1, 0.2}, {0.3, 0, -0.5}), {0.05}},
      {"axis with slide",
       freedomOf(Freedom::Kind::Axis, {1, 0.2, 0}, {0, 0.4, 0.1}, true),
       {-0.04, 0.03}},
  };
}

TEST(Freedom, RecoversTheMotionWithinTheAllowedOnes)
{
  const PointList target = bumpyPart(3000, 1);
  for (const Mode& mode : modes())
  {
    const Eigen::Isometry3d truth = allowed(mode.freedom, mode.motion);
    PointList source;
    for (const auto& p : target)
    {
      const Eigen::Vector3d q = truth.inverse() * Eigen::Vector3d(p[0], p[1], p[2]);
      source.push_back({float(q.x()), float(q.y()), float(q.z())});
    }
    for (bool pointToPlane : {false, true})
    {
      SCOPED_TRACE(std::string(mode.what) + (pointToPlane ? ", point-to-plane" : ""));
      Options options;
      options.freedom = mode.freedom;
      options.pointToPlane = pointToPlane;
      options.maxIterations = 200;
      options.convergenceTolerance = 1e-12;
      const Result result = align(source, target, options);
      ASSERT_NE(result.stop, Stop::Error) << result.error;
      EXPECT_LT(apart(poseOf(result.transform), truth), 1e-6);
      EXPECT_EQ(result.unconstrainedMotions, 0) << result.freeMotions;
    }
  }
}

// A motion outside the allowed ones in the data: the result is the allowed motion nearest it,
// and what is locked stays as the initial guess has it.
TEST(Freedom, LockedComponentsStayAsTheInitialGuessHasThem)
{
  const PointList target = bumpyPart(3000, 2);
  const Eigen::Isometry3d guess =
      Eigen::Translation3d(0.02, -0.01, 0.03) *
      Eigen::AngleAxisd(0.05, Eigen::Vector3d(1, 0.5, 0.2).normalized());
  const PointList source =
      moved(target, motion(-4, {0.3f, 1, 0.2f}, {-0.05f, 0.02f, 0.01f})); // turned and moved off
  for (const Mode& mode : modes())
  {
    for (bool pointToPlane : {false, true})
    {
      SCOPED_TRACE(std::string(mode.what) + (pointToPlane ? ", point-to-plane" : ""));
      Options options;
      options.freedom = mode.freedom;
      options.pointToPlane = pointToPlane;
      options.initialGuess = rowsOf(guess);
      const Result result = align(source, target, options);
      ASSERT_NE(result.stop, Stop::Error) << result.error;
      const Eigen::Isometry3d g = poseOf(options.initialGuess), r = poseOf(result.transform);
      // The motion the registration added to the guess is of the allowed kind.
      const Eigen::Isometry3d added = r * g.inverse();
      const Eigen::Vector3d a = vec(mode.freedom.direction).normalized();
      const Eigen::AngleAxisd turn(added.rotation());
      switch (mode.freedom.kind)
      {
      case Freedom::Kind::Translation:
        for (int i = 0; i < 3; ++i)
        {
          for (int j = 0; j < 3; ++j)
          {
            EXPECT_EQ(result.transform[4 * i + j], options.initialGuess[4 * i + j]);
          }
        }
        break;
      case Freedom::Kind::Planar:
        EXPECT_NEAR(a.dot(added.translation()), 0, 1e-6);
        EXPECT_NEAR(std::abs(turn.axis().dot(a)), 1, 1e-6);
        break;
      case Freedom::Kind::Axis:
      {
        const Eigen::Vector3d p = vec(mode.freedom.point);
        const Eigen::Vector3d shift = added * p - p;
        EXPECT_NEAR((shift - a * a.dot(shift)).norm(), 0, 1e-6);
        if (!mode.freedom.slideAlongAxis)
        {
          EXPECT_NEAR(shift.norm(), 0, 1e-6);
        }
        EXPECT_NEAR(std::abs(turn.axis().dot(a)), 1, 1e-6);
        break;
      }
      case Freedom::Kind::Full:
        break;
      }
    }
  }
}

/// Minimises f over n parameters by a compass search from zero: steps along each axis, halved
/// when none improves, down to 1e-12.
std::vector<double> bruteForce(const std::function<double(const std::vector<double>&)>& f, int n)
{
  std::vector<double> x(std::size_t(n), 0.0);
  double best = f(x);
  for (double step = 0.1; step > 1e-12;)
  {
    bool improved = false;
    for (int i = 0; i < n; ++i)
    {
      for (double sign : {1.0, -1.0})
      {
        std::vector<double> y = x;
        y[std::size_t(i)] += sign * step;
        const double value = f(y);
        if (value < best)
        {
          best = value;
          x = y;
          improved = true;
        }
      }
    }
    if (!improved)
    {
      step /= 2;
    }
  }
  return x;
}

TEST(Freedom, EachStepIsTheLeastSquaresMotionOfItsKind)
{
  // Known pairs with noise: the data's motion is not of the allowed kind.
  const PointList target = bumpyPart(400, 3);
  std::mt19937 random(4);
  std::normal_distribution<double> noise(0, 0.01);
  const Eigen::Isometry3d off = Eigen::Translation3d(0.05, -0.03, 0.02) *
                                Eigen::AngleAxisd(0.06, Eigen::Vector3d(0.4, 1, 0.3).normalized());
  std::vector<Eigen::Vector3d> s, t;
  for (const auto& p : target)
  {
    t.emplace_back(p[0], p[1], p[2]);
    s.push_back(off * t.back() + Eigen::Vector3d(noise(random), noise(random), noise(random)));
  }
  Eigen::Matrix<float, 3, Eigen::Dynamic> from(3, s.size()), to(3, t.size());
  for (std::size_t i = 0; i < s.size(); ++i)
  {
    from.col(Eigen::Index(i)) = s[i].cast<float>();
    to.col(Eigen::Index(i)) = t[i].cast<float>();
  }
  // The target's normals for the point-to-plane metric: those of the part's height field.
  std::vector<Eigen::Vector3d> normals;
  for (const Eigen::Vector3d& q : t)
  {
    const double h = 1e-6;
    auto z = [](double u, double v)
    {
      return 0.25 * std::sin(3 * u + 1) + 0.2 * std::cos(2.5 * v) + 0.15 * u * v +
             0.2 * std::exp(-((u - 0.3) * (u - 0.3) + (v + 0.2) * (v + 0.2)) / 0.05);
    };
    const double zu = (z(q.x() + h, q.y()) - z(q.x() - h, q.y())) / (2 * h);
    const double zv = (z(q.x(), q.y() + h) - z(q.x(), q.y() - h)) / (2 * h);
    normals.push_back(Eigen::Vector3d(-zu, -zv, 1).normalized());
  }

  for (const Mode& mode : modes())
  {
    SCOPED_TRACE(mode.what);
    const int n = parameterCount(mode.freedom);
    // Point-to-point: one step is the exact minimiser.
    const auto pointToPoint = [&](const std::vector<double>& y)
    {
      const Eigen::Isometry3d m = allowed(mode.freedom, y);
      double sum = 0;
      for (std::size_t i = 0; i < s.size(); ++i)
      {
        sum += (m * s[i] - t[i]).squaredNorm();
      }
      return sum;
    };
    const Eigen::Isometry3d reference = allowed(mode.freedom, bruteForce(pointToPoint, n));
    Eigen::Isometry3d ours(PointToPointEstimation::solve(from, to, mode.freedom).cast<double>());
    EXPECT_LT(apart(ours, reference), 1e-6);

    // Point-to-plane: the linear steps, iterated on the fixed pairs, reach the minimiser.
    const auto pointToPlane = [&](const std::vector<double>& y)
    {
      const Eigen::Isometry3d m = allowed(mode.freedom, y);
      double sum = 0;
      for (std::size_t i = 0; i < s.size(); ++i)
      {
        const double r = normals[i].dot(m * s[i] - t[i]);
        sum += r * r;
      }
      return sum;
    };
    const Eigen::Isometry3d planeReference = allowed(mode.freedom, bruteForce(pointToPlane, n));
    PointToPlaneEstimation estimation(mode.freedom);
    pcl::PointCloud<pcl::PointNormal> movedSource, planes;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
      pcl::PointNormal p;
      p.getVector3fMap() = s[i].cast<float>();
      p.getNormalVector3fMap() = Eigen::Vector3f::Zero();
      movedSource.push_back(p);
      pcl::PointNormal q;
      q.getVector3fMap() = t[i].cast<float>();
      q.getNormalVector3fMap() = normals[i].cast<float>();
      planes.push_back(q);
    }
    Eigen::Isometry3d total = Eigen::Isometry3d::Identity();
    for (int step = 0; step < 30; ++step)
    {
      Eigen::Matrix4f m;
      estimation.estimateRigidTransformation(movedSource, planes, m);
      total = Eigen::Isometry3d(m.cast<double>()) * total;
      for (std::size_t i = 0; i < s.size(); ++i)
      {
        movedSource[i].getVector3fMap() = (total * s[i]).cast<float>();
      }
    }
    EXPECT_LT(apart(total, planeReference), 1e-5);
  }
}

} // namespace
} // namespace orvalign::test
