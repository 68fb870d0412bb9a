#include "FreeMotionNames.h"

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace orvalign
{
namespace
{

// A direction within this of a coordinate axis (0.06 degrees) is that axis: free motions found
// on scans with noise lie that close to the shape's own.
constexpr double nameTolerance = 1e-3;

Eigen::Matrix3d cross(const Eigen::Vector3d& v)
{
  Eigen::Matrix3d m;
  m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
  return m;
}

/// A coordinate to `decimals` places, without trailing zeros.
std::string number(double v, int decimals)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  std::string out = text;
  if (out.find('.') != std::string::npos)
  {
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.')
    {
      out.pop_back();
    }
  }
  return out == "-0" ? "0" : out;
}

/// A direction to six places, a point to 1e-4 of the part's size: finer digits are the
/// sampling's, not the shape's.
std::string triple(const Eigen::Vector3d& v, int decimals = 6)
{
  return "(" + number(v.x(), decimals) + ", " + number(v.y(), decimals) + ", " +
         number(v.z(), decimals) + ")";
}

int pointDecimals(double scale)
{
  return std::max(0, 4 - static_cast<int>(std::floor(std::log10(std::max(scale, 1e-30)))));
}

/// A unit direction with its largest component positive, so that a direction and its opposite
/// print alike.
Eigen::Vector3d canonical(Eigen::Vector3d d)
{
  d.normalize();
  Eigen::Index largest;
  d.cwiseAbs().maxCoeff(&largest);
  return d(largest) < 0 ? Eigen::Vector3d(-d) : d;
}

/// Orthonormal columns spanning those of `m` whose singular value exceeds the tolerance.
Eigen::MatrixXd span(const Eigen::MatrixXd& m)
{
  if (m.cols() == 0)
  {
    return Eigen::MatrixXd(m.rows(), 0);
  }
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeFullU);
  Eigen::Index rank = 0;
  const double top = svd.singularValues().size() ? svd.singularValues()(0) : 0;
  while (rank < svd.singularValues().size() && svd.singularValues()(rank) > 1e-3 * top && top > 0)
  {
    ++rank;
  }
  return svd.matrixU().leftCols(rank);
}

/// "x, y" when the subspace is spanned by coordinate axes, or empty.
std::string axisNames(const Eigen::MatrixXd& basis)
{
  static const char* const names[] = {"x", "y", "z"};
  std::string out;
  int count = 0;
  for (int axis = 0; axis < 3; ++axis)
  {
    const Eigen::Vector3d e = Eigen::Vector3d::Unit(axis);
    if ((basis * (basis.transpose() * e) - e).norm() < nameTolerance)
    {
      out += (count++ ? ", " : "") + std::string(names[axis]);
    }
  }
  return count == basis.cols() ? out : std::string();
}

std::string translations(const Eigen::MatrixXd& basis)
{
  if (basis.cols() == 3)
  {
    return "translation in any direction";
  }
  const std::string names = axisNames(basis);
  if (!names.empty())
  {
    return "translation along " + names;
  }
  if (basis.cols() == 2)
  {
    const Eigen::Vector3d first = basis.col(0), second = basis.col(1);
    const Eigen::Vector3d normal = first.cross(second);
    return "translation in the plane normal to " + triple(canonical(normal));
  }
  return "translation along " + triple(canonical(basis.col(0)));
}

} // namespace

std::string describeFreeMotions(const MotionBasis& free, const Eigen::Vector3d& centre,
                                double scale)
{
  if (free.cols() == 0)
  {
    return {};
  }
  // Balanced, so that the split into turns and slides does not depend on the unit.
  Eigen::MatrixXd balanced = free;
  balanced.topRows<3>() *= scale;
  balanced = span(balanced);

  // Motions without a turn: combinations whose turn part vanishes.
  const Eigen::MatrixXd turnPart = balanced.topRows<3>();
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(turnPart, Eigen::ComputeFullV);
  const Eigen::Index k = balanced.cols();
  const Eigen::VectorXd sv = svd.singularValues();
  Eigen::Index turnRank = 0;
  while (turnRank < sv.size() && sv(turnRank) > 1e-3)
  {
    ++turnRank;
  }
  const Eigen::MatrixXd slides =
      span(balanced.bottomRows<3>() * svd.matrixV().rightCols(k - turnRank));
  const Eigen::MatrixXd turns = balanced * svd.matrixV().leftCols(turnRank);

  std::vector<std::string> parts;
  if (slides.cols() > 0)
  {
    parts.push_back(translations(slides));
  }
  if (turnRank > 0)
  {
    // Each turn (w, u): a turn about the axis through c + q, where -w x q = u once the free
    // slides are taken out of u. One least-squares q serves every turn (a sphere's axes meet).
    const Eigen::Matrix3d keep = Eigen::Matrix3d::Identity() - slides * slides.transpose();
    Eigen::MatrixXd a(3 * turnRank, 3);
    Eigen::VectorXd b(3 * turnRank);
    Eigen::MatrixXd axes(3, turnRank);
    for (Eigen::Index i = 0; i < turnRank; ++i)
    {
      const Eigen::Vector3d w = turns.col(i).head<3>() / scale;
      const Eigen::Vector3d u = keep * turns.col(i).tail<3>();
      a.middleRows<3>(3 * i) = -cross(w);
      b.segment<3>(3 * i) = u;
      axes.col(i) = w.normalized();
    }
    Eigen::Vector3d q = a.jacobiSvd(Eigen::ComputeThinU | Eigen::ComputeThinV).solve(b);
    // The free slides move the axis as they please: no point of it is fixed along them.
    q = keep * q;
    const Eigen::MatrixXd axisSpan = span(axes);
    if (turnRank == 3)
    {
      parts.push_back("rotation about any axis through " +
                      triple(centre + q, pointDecimals(scale)));
    }
    else
    {
      for (Eigen::Index i = 0; i < axisSpan.cols(); ++i)
      {
        const Eigen::Vector3d axis = canonical(axisSpan.col(i));
        // Does the axis's place matter? Not when the free slides cover every direction across it.
        const Eigen::Vector3d across1 = axis.unitOrthogonal(), across2 = axis.cross(across1);
        const bool placeFree =
            (keep * across1).norm() < nameTolerance && (keep * across2).norm() < nameTolerance;
        const std::string names = axisNames(axis);
        if (placeFree)
        {
          parts.push_back("rotation about " + (names.empty() ? triple(axis) : names));
        }
        else
        {
          // The point of the axis nearest the origin.
          Eigen::Vector3d p = centre + q;
          p -= axis * axis.dot(p);
          parts.push_back("rotation about the axis " + triple(axis) + " through " +
                          triple(p, pointDecimals(scale)));
        }
      }
    }
  }
  std::string out;
  for (const std::string& part : parts)
  {
    out += (out.empty() ? "" : "; ") + part;
  }
  return out;
}

} // namespace orvalign
