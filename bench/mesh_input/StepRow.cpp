/*
 * Runs an external program to produce the STEP file, then times the library and OpenCASCADE on it.
 * Nothing is timed unless that program exits with status zero. The meshes come from different
 * meshing runs, so they are compared by triangle count within a tolerance, not by value.
 */
#include "StepRow.h"

#include "OcctMeshPeer.h"
#include "RowTiming.h"

#include <Partfile/Partfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// partfile::readMesh's default linear deflection: 0.1 % of the bounding box's diagonal.
constexpr double relativeDeflection = 0.001;
} // namespace

bool stepRow(const std::string& plateWriter, int holes, const std::string& folder)
{
  using rowtiming::best;
  using rowtiming::row;
  const std::string path = folder + "/plate.step";
  const std::string command = "'" + plateWriter + "' '" + folder + "' " + std::to_string(holes);
  // A nonzero status covers both a writer that reports failure and a command the shell could not
  // run.
  if (std::system(command.c_str()) != 0)
  {
    std::printf("\nSTEP: %s failed; no STEP row\n", command.c_str());
    return false;
  }
  const double mb = rowtiming::megabytes(path);

  std::size_t cached = 0;
  // Running this first also brings the file into the page cache for the readers that follow.
  const double tCache = best(7, [&] { cached = rowtiming::pageCacheRead(path); });
  partfile::Mesh ours;
  const double tOurs = best(3, [&] { ours = partfile::readMesh(path); });
  peer::OcctMesh sequential, parallel;
  // Every run reads and meshes from scratch, as the shape and its triangulation live only inside
  // the call.
  const double tSequential =
      best(3, [&] { sequential = peer::occtReadAndMesh(path, relativeDeflection, false); });
  const double tParallel =
      best(3, [&] { parallel = peer::occtReadAndMesh(path, relativeDeflection, true); });

  // The same model at the same deflection: the triangle counts agree but for the merge of the
  // faces (ours) and the seams, within a few per cent.
  const double ourTriangles = double(ours.triangles.size() / 3);
  // The tolerance is relative to our count: with 10000 triangles of ours, 9500 to 10500 pass. A
  // failed peer read never passes.
  const auto near = [&](const peer::OcctMesh& m)
  { return m.ok && std::abs(double(m.triangles) - ourTriangles) <= 0.05 * ourTriangles; };
  // Our own success is tested first, since a failed read gives no meaningful count to compare
  // with.
  const bool same = ours.ok() && near(sequential) && near(parallel);

  std::printf("\nSTEP (a plate drilled %d x %d times, written by OpenCASCADE):\n", holes, holes);
  row("page-cache read of the file", mb, tCache, cached > 0 ? "best of 7" : "NOT READ");
  row("partfile::readMesh (STEP)", mb, tOurs,
      ours.ok() ? "best of 3; " + std::to_string(ours.triangles.size() / 3) +
                      " triangles, through the CAD reader process"
                : "FAILED: " + ours.error());
  row("OpenCASCADE read + mesh, one thread", mb, tSequential,
      sequential.ok ? "best of 3; " + std::to_string(sequential.triangles) +
                          " triangles (BRepMesh_IncrementalMesh's defaults)"
                    : "FAILED");
  row("OpenCASCADE read + mesh, parallel", mb, tParallel,
      parallel.ok ? "best of 3; " + std::to_string(parallel.triangles) + " triangles" : "FAILED");
  // The rows and ratios are printed even then, so this line warns that the times may not describe
  // equal work.
  if (!same)
  {
    std::printf("  THE READS DISAGREE (failed, or triangle counts more than 5%% apart)\n");
  }
  // Above 1 means the library was faster: 3 s for OpenCASCADE against 2 s gives 1.50x. The
  // page-cache ratio below is the other way round.
  std::printf("  partfile::readMesh vs OpenCASCADE, one thread   %6.2fx\n", tSequential / tOurs);
  std::printf("  partfile::readMesh vs OpenCASCADE, parallel     %6.2fx\n", tParallel / tOurs);
  std::printf("  partfile::readMesh vs page-cache read           %6.0fx the time\n",
              tOurs / tCache);
  return same;
}
