#pragma once
// Frames of the viewer's meshes and clouds against bare VTK drawing the same data, each side in a
// process of its own: glibc's heap thresholds are process-wide, so a frame measured after the
// other side freed its arrays would not be the frame a host sees.

/// Runs the comparison, starting `self` (this benchmark's executable) once per side and file.
void benchFrames(const char* self);

/// The child's side: `kind` is "mesh-ours", "mesh-bare", "cloud-ours" or "cloud-bare", `path`
/// the mesh file for the mesh kinds. Prints the median frame in ms; returns the exit status.
int runFrameChild(const char* kind, const char* path);
