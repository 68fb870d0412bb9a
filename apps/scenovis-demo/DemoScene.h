#pragma once

#include "ScanRegistration.h"
#include "WorkpieceSurface.h"

#include <QString>

class Scenovis;

/// Puts the demo scene into viewers, through nothing but Scenovis's public methods.
namespace demoscene
{

/// The size of the generated work-piece mesh: a realistic load for the viewer.
constexpr int workpieceTriangles = 300000;

/// The OFF file of `mesh` in the user's cache (or the temporary directory), written when it is
/// not there yet. Empty, with `error` set, when neither can be written.
QString cachedMeshFile(const workpiece::SurfaceMesh& mesh, QString* error);

/// The machining view: the mesh of `meshFile`, then the grinding path over the work-piece
/// with a triad at every tenth pose, the contour trajectory, the spray path with its triads,
/// and the labelled inspection points. Returns the milliseconds openVtkFile took.
qint64 showMachiningScene(Scenovis& viewer, const QString& meshFile);

/// The registration view: the work-piece from `mesh` at half opacity, the scan where it was
/// measured (a line through its points) and where the registration put it (triads with the
/// recovered orientation).
void showRegistrationScene(Scenovis& viewer, const workpiece::SurfaceMesh& mesh,
                           const scanregistration::Result& registration);

} // namespace demoscene
