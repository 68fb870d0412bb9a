#pragma once

#include <Partfile/PartfileExport.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// Reading the files of a part: measured points (PCD, PLY, XYZ) and meshes (OFF, STL, PLY, OBJ,
/// STEP, IGES), into plain arrays, without VTK, PCL or Qt.
///
/// Every function here catches what it calls: no exception leaves the library, exhausted memory
/// included. A failure is a value (`ok()` false, `error()` one sentence naming the file and,
/// where known, the line), and the data of a failed read are empty. Every reader checks the
/// counts a file announces against the bytes it holds before it allocates for them, opens the
/// file without blocking (a FIFO without a writer does not hang the caller) and reads it once.
///
/// Threads: the functions are reentrant; any thread may call them, several at once. A read may
/// use worker threads of its own for a big file; none outlives the call.
///
/// CAD models (STEP, IGES) are read through OpenCASCADE in a process of its own,
/// partfile-cad-reader, installed with the library in <libexecdir>/partfile/ and found from the
/// library's own path (a relocated installation finds its own reader). The library hands it the
/// descriptor it opened (never the path) and reads its answer, checked like a file's bytes; a
/// crash, a hang, a leak or runaway memory of OpenCASCADE on a hostile file ends that process
/// only, and the read fails with "OpenCASCADE failed on it (crashed with signal 11)" or the like.
/// The library itself loads no OpenCASCADE, so nothing of a host's own use of OpenCASCADE is
/// touched, and CAD reads on several threads are several processes, run concurrently.
///
/// The reader is started with posix_spawn (no fork of the host), with no core file and an
/// address-space limit of 256 times the file's size, at least 4 GiB plus 128 MiB per worker
/// thread; its standard input and output are /dev/null, its standard error the host's. The
/// calling thread waits for that pid alone and reaps it on every path, the host's signal
/// dispositions untouched. A host that ignores SIGCHLD or reaps children it did not start
/// (waitpid(-1)) takes the reader's exit status away: a complete answer is then still taken.
/// Starting the reader costs some 50 ms per CAD read.
namespace partfile
{
/// Limits and hooks of one read. The defaults suit interactive hosts.
struct PARTFILE_EXPORT ReadOptions
{
  /// A text line of this many bytes or more refuses the file, so that no file without line feeds
  /// (/dev/zero) is taken in as one line.
  std::size_t maxLineLength = std::size_t(1) << 20;
  /// A file that is not a regular file (a pipe, a device) has no size to check a header against;
  /// more than this many bytes from one refuses it.
  std::uint64_t maxStreamBytes = std::uint64_t(256) << 20;
  /// Called on the reading thread with the fraction done (0 to 1, never decreasing) at least
  /// every 100 ms of a long read, and with 1 at the end of a successful one. May be empty.
  std::function<void(double fraction)> progress;
  /// When set and true, the read stops at its next check (at least every 100 ms) and fails with
  /// "cancelled"; nothing of it remains. Borrowed: it must outlive the call.
  ///
  /// CAD models: the reader process is killed at the next check, in any phase of OpenCASCADE's
  /// read (its parse of the file's text included, which reports no progress).
  const std::atomic<bool>* cancel = nullptr;
  /// CAD models (STEP, IGES): the largest distance in millimetres between the surface and its
  /// triangles; 0 or below (or not finite) takes 0.1% of the model's bounding-box diagonal.
  /// OpenCASCADE's BRepMesh_IncrementalMesh tessellates with it. A small deflection on a large
  /// model makes many triangles: memory grows with (diagonal / deflection)^2.
  double linearDeflection = 0;
  /// CAD models: the largest angle in radians between the normals of adjacent triangles; 0 or
  /// below (or not finite) takes 0.5.
  double angularDeflection = 0.5;
  /// Worker threads a read may use: 0 for one per core the process may run on, 1 for the
  /// calling thread alone. CAD models are tessellated on OpenCASCADE's TBB workers in the reader
  /// process, at most this many when it is above 1; their parse and transfer run on its main
  /// thread.
  unsigned threads = 0;
  /// The name of a format of formats() ("OFF") to read the file as, whatever its suffix and
  /// content; empty to choose by content and suffix. An unknown name fails the read.
  std::string format;
  /// readPoints: deliver the coordinates in double (PointSet::xyzDouble) instead of float
  /// (PointSet::xyz, then left empty), for scans in a survey or machine frame whose coordinates
  /// lie far from the origin. A float resolves about 1.2e-7 of a coordinate's magnitude, half a
  /// metre at a northing of 5,648,350 m; a double resolves 2.2e-16 of it. Text coordinates
  /// (XYZ, ascii PCD and PLY) become the nearest double of their text, binary double fields
  /// (PCD SIZE 8, PLY double) are taken as they are, binary float fields are widened exactly.
  /// Numbers beyond float's range but within double's, which the float read refuses or makes
  /// infinite, are read as they are; every other fault fails the read with the float read's
  /// message. Normals stay float. False (the default) reads exactly as before, float for float.
  /// readMesh ignores it: meshes are float.
  bool doubleCoordinates = false;
};

/// Measured points. Coordinates are in the file's own units.
struct PARTFILE_EXPORT PointSet
{
  /// x, y, z of each point in file order. Points with a non-finite coordinate are kept as the
  /// file has them (a scanner's "no return"); a host filters them as its algorithm needs.
  std::vector<float> xyz;
  /// nx, ny, nz of each point, or empty where the file has no normals.
  std::vector<float> normals;
  /// With ReadOptions::doubleCoordinates: x, y, z of each point in double, in file order and
  /// kept as `xyz` keeps them (non-finite ones included), and `xyz` empty. Empty otherwise.
  std::vector<double> xyzDouble;

  /// The number of points, whichever of `xyz` and `xyzDouble` holds them.
  std::size_t size() const { return (xyz.empty() ? xyzDouble.size() : xyz.size()) / 3; }
  bool ok() const { return failure.empty(); }
  /// Why the read failed, one sentence naming the file; empty after a success.
  std::string error() const { return failure; }

  /// A failed read: no data, `reason` as its error.
  static PointSet failed(std::string reason);

private:
  std::string failure;
};

/// The axis-aligned box of a mesh's finite vertices.
struct PARTFILE_EXPORT Bounds
{
  std::array<double, 3> min{{0, 0, 0}};
  std::array<double, 3> max{{0, 0, 0}};
  /// False when no vertex is finite (an empty mesh): min and max are then 0.
  bool valid = false;
  double diagonal() const;
};

/// A triangle mesh. Coordinates are in the file's own units, except CAD models, which are in
/// millimetres whatever unit the file states.
///
/// A CAD model becomes the triangles of all its faces in one mesh, each face placed where the
/// model puts it and wound so that its triangles face out of the solid, as the shape's
/// orientation says. The triangles of one face share their vertices; faces share none (the
/// nodes of an edge appear once for each face it bounds), so a host that needs a closed mesh
/// welds the vertices of equal coordinates. Faces OpenCASCADE's mesher cannot tessellate are
/// left out; a model none of whose faces can be tessellated fails.
struct PARTFILE_EXPORT Mesh
{
  /// x, y, z of each vertex. Every reader refuses non-finite coordinates except STL's, which
  /// keeps them as vtkSTLReader does (such a vertex is never merged with another); bounds()
  /// leaves them out, and hosts that need finite geometry check for them.
  std::vector<float> xyz;
  /// Three vertex indices per triangle, each below xyz.size() / 3, in the winding of the file
  /// (CAD models: outward, as the shape's orientation says). Polygons are split into triangles
  /// that keep their winding.
  std::vector<std::uint32_t> triangles;

  std::size_t vertexCount() const { return xyz.size() / 3; }
  std::size_t triangleCount() const { return triangles.size() / 3; }
  /// The box of the finite vertices, computed on each call.
  Bounds bounds() const;
  bool ok() const { return failure.empty(); }
  /// Why the read failed, one sentence naming the file and, where known, the line; empty after a
  /// success.
  std::string error() const { return failure; }

  /// A failed read: no data, `reason` as its error.
  static Mesh failed(std::string reason);

private:
  std::string failure;
};

/// Reads the points of a scan. The format comes from the content where it is unmistakable, else
/// from the suffix (case-insensitive): .pcd, .ply, .xyz, .txt (see formats()).
PARTFILE_EXPORT PointSet readPoints(const std::string& path, const ReadOptions& options = {});

/// Reads a mesh: .off, .stl, .ply, .obj, .step/.stp, .iges/.igs (case-insensitive; see
/// formats()). A file whose content plainly belongs to another format is refused with that
/// format's name.
PARTFILE_EXPORT Mesh readMesh(const std::string& path, const ReadOptions& options = {});

/// One file format the library reads.
struct PARTFILE_EXPORT Format
{
  /// Short name, as messages use it: "PLY", "STEP".
  std::string name;
  /// What a file dialog shows: "Stanford polygon file".
  std::string description;
  /// Lower-case suffixes without the dot: {"step", "stp"}.
  std::vector<std::string> suffixes;
  bool points = false; ///< readPoints reads it
  bool mesh = false;   ///< readMesh reads it
};

/// Every format, in the order messages and file dialogs list them.
PARTFILE_EXPORT const std::vector<Format>& formats();

/// What to list: the formats of readPoints or of readMesh.
enum class Kind
{
  points,
  mesh
};

/// A Qt file-dialog filter of the formats of `kind`: "Meshes (*.off *.OFF ...);;STL (*.stl
/// *.STL);;...". Suffixes are given in both cases, for file systems that match case.
PARTFILE_EXPORT std::string fileDialogFilter(Kind kind);

/// At most `cap` characters of `text` for a message, unprintable bytes as '?' and "..." where cut:
/// what the library's messages quote of a file, so that no message echoes a long line or control
/// bytes (a terminal's escape sequences). For hosts that quote file text in messages of their own.
PARTFILE_EXPORT std::string excerpt(std::string_view text, std::size_t cap = 80);

/// The suffixes of `kind` as a message lists them: "OFF, STL, PLY, OBJ, STEP or IGES".
PARTFILE_EXPORT std::string formatList(Kind kind);
} // namespace partfile
