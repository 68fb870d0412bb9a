#pragma once

#include "WorkpieceSurface.h"

#include <QString>

/// Writes the mesh as an OFF text file (header, counts, one vertex and one "3 a b c" face per
/// line). The file appears whole or not at all. Returns false with `error` set when it cannot
/// be written.
bool writeOffFile(const workpiece::SurfaceMesh& mesh, const QString& path, QString* error);
