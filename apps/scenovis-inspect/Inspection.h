#pragma once

// The inspection's data, built in one place: the two inputs as read, the alignment of the scan
// onto the model's surface and the signed deviation of every scan point. No Qt widgets: the
// window, the batch run and the report all read the same structures.

#include <Orvalign/Deviation.h>
#include <Orvalign/SurfaceAlignment.h>
#include <Partfile/Partfile.h>

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

/// A CAD model as read: its triangles and the surface the scan is measured against.
struct ModelInput
{
  std::string path;
  partfile::Mesh mesh;
  orvalign::Surface surface;
};

/// A scan as read.
struct ScanInput
{
  std::string path;
  partfile::PointSet points;
};

/// Reads the model (any mesh format the file library reads, STEP and IGES included) and builds
/// its surface. Returns false with the one-sentence reason in `error` and `model` untouched.
/// `options` carries the progress and cancel of the caller's thread; any thread may call it.
bool loadModel(const std::string& path, const partfile::ReadOptions& options, ModelInput& model,
               std::string& error);

/// Reads the scan (PCD, PLY, XYZ). Returns false with the reason and `scan` untouched.
bool loadScan(const std::string& path, const partfile::ReadOptions& options, ScanInput& scan,
              std::string& error);

/// The alignment and the deviation measured after it, in the model's frame.
struct Inspection
{
  orvalign::SurfaceAlignment alignment;
  /// The scan moved by the alignment's pose (model ~ R * scan + t), three floats a point.
  std::vector<float> alignedXyz;
  /// The signed deviation of every scan point, NaN where it was not measured.
  std::vector<float> deviation;
  bool cancelled() const { return alignment.registration.stop == orvalign::Stop::Cancelled; }
};

/// Aligns the scan onto the model's surface from `initialPose` (the rows of [R | t]) and measures
/// the aligned scan. `onIteration` (may be empty) sees each iteration; `cancel` (may be null),
/// when set, stops the run at the next iteration. Any thread may call it.
Inspection inspect(const ModelInput& model, const ScanInput& scan,
                   const std::array<float, 12>& initialPose,
                   const std::function<void(const orvalign::Iteration&)>& onIteration,
                   const std::atomic<bool>* cancel);

/// The iteration limit of inspect(), for a progress bar's range.
constexpr int inspectIterations = 50;

/// The exit status of a finished inspection, as `orvalign inspect` gives it: 0 converged and
/// within tolerance, 4 converged but out of tolerance, 3 not converged, 2 error.
int inspectionStatus(const Inspection& inspection, const orvalign::DeviationStats& stats);

/// True when every measured point lies within the band and at least one was measured.
bool withinTolerance(const orvalign::DeviationStats& stats);
