#pragma once

#include "ScanRegistration.h"
#include "WorkpieceSurface.h"

#include <Orvalign/Deviation.h>
#include <QString>

#include <vector>

class Scenovis;

/// Puts the demo scene into viewers, through nothing but Scenovis's public methods.
namespace demoscene
{

/// The size of the generated work-piece mesh: a realistic load for the viewer.
constexpr int workpieceTriangles = 300000;

/// The paths' colours, given through their handles; the legend shows the same. The spray
/// sweep keeps the viewer's cyan.
constexpr const char* grindingPathHex = "#d9338c";
constexpr const char* contourHex = "#8040e0";
constexpr const char* sprayLineHex = "#00e5e5";

/// The title of the deviation scalar bar.
inline QString deviationTitle()
{
  return QStringLiteral("deviation (mm)");
}

/// The OFF file of `mesh` in the user's cache (or the temporary directory), written when it is
/// not there yet. Empty, with `error` set, when neither can be written.
QString cachedMeshFile(const workpiece::SurfaceMesh& mesh, QString* error);

/// The machining view: the mesh of `meshFile`, then the grinding path over the work-piece
/// with a triad at every tenth pose, the contour trajectory, the spray path with its triads,
/// and the numbered inspection points. Returns the milliseconds openVtkFile took.
qint64 showMachiningScene(Scenovis& viewer, const QString& meshFile);

/// The surface the scans are measured against: the triangles of `mesh`.
orvalign::Surface surfaceOf(const workpiece::SurfaceMesh& mesh);

/// The signed distance of every point to `surface` (positive outside), mm, measured on every
/// core; NaN for a point that could not be measured.
std::vector<float> deviations(const orvalign::Surface& surface,
                              const scanregistration::PointList& points);

/// The half-width of the deviation colour range both scan views share: the measured scan's
/// 98th percentile of |deviation|, rounded up to a round number of millimetres, so that the
/// scan before registration fills the colour map and the registered one shows how far it came.
float deviationRange(const std::vector<float>& measuredDeviations);

/// A scan view: the work-piece from `mesh`, translucent, and the scan points coloured by their
/// deviation from `surface` (the same mesh) over (-range, range).
void showScanScene(Scenovis& viewer, const workpiece::SurfaceMesh& mesh,
                   const orvalign::Surface& surface, const scanregistration::PointList& scan,
                   float range);

} // namespace demoscene
