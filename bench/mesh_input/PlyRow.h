#pragma once

#include <string>
#include <vector>

/// The PLY row of the mesh-input benchmark: writes the mesh as a binary little-endian PLY
/// (float x y z, uchar/int triangle lists) into `folder` and times, in one run, partfile::readMesh
/// against vtkPLYReader, Open3D's ReadTriangleMesh (where the benchmark was built with it) and a
/// page-cache read of the same file. Prints the rows and the ratios; false when the reads
/// disagree on the mesh.
bool plyRow(const std::vector<float>& xyz, const std::vector<int>& faces,
            const std::string& folder);
