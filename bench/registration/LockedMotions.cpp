#include "LockedMotions.h"

#include "BumpyPart.h"
#include "FreedomSettings.h"

#include <Orvalign/Registration.h>

#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace orvalign::bench
{
namespace
{

using PointList = std::vector<std::vector<float>>;
using Pose = Eigen::Isometry3d;
using test::freedomOf;
using test::vec;

/// The rotation vector (axis times angle, radians) of a rotation.
Eigen::Vector3d rotationVector(const Eigen::Matrix3d& r)
{
  const Eigen::AngleAxisd turn(r);
  return turn.angle() * turn.axis();
}

/// The part of an unconstrained pose that a freedom allows, every locked component set to zero
/// in the freedom's own terms: what a host gets by solving all six motions and discarding the
/// ones it knows cannot happen.
/// - translation: the slide t, no turn;
/// - planar (normal n): the turn about n (the rotation vector's n part) and the slide across n;
/// - axis (a through p): the turn about the axis by the rotation vector's a part, and with a
///   slide, the motion of p along a.
Pose zeroLocked(const Freedom& f, const Pose& full)
{
  const Eigen::Vector3d a = vec(f.direction).normalized(), p = vec(f.point);
  const Eigen::Vector3d w = rotationVector(full.rotation()), t = full.translation();
  Pose out = Pose::Identity();
  switch (f.kind)
  {
  case Freedom::Kind::Full:
    return full;
  case Freedom::Kind::Translation:
    out.translation() = t;
    return out;
  case Freedom::Kind::Planar:
    out.linear() = Eigen::AngleAxisd(a.dot(w), a).toRotationMatrix();
    out.translation() = t - a * a.dot(t);
    return out;
  case Freedom::Kind::Axis:
  {
    const double slide = f.slideAlongAxis ? a.dot(full * p - p) : 0.0;
    return Eigen::Translation3d(p + slide * a) * Eigen::AngleAxisd(a.dot(w), a) *
           Eigen::Translation3d(-p);
  }
  }
  return out;
}

/// How far a pose leaves its locked components, as {turn, slide}: the turn's part across the
/// allowed axis (radians; the whole turn for translation) and the locked part of the slide (for
/// an axis, of the move of its point). {0, 0} when the pose is of the allowed kind exactly.
std::array<double, 2> lockedDrift(const Freedom& f, const Pose& pose)
{
  const Eigen::Vector3d a = vec(f.direction).normalized(), p = vec(f.point);
  const Eigen::Vector3d w = rotationVector(pose.rotation()), t = pose.translation();
  switch (f.kind)
  {
  case Freedom::Kind::Full:
    return {0, 0};
  case Freedom::Kind::Translation:
    return {(pose.rotation() - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 0};
  case Freedom::Kind::Planar:
    return {(w - a * a.dot(w)).norm(), std::abs(a.dot(t))};
  case Freedom::Kind::Axis:
  {
    const Eigen::Vector3d shift = pose * p - p;
    return {(w - a * a.dot(w)).norm(),
            f.slideAlongAxis ? (shift - a * a.dot(shift)).norm() : shift.norm()};
  }
  }
  return {0, 0};
}

/// The largest distance by which two poses place the part's corners and centre apart.
double apart(const Pose& x, const Pose& y)
{
  double worst = 0;
  for (const Eigen::Vector3d& c :
       {Eigen::Vector3d(1, 1, 0), Eigen::Vector3d(-1, 1, 0.3), Eigen::Vector3d(1, -1, -0.3),
        Eigen::Vector3d(-1, -1, 0), Eigen::Vector3d(0, 0, 0)})
  {
    worst = std::max(worst, (x * c - y * c).norm());
  }
  return worst;
}

Pose poseOf(const std::array<float, 12>& rows)
{
  Pose m = Pose::Identity();
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      m.matrix()(r, c) = rows[std::size_t(4 * r + c)];
    }
  }
  return m;
}

/// The target with the normals of the part's height function, and a search over it: the cost
/// either metric minimises, evaluated the same way for every pose.
class Cost
{
public:
  explicit Cost(const PointList& target) : cloud(new pcl::PointCloud<pcl::PointXYZ>)
  {
    for (const auto& q : target)
    {
      cloud->push_back(pcl::PointXYZ(q[0], q[1], q[2]));
      const double u = q[0], v = q[1];
      const double bump = 0.2 * std::exp(-((u - 0.3) * (u - 0.3) + (v + 0.2) * (v + 0.2)) / 0.05);
      const double du = 0.75 * std::cos(3 * u + 1) + 0.15 * v - bump * 2 * (u - 0.3) / 0.05;
      const double dv = -0.5 * std::sin(2.5 * v) + 0.15 * u - bump * 2 * (v + 0.2) / 0.05;
      normals.push_back(Eigen::Vector3d(-du, -dv, 1).normalized());
    }
    tree.setInputCloud(cloud);
  }

  /// The root mean square distance from each moved source point to its nearest target point,
  /// or to that point's tangent plane.
  double rms(const PointList& source, const Pose& pose, bool toPlane) const
  {
    std::vector<int> index(1);
    std::vector<float> distance(1);
    double sum = 0;
    for (const auto& s : source)
    {
      const Eigen::Vector3d m = pose * Eigen::Vector3d(s[0], s[1], s[2]);
      tree.nearestKSearch(pcl::PointXYZ(float(m.x()), float(m.y()), float(m.z())), 1, index,
                          distance);
      const pcl::PointXYZ& q = (*cloud)[std::size_t(index[0])];
      const Eigen::Vector3d d = m - Eigen::Vector3d(q.x, q.y, q.z);
      sum += toPlane ? std::pow(normals[std::size_t(index[0])].dot(d), 2) : d.squaredNorm();
    }
    return std::sqrt(sum / double(source.size()));
  }

private:
  pcl::PointCloud<pcl::PointXYZ>::Ptr cloud;
  std::vector<Eigen::Vector3d> normals;
  pcl::KdTreeFLANN<pcl::PointXYZ> tree;
};

struct Mode
{
  const char* name;
  Freedom freedom;
  Pose allowedMotion; // the motion of the data within the allowed ones
  Pose disturbance;   // a motion the freedom locks, added to the data in the second table
};

std::vector<Mode> modes()
{
  // Along the coordinate axes a locked component can be held exactly in the float pose; along
  // tilted ones only to its rounding.
  const Eigen::Vector3d tilted = Eigen::Vector3d(0.2, -0.3, 1).normalized();
  const Eigen::Vector3d tiltedAxis = Eigen::Vector3d(0.1, 1, 0.2).normalized();
  const Eigen::Vector3d z = Eigen::Vector3d::UnitZ(), y = Eigen::Vector3d::UnitY();
  const Eigen::Vector3d x = Eigen::Vector3d::UnitX();
  const Eigen::Vector3d onAxis(0.3, 0, -0.5), onSlideAxis(0, 0.4, 0.1);
  const double degree = M_PI / 180;
  auto about = [](const Eigen::Vector3d& p, double angle, const Eigen::Vector3d& a) {
    return Pose(Eigen::Translation3d(p) * Eigen::AngleAxisd(angle, a) * Eigen::Translation3d(-p));
  };
  auto planar = [&](const char* name, const Eigen::Vector3d& n) -> Mode
  {
    const Eigen::Vector3d slide(0.02, -0.03, 0);
    return {
        name, freedomOf(Freedom::Kind::Planar, n),
        Pose(Eigen::Translation3d(slide - n * n.dot(slide)) * Eigen::AngleAxisd(2.5 * degree, n)),
        Pose(Eigen::Translation3d(0.01 * n) * Eigen::AngleAxisd(1.5 * degree, n.unitOrthogonal()))};
  };
  auto axis = [&](const char* name, const Eigen::Vector3d& a, const Eigen::Vector3d& p,
                  bool slide) -> Mode
  {
    return {name, freedomOf(Freedom::Kind::Axis, a, p, slide),
            Pose(Eigen::Translation3d((slide ? 0.02 : 0.0) * a)) * about(p, 3 * degree, a),
            Pose(Eigen::Translation3d(0.01 * a.unitOrthogonal())) *
                about(p, 1.5 * degree, a.unitOrthogonal())};
  };
  return {
      {"full 6", freedomOf(Freedom::Kind::Full),
       Pose(Eigen::Translation3d(0.03, -0.02, 0.01) *
            Eigen::AngleAxisd(3 * degree, Eigen::Vector3d(0.3, 1, 0.2).normalized())),
       Pose::Identity()},
      {"translation", freedomOf(Freedom::Kind::Translation),
       Pose(Eigen::Translation3d(0.03, -0.02, 0.015)),
       Pose(Eigen::AngleAxisd(1.5 * degree, Eigen::Vector3d(0.3, 1, 0.2).normalized()))},
      planar("planar z", z),
      planar("planar tilt", tilted),
      axis("axis y", y, onAxis, false),
      axis("axis tilt", tiltedAxis, onAxis, false),
      axis("axis x+slide", x, onSlideAxis, true),
      axis("axis t+slide", tiltedAxis, onSlideAxis, true),
  };
}

/// The scan: points of the part sampled apart from the target's, with noise, placed so that
/// `motion` takes them onto the target.
PointList scanOf(const Pose& motion, int count)
{
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 0.001);
  PointList out;
  for (const auto& p : test::bumpyPart(count, 2))
  {
    const Eigen::Vector3d q =
        motion.inverse() *
        Eigen::Vector3d(p[0] + noise(random), p[1] + noise(random), p[2] + noise(random));
    out.push_back({float(q.x()), float(q.y()), float(q.z())});
  }
  return out;
}

/// "0" for an exact zero, else the value: the drift's point is whether it is exactly zero.
std::string exactOrValue(double value)
{
  if (value == 0)
  {
    return "0";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2e", value);
  return text;
}

struct Solve
{
  Pose pose;
  int iterations = 0;
  double seconds = 0;
  bool failed = false;
};

Solve solve(const PointList& source, const PointList& target, const Freedom& freedom,
            bool pointToPlane)
{
  Options options;
  options.freedom = freedom;
  options.pointToPlane = pointToPlane;
  options.maxIterations = 200;
  options.convergenceTolerance = 1e-12;
  const auto start = std::chrono::steady_clock::now();
  const Result result = align(source, target, options);
  Solve out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.pose = poseOf(result.transform);
  out.iterations = result.iterations;
  out.failed = result.stop == Stop::Error;
  return out;
}

} // namespace

void printLockedMotionTables(int points)
{
  const PointList target = test::bumpyPart(points, 1);
  const Cost cost(target);
  const int scanPoints = points / 2;

  std::printf("locked motions, %d target and %d scan points (noise 0.001 on a part 2 across):\n"
              "each Options::freedom solved within its motions (\"locked\") beside the\n"
              "unconstrained solve with the locked components zeroed afterwards (\"zeroed\").\n"
              "error: the farthest a corner of the part lands from where the allowed part of the\n"
              "data's motion puts it; drift: the result's locked turn (rad) and locked slide,\n"
              "exactly 0 where the float pose can hold it (coordinate axes, an axis point at the\n"
              "origin), else its rounding; ratio: time locked / unconstrained, same run\n\n",
              points, scanPoints);
  std::printf("data moved within the allowed motions: both recover them\n");
  std::printf("%-12s %-5s %10s %9s %9s %5s %8s | %10s %5s %8s | %5s\n", "freedom", "metric",
              "error", "turn drift", "slide dr.", "iters", "time [s]", "zeroed err", "iters",
              "time [s]", "ratio");
  for (const Mode& mode : modes())
  {
    const PointList source = scanOf(mode.allowedMotion, scanPoints);
    for (bool toPlane : {false, true})
    {
      const Solve locked = solve(source, target, mode.freedom, toPlane);
      const Solve full = solve(source, target, Freedom{}, toPlane);
      const Pose zeroed = zeroLocked(mode.freedom, full.pose);
      const std::array<double, 2> drift = lockedDrift(mode.freedom, locked.pose);
      const bool unconstrained = mode.freedom.kind == Freedom::Kind::Full;
      std::printf("%-12s %-5s %10.3e %9s %9s %5d %8.4f | %10.3e %5d %8.4f | %5.2f%s\n", mode.name,
                  toPlane ? "plane" : "point", apart(locked.pose, mode.allowedMotion),
                  unconstrained ? "-" : exactOrValue(drift[0]).c_str(),
                  unconstrained ? "-" : exactOrValue(drift[1]).c_str(), locked.iterations,
                  locked.seconds, apart(zeroed, mode.allowedMotion), full.iterations, full.seconds,
                  locked.seconds / full.seconds, locked.failed || full.failed ? "  FAILED" : "");
    }
  }

  std::printf("\ndata moved also by a locked motion (1.5 degrees across the allowed turn, 0.01\n"
              "along a locked slide): the locked solve is the least-squares motion within the\n"
              "allowed ones. Zeroing the unconstrained answer drops the locked motions without\n"
              "letting the allowed ones make up for them, so its cost (RMS over every scan point\n"
              "to the nearest target point, or to its plane) is higher: rms ratio zeroed / locked\n"
              "above 1. Its error is smaller only because this disturbance is made of exactly the\n"
              "components it zeroes.\n");
  std::printf("%-12s %-5s %10s %10s %9s | %10s %10s\n", "freedom", "metric", "locked rms",
              "zeroed rms", "rms ratio", "locked err", "zeroed err");
  for (const Mode& mode : modes())
  {
    if (mode.freedom.kind == Freedom::Kind::Full)
    {
      continue;
    }
    const PointList source = scanOf(mode.allowedMotion * mode.disturbance, scanPoints);
    for (bool toPlane : {false, true})
    {
      const Solve locked = solve(source, target, mode.freedom, toPlane);
      const Solve full = solve(source, target, Freedom{}, toPlane);
      const Pose zeroed = zeroLocked(mode.freedom, full.pose);
      const double lockedRms = cost.rms(source, locked.pose, toPlane);
      const double zeroedRms = cost.rms(source, zeroed, toPlane);
      std::printf("%-12s %-5s %10.3e %10.3e %9.2f | %10.3e %10.3e%s\n", mode.name,
                  toPlane ? "plane" : "point", lockedRms, zeroedRms, zeroedRms / lockedRms,
                  apart(locked.pose, mode.allowedMotion), apart(zeroed, mode.allowedMotion),
                  locked.failed || full.failed ? "  FAILED" : "");
    }
  }
}

} // namespace orvalign::bench
