#pragma once

#include <string>

/// The STEP row of the mesh-input benchmark: has `plateWriter` (the CAD seed writer) write a
/// plate drilled `holes` x `holes` times into `folder` as plate.step, and times, in one run,
/// partfile::readMesh (through its CAD reader process) against OpenCASCADE's own reader and
/// mesher in this process (at the same linear deflection, its other settings at their defaults,
/// on one thread and in parallel) and a page-cache read of the file. Prints the rows and the
/// ratios; false when a read fails or the triangle counts are far apart.
bool stepRow(const std::string& plateWriter, int holes, const std::string& folder);
