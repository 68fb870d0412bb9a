/*
 * Checks a registration against a known answer. Surface points are sampled in a fixed order, moved
 * by the inverse of a chosen rigid motion with noise added, and handed to pcTransformation as
 * float lists. The matrix it returns is then compared with the chosen motion. Index i means the
 * same surface point in the model, measured and aligned lists, and the residual depends on that.
 */
#include "ScanRegistration.h"

#include "WorkpieceSurface.h"

#include <Orvalign/Orvalign.h>

#include <QTextStream>

#include <cmath>
#include <random>

namespace scanregistration
{

namespace
{

using workpiece::pi;
// Both counts must be at least 2, since sampleScan divides by each count minus one to reach both
// edges; 30 by 40 gives 1200 points.
constexpr int scanLines = 30;
constexpr int pointsPerLine = 40;
constexpr int maxIterations = 100;

/// Scan lines across the middle of the panel, each run in the opposite direction of the one
/// before, as a line scanner sweeps.
PointList sampleScan()
{
  PointList points;
  points.reserve(scanLines * pointsPerLine);
  for (int line = 0; line < scanLines; ++line)
  {
    const double x = 40.0 + (workpiece::length - 80.0) * line / (scanLines - 1);
    for (int k = 0; k < pointsPerLine; ++k)
    {
      const int j = line % 2 == 0 ? k : pointsPerLine - 1 - k;
      const double y = 15.0 + (workpiece::width - 30.0) * j / (pointsPerLine - 1);
      points.push_back(workpiece::surfacePoint(x, y));
    }
  }
  return points;
}

Eigen::Vector3d centroid(const PointList& points)
{
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (const auto& p : points)
  {
    sum += p;
  }
  return sum / static_cast<double>(points.size());
}

/// A few degrees and millimetres about the scan's centre: the size of error a fixture or a
/// hand-eye calibration leaves, and well inside what ICP from the identity recovers.
Eigen::Isometry3d trueMotion(const Eigen::Vector3d& centre)
{
  const Eigen::AngleAxisd turn(3.0 * pi / 180.0, Eigen::Vector3d(1.0, 2.0, 3.0).normalized());
  // Applied right to left: the centre goes to the origin, the turn happens there, then it goes
  // back with the offset, so the centre itself moves by exactly (3, -2, 1.5), about 3.9 mm.
  return Eigen::Translation3d(centre + Eigen::Vector3d(3.0, -2.0, 1.5)) * turn *
         Eigen::Translation3d(-centre);
}

std::vector<std::vector<float>> toFloatLists(const PointList& points)
{
  std::vector<std::vector<float>> lists;
  lists.reserve(points.size());
  for (const auto& p : points)
  {
    lists.push_back(
        {static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())});
  }
  return lists;
}

// The identity supplies the bottom row 0 0 0 1, which the twelve values leave out; m[7], for
// example, is row 1, column 3, the y translation.
Eigen::Isometry3d fromRowMajor(const float (&m)[12])
{
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  for (int row = 0; row < 3; ++row)
  {
    for (int column = 0; column < 4; ++column)
    {
      pose.matrix()(row, column) = m[4 * row + column];
    }
  }
  return pose;
}

void writeMatrix(QTextStream& out, const Eigen::Isometry3d& pose)
{
  for (int row = 0; row < 3; ++row)
  {
    out << "   ";
    for (int column = 0; column < 4; ++column)
    {
      out << qSetFieldWidth(11) << QString::number(pose.matrix()(row, column), 'f', 5)
          << qSetFieldWidth(0);
    }
    out << '\n';
  }
}

} // namespace

Result registerScan()
{
  Result result;
  result.model = sampleScan();
  const Eigen::Vector3d centre = centroid(result.model);
  result.truth = trueMotion(centre);

  std::mt19937 random(20240611);
  std::normal_distribution<double> noise(0.0, scanNoise);
  // The true motion takes scan to surface, so its inverse makes the scan.
  const Eigen::Isometry3d toScanner = result.truth.inverse();
  for (const auto& p : result.model)
  {
    result.measured.push_back(toScanner * p +
                              Eigen::Vector3d(noise(random), noise(random), noise(random)));
  }

  std::vector<std::vector<float>> source = toFloatLists(result.measured);
  std::vector<std::vector<float>> target = toFloatLists(result.model);
  float transform[12];
  result.ran = pcTransformation(source, target, transform, maxIterations);
  if (!result.ran)
  {
    // recovered has no value yet here, so callers must check ran before reading it, as describe
    // does.
    return result;
  }
  result.recovered = fromRowMajor(transform);

  double squares = 0.0;
  for (std::size_t i = 0; i < result.measured.size(); ++i)
  {
    result.aligned.push_back(result.recovered * result.measured[i]);
    // Pairs points by index, not by nearest neighbour. Noise of 0.05 mm per coordinate alone
    // accounts for about 0.05 * sqrt(3) = 0.087 mm.
    squares += (result.aligned.back() - result.model[i]).squaredNorm();
  }
  result.rmsResidual = std::sqrt(squares / static_cast<double>(result.measured.size()));
  // The transpose undoes the recovered rotation, so the product is the turn still left between the
  // two, the identity when they agree.
  const Eigen::AngleAxisd rotationDifference(result.recovered.linear().transpose() *
                                             result.truth.linear());
  result.rotationError = rotationDifference.angle() * 180.0 / pi;
  const Eigen::Vector3d scanCentre = centroid(result.measured);
  // Compared at the scan's centre because the translation columns alone would also pick up any
  // rotation difference, scaled by the distance from the origin.
  result.translationError = (result.recovered * scanCentre - result.truth * scanCentre).norm();
  return result;
}

QString describe(const Result& result)
{
  QString text;
  QTextStream out(&text);
  out << "Registering a scan of " << result.model.size() << " points (noise " << scanNoise
      << " mm) onto the work-piece\n";
  if (!result.ran)
  {
    out << "pcTransformation refused the point lists\n";
    return text;
  }
  out << "recovered [R | t]:\n";
  writeMatrix(out, result.recovered);
  out << "true [R | t]:\n";
  writeMatrix(out, result.truth);
  out << "rotation error " << QString::number(result.rotationError, 'f', 4) << " deg, "
      << "translation error " << QString::number(result.translationError, 'f', 4) << " mm, "
      << "RMS residual " << QString::number(result.rmsResidual, 'f', 4) << " mm\n";
  return text;
}

} // namespace scanregistration
