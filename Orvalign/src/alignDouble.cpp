// align on double coordinates: the float registration about a local origin, and its result
// moved back into the caller's frame in double.
#include <Orvalign/Registration.h>

#include "HomogeneousMatrix.h"

#include <Eigen/Core>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace orvalign
{
namespace
{

// The range of isValidPoint, applied to the caller's doubles before any of them is moved.
constexpr double coordinateLimit = 1e15;

bool takesPart(const double* p)
{
  // Written so that NaN fails as well.
  return std::abs(p[0]) <= coordinateLimit && std::abs(p[1]) <= coordinateLimit &&
         std::abs(p[2]) <= coordinateLimit;
}

/// The centroid of the target's usable points, summed as offsets from the first of them so that
/// the sum keeps the digits below a survey frame's millions. Zero when none is usable.
Eigen::Vector3d targetCentroid(const double* xyz, std::size_t count)
{
  const double* first = nullptr;
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i)
  {
    const double* p = xyz + 3 * i;
    if (!takesPart(p))
    {
      continue;
    }
    first = first ? first : p;
    sum += Eigen::Vector3d(p[0] - first[0], p[1] - first[1], p[2] - first[2]);
    ++used;
  }
  if (!first)
  {
    return Eigen::Vector3d::Zero();
  }
  return Eigen::Vector3d(first[0], first[1], first[2]) + sum / double(used);
}

/// The diagonal of the box around the usable points of both clouds.
double extent(const double* source, std::size_t sourceCount, const double* target,
              std::size_t targetCount)
{
  Eigen::Array3d low = Eigen::Array3d::Constant(std::numeric_limits<double>::infinity());
  Eigen::Array3d high = -low;
  for (const auto& [xyz, count] : {std::pair{source, sourceCount}, std::pair{target, targetCount}})
  {
    for (std::size_t i = 0; i < count; ++i)
    {
      if (takesPart(xyz + 3 * i))
      {
        const Eigen::Array3d p(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
        low = low.min(p);
        high = high.max(p);
      }
    }
  }
  return (high - low).matrix().norm();
}

/// Where the registration runs: the target's centroid, unless that lies within the inputs' own
/// extent of the origin. Moving there would then gain at most a bit or two of float resolution,
/// and staying keeps the float overload's registration bit for bit (float rounding steers
/// which pairs a trimmed run keeps, and so the iteration it converges at).
Eigen::Vector3d localOrigin(const double* source, std::size_t sourceCount, const double* target,
                            std::size_t targetCount)
{
  const Eigen::Vector3d centroid = targetCentroid(target, targetCount);
  if (!(centroid.norm() > extent(source, sourceCount, target, targetCount)))
  {
    return Eigen::Vector3d::Zero();
  }
  return centroid;
}

/// The points less `origin`, in float; a point that takes no part becomes NaN, so that the float
/// registration leaves it out and keeps the input's order for residuals.
std::vector<float> moved(const double* xyz, std::size_t count, const Eigen::Vector3d& origin)
{
  std::vector<float> out(3 * count, std::numeric_limits<float>::quiet_NaN());
  for (std::size_t i = 0; i < count; ++i)
  {
    const double* p = xyz + 3 * i;
    if (takesPart(p))
    {
      for (int k = 0; k < 3; ++k)
      {
        out[3 * i + k] = static_cast<float>(p[k] - origin[k]);
      }
    }
  }
  return out;
}

using Matrix34d = Eigen::Matrix<double, 3, 4, Eigen::RowMajor>;

Matrix34d rowsOf(const std::array<float, 12>& rows)
{
  return Eigen::Map<const Eigen::Matrix<float, 3, 4, Eigen::RowMajor>>(rows.data()).cast<double>();
}

/// [R | t] of the caller's frame seen from `origin`, or back with `sign` -1: the same R, and t
/// moved by R * origin - origin (or its opposite), in double.
Matrix34d shifted(const Matrix34d& m, const Eigen::Vector3d& origin, double sign)
{
  Matrix34d out = m;
  const Eigen::Vector3d offset = m.leftCols<3>() * origin - origin;
  out.col(3) += sign * offset;
  return out;
}

std::array<float, 12> floatRows(const Matrix34d& m)
{
  std::array<float, 12> rows{};
  for (int i = 0; i < 12; ++i)
  {
    rows[i] = static_cast<float>(m(i / 4, i % 4));
  }
  return rows;
}

bool finite(const Matrix34d& m)
{
  return m.allFinite();
}

/// The float registration's result, moved from the local origin into the caller's frame.
void moveBack(Result& result, const Eigen::Vector3d& origin, const Options& options,
              const Options& local, const double* sourceXyz, std::size_t sourceCount)
{
  if (result.iterations == 0)
  {
    // No iteration moved the guess: it is the caller's own, bit for bit (or the identity of
    // a result for invalid options).
    if (result.transform == local.initialGuess)
    {
      result.transform = options.initialGuess;
    }
    result.matrix = homogeneousMatrix(result.transform);
    return;
  }
  const Matrix34d caller = shifted(rowsOf(result.transform), origin, -1);
  if (!finite(caller))
  {
    result.transform = options.initialGuess;
    result.matrix = homogeneousMatrix(options.initialGuess);
    result.stop = Stop::Error;
    result.error = "the transform moved back to the caller's frame is not finite";
    result.accepted = false;
    result.concerns = {Concern::NotConverged};
    return;
  }
  std::array<double, 12> rows{};
  Eigen::Map<Matrix34d>(rows.data()) = caller;
  result.matrix = homogeneousMatrix(rows);
  result.transform = floatRows(caller);
  for (int k = 0; k < 3; ++k)
  {
    result.covarianceCentre[k] += origin[k];
  }
  if (!result.movedSource.empty())
  {
    for (std::size_t i = 0; i < sourceCount; ++i)
    {
      const double* p = sourceXyz + 3 * i;
      const Eigen::Vector3d point(p[0], p[1], p[2]);
      const Eigen::Vector3d to =
          takesPart(p) ? Eigen::Vector3d(caller.leftCols<3>() * point + caller.col(3)) : point;
      for (int k = 0; k < 3; ++k)
      {
        result.movedSource[3 * i + k] = static_cast<float>(to[k]);
      }
    }
  }
}

} // namespace

Result align(const double* sourceXyz, std::size_t sourceCount, const double* targetXyz,
             std::size_t targetCount, const Options& options)
{
  if ((sourceCount && !sourceXyz) || (targetCount && !targetXyz))
  {
    // As the float overload has it: invalid options first, then the null side.
    Result result = align(static_cast<const float*>(nullptr), 0, nullptr, 0, options);
    if (result.stop != Stop::Error)
    {
      const bool source = sourceCount && !sourceXyz;
      result.stop = Stop::Error;
      result.concerns = {Concern::NotConverged};
      result.error = std::string(source ? "source" : "target") + " is null with " +
                     std::to_string(source ? sourceCount : targetCount) + " points";
    }
    return result;
  }
  try
  {
    const Eigen::Vector3d origin = localOrigin(sourceXyz, sourceCount, targetXyz, targetCount);
    const std::vector<float> source = moved(sourceXyz, sourceCount, origin);
    const std::vector<float> target = moved(targetXyz, targetCount, origin);

    Options local = options;
    const Matrix34d guess = rowsOf(options.initialGuess);
    // A guess that is not finite stays as it is: the float registration names the fault.
    if (finite(guess))
    {
      local.initialGuess = floatRows(shifted(guess, origin, 1));
    }
    for (int k = 0; k < 3; ++k)
    {
      local.freedom.point[k] = options.freedom.point[k] - origin[k];
    }

    Result result = align(source.data(), sourceCount, target.data(), targetCount, local);
    moveBack(result, origin, options, local, sourceXyz, sourceCount);
    return result;
  }
  catch (...)
  {
    // Only the moved copies allocate here.
    Result result;
    result.stop = Stop::Error;
    result.concerns = {Concern::NotConverged};
    result.error = "not enough memory for the moved copies of the points";
    result.transform = options.initialGuess;
    result.matrix = homogeneousMatrix(options.initialGuess);
    return result;
  }
}

} // namespace orvalign
