// Shapes that cannot fix every motion: an exact plane, a cylinder, a sphere, points on a line,
// one point repeated. Every registration of them ends with a finite pose on the shape, names
// the motions the shape leaves free and refuses the result for it, in both metrics and with
// and without trimming. PCL's point-to-plane estimate turned NaN on the plane and its k-d tree
// aborted; its SVD turned lines of points about themselves at random.

#include "TestSupport.h"

#include <Orvalign/Registration.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace orvalign::test
{
namespace
{

struct Shape
{
  const char* what;
  PointList points;
  /// The distance of a point from the ideal shape.
  std::function<double(const Eigen::Vector3d&)> offShape;
  int free;
  const char* freeMotions;
};

std::vector<Shape> shapes()
{
  std::vector<Shape> out;
  {
    PointList plane;
    for (int y = 0; y < 15; ++y)
    {
      for (int x = 0; x < 20; ++x)
      {
        plane.push_back({float(x), float(y), 0});
      }
    }
    out.push_back({"plane z = 0", plane, [](const Eigen::Vector3d& p) { return std::abs(p.z()); },
                   3, "translation along x, y; rotation about z"});
  }
  {
    PointList cylinder;
    for (int ring = 0; ring <= 20; ++ring)
    {
      for (int k = 0; k < 40; ++k)
      {
        const double a = 2 * M_PI * (k + 0.5 * (ring % 2)) / 40;
        cylinder.push_back(
            {float(5 + 3 * std::cos(a)), float(5 + 3 * std::sin(a)), float(0.5 * ring)});
      }
    }
    out.push_back({"cylinder about (0, 0, 1) through (5, 5, 0)", cylinder,
                   [](const Eigen::Vector3d& p)
                   { return std::abs(std::hypot(p.x() - 5, p.y() - 5) - 3); },
                   2, "translation along z; rotation about the axis (0, 0, 1) through (5, 5, 0)"});
  }
  {
    PointList sphere;
    const int n = 600;
    for (int i = 0; i < n; ++i)
    {
      const double z = 1 - 2 * (i + 0.5) / n, r = std::sqrt(1 - z * z);
      const double a = i * M_PI * (3 - std::sqrt(5.0));
      sphere.push_back(
          {float(1 + 5 * r * std::cos(a)), float(2 + 5 * r * std::sin(a)), float(3 + 5 * z)});
    }
    out.push_back({"sphere about (1, 2, 3)", sphere,
                   [](const Eigen::Vector3d& p)
                   { return std::abs((p - Eigen::Vector3d(1, 2, 3)).norm() - 5); },
                   3, "rotation about any axis through (1, 2, 3)"});
  }
  {
    PointList line;
    for (int i = 0; i < 60; ++i)
    {
      line.push_back({0.5f * float(i), 2, 3});
    }
    out.push_back({"points on a line along x", line,
                   [](const Eigen::Vector3d& p) { return std::hypot(p.y() - 2, p.z() - 3); }, 2,
                   "translation along x; rotation about the axis (1, 0, 0) through (0, 2, 3)"});
  }
  {
    const PointList point(30, {4, 5, 6});
    out.push_back({"one point repeated", point,
                   [](const Eigen::Vector3d& p) { return (p - Eigen::Vector3d(4, 5, 6)).norm(); },
                   3, "rotation about any axis through (4, 5, 6)"});
  }
  return out;
}

Eigen::Affine3d poseOf(const Rows& rows)
{
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      m(r, c) = rows[4 * r + c];
    }
  }
  return Eigen::Affine3d(m);
}

TEST(Degeneracy, EveryShapeEndsOnItselfWithItsFreeMotionsNamed)
{
  for (const Shape& shape : shapes())
  {
    const PointList source = moved(shape.points, motion(2, {0.3f, 0.2f, 1}, {0.1f, -0.05f, 0.15f}));
    for (bool pointToPlane : {false, true})
    {
      for (double overlap : {1.0, 0.8})
      {
        SCOPED_TRACE(std::string(shape.what) + (pointToPlane ? ", point-to-plane" : "") +
                     (overlap < 1 ? ", trimmed" : ""));
        Options options;
        options.pointToPlane = pointToPlane;
        options.overlap = overlap;
        options.convergenceTolerance = 1e-9;
        options.maxIterations = 100;
        const Result result = align(source, shape.points, options);
        ASSERT_NE(result.stop, Stop::Error) << result.error;
        for (float e : result.transform)
        {
          ASSERT_TRUE(std::isfinite(e));
        }
        EXPECT_EQ(result.unconstrainedMotions, shape.free);
        EXPECT_EQ(result.freeMotions, shape.freeMotions);
        EXPECT_FALSE(result.accepted);
        EXPECT_NE(std::find(result.concerns.begin(), result.concerns.end(), Concern::Degenerate),
                  result.concerns.end());
        // The constrained motions are recovered: every source point lands on the shape.
        const Eigen::Affine3d pose = poseOf(result.transform);
        double worst = 0;
        for (const auto& p : source)
        {
          worst = std::max(worst, shape.offShape(pose * Eigen::Vector3d(p[0], p[1], p[2])));
        }
        EXPECT_LT(worst, 1e-3);
        for (int i = 0; i < 3; ++i)
        {
          EXPECT_FALSE(std::isnan(result.sigmaDegrees[i]));
          EXPECT_FALSE(std::isnan(result.sigmaTranslation[i]));
        }
      }
    }
  }
}

} // namespace
} // namespace orvalign::test
