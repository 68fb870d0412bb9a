#pragma once

#include <Eigen/Geometry>
#include <Eigen/StdVector>

#include <QString>

#include <vector>

/// The registration part of the demo: a scanner measures the work-piece in a frame that is off
/// by a rigid motion; Orvalign's pcTransformation finds the motion that puts the scan back on
/// the surface.
namespace scanregistration
{

using PointList = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;

struct Result
{
  bool ran = false;              // false: pcTransformation refused the input
  Eigen::Isometry3d truth;       // the motion that maps the scan onto the surface
  Eigen::Isometry3d recovered;   // what the registration found
  PointList model;               // the surface points the scanner saw
  PointList measured;            // the same points as the scan reports them
  PointList aligned;             // the scan moved by the recovered transform
  double rmsResidual = 0.0;      // between aligned and model points, mm
  double rotationError = 0.0;    // between recovered and true rotation, degrees
  double translationError = 0.0; // of the scan's centre, mm
};

/// The scan's noise, standard deviation of each coordinate in mm.
constexpr double scanNoise = 0.05;

/// Samples a serpentine scan of the surface, moves it by a known rigid motion plus noise
/// (fixed seed: every run shows the same numbers), and registers it onto the surface points.
Result registerScan();

/// The result in a few lines: recovered transform, true one, the errors and the residual.
QString describe(const Result& result);

} // namespace scanregistration
