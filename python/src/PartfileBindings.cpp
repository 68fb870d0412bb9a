/*
 * Reads point and mesh files into NumPy arrays for Python. Both readers gather their arguments
 * into ReadOptions, run the C++ read with the GIL released through one shared helper, and turn a
 * refused file into a ReadError. On success the data vectors are moved into the returned arrays,
 * so their sizes have to be taken first. An interrupt raised during the read takes precedence over
 * both outcomes.
 */
#include "Bindings.h"
#include "PointArrays.h"

#include <Partfile/Partfile.h>

#include <pybind11/stl.h>

#include <atomic>
#include <optional>

namespace orvalign_python
{
namespace
{
// A read with the GIL released. Its progress callback takes the GIL to look for a pending
// signal: Ctrl-C cancels the read, and the interrupt is raised once it has returned.
template <class Read> auto readWithoutGil(partfile::ReadOptions options, Read read)
{
  // The options point to this flag and the callback below refers to these locals, so the read must
  // be finished with both when it returns. The options are a by-value copy, which keeps those
  // pointers out of the caller's object.
  std::atomic<bool> cancel{false};
  std::optional<py::error_already_set> raised;
  options.cancel = &cancel;
  options.progress = [&](double)
  {
    py::gil_scoped_acquire gil;
    // Once an exception is stored, later progress calls skip the check, so the first one is kept
    // while the read winds down. The flag is what asks the reader to stop; the callback itself
    // returns nothing.
    if (!raised && PyErr_CheckSignals() != 0)
    {
      // Built without arguments, error_already_set takes over the Python error that the signal
      // handler has just set.
      raised.emplace();
      cancel = true;
    }
  };
  // The type is whatever the given read returns, a PointSet or a Mesh here; it has to be
  // default-constructible and assignable, since it is filled inside the block below and outlives
  // it.
  decltype(read(options)) data;
  {
    py::gil_scoped_release release;
    data = read(options);
  }
  // Comes before the caller's ok() test, so an interrupted read raises the interrupt and not a
  // ReadError about a cancelled file.
  if (raised)
  {
    raised->restore();
    raised.reset();
    throw py::error_already_set();
  }
  return data;
}

// Sets the four options both readers share; the others keep their C++ defaults until the caller
// sets its own on the result.
partfile::ReadOptions readOptions(const std::string& format, unsigned threads,
                                  std::size_t maxLineLength, std::uint64_t maxStreamBytes)
{
  partfile::ReadOptions options;
  options.format = format;
  options.threads = threads;
  options.maxLineLength = maxLineLength;
  options.maxStreamBytes = maxStreamBytes;
  return options;
}
} // namespace

void bindPartfile(py::module_& m)
{
  // Static, so that the reader lambdas can use it without a capture long after this function has
  // returned. As a subclass of OSError it is also caught by an except OSError clause.
  static py::exception<void> readError(m, "ReadError", PyExc_OSError);
  readError.doc() = "A file the Partfile readers refused; the message names the file and, where "
                    "known, the line.";

  // Supplies the Python default arguments, so they follow the C++ struct when it changes. They are
  // converted during registration, so this local need not live longer.
  const partfile::ReadOptions defaults;
  m.def(
      "read_points",
      [](const std::string& path, bool normals, bool doubleCoordinates, const std::string& format,
         unsigned threads, std::size_t maxLineLength, std::uint64_t maxStreamBytes) -> py::object
      {
        partfile::ReadOptions options = readOptions(format, threads, maxLineLength, maxStreamBytes);
        options.doubleCoordinates = doubleCoordinates;
        partfile::PointSet points = readWithoutGil(options, [&](const partfile::ReadOptions& o)
                                                   { return partfile::readPoints(path, o); });
        if (!points.ok())
        {
          PyErr_SetString(readError.ptr(), points.error().c_str());
          throw py::error_already_set();
        }
        // Read before the moves below, which take the coordinates out of the set. For 560 points
        // the array gets the shape (560, 3).
        const auto n = static_cast<py::ssize_t>(points.size());
        // Just one of the two buffers is moved, the one the precision option asked for. Both arms
        // are wrapped as py::object to give the conditional a single type.
        py::object xyz = doubleCoordinates ? py::object(adopt(std::move(points.xyzDouble), {n, 3}))
                                           : py::object(adopt(std::move(points.xyz), {n, 3}));
        if (!normals)
        {
          return xyz;
        }
        // Missing normals become None inside the pair, so with normals=True the caller can unpack
        // two values in either case.
        py::object nxyz = points.normals.empty()
                              ? py::object(py::none())
                              : py::object(adopt(std::move(points.normals), {n, 3}));
        return py::make_tuple(xyz, nxyz);
      },
      py::arg("path"), py::kw_only(), py::arg("normals") = false,
      py::arg("double_coordinates") = false, py::arg("format") = "",
      py::arg("threads") = defaults.threads, py::arg("max_line_length") = defaults.maxLineLength,
      py::arg("max_stream_bytes") = defaults.maxStreamBytes,
      "The points of a scan (PCD, PLY, XYZ; partfile::readPoints) as an (N, 3) float32 array "
      "over the reader's own buffer; double_coordinates=True reads them in double "
      "(ReadOptions::doubleCoordinates) as (N, 3) float64, for scans far from the origin, which "
      "align then takes in double. normals=True returns (points, normals), normals float32 or "
      "None where the file has none. A refused file raises ReadError. Releases the GIL; Ctrl-C "
      "cancels.");

  py::class_<partfile::Format>(m, "Format", "One file format the readers take.")
      .def_readonly("name", &partfile::Format::name, "Short name, as messages use it: \"PLY\".")
      .def_readonly("description", &partfile::Format::description)
      .def_readonly("suffixes", &partfile::Format::suffixes, "Lower-case, without the dot.")
      .def_readonly("points", &partfile::Format::points, "read_points reads it.")
      .def_readonly("mesh", &partfile::Format::mesh, "read_mesh reads it.")
      .def("__repr__", [](const partfile::Format& f) { return "Format(" + f.name + ")"; });
  // The copy policy gives Python its own Format objects, not references into the library's list.
  m.def("formats", &partfile::formats, py::return_value_policy::copy,
        "Every format the readers take (partfile::formats), in the order messages list them; "
        "a name is what format= takes.");

  m.def(
      "read_mesh",
      [](const std::string& path, const std::string& format, unsigned threads,
         double linearDeflection, double angularDeflection, std::size_t maxLineLength,
         std::uint64_t maxStreamBytes)
      {
        partfile::ReadOptions options = readOptions(format, threads, maxLineLength, maxStreamBytes);
        // These two limits are set for read_mesh alone; read_points leaves them at their defaults.
        options.linearDeflection = linearDeflection;
        options.angularDeflection = angularDeflection;
        partfile::Mesh mesh = readWithoutGil(options, [&](const partfile::ReadOptions& o)
                                             { return partfile::readMesh(path, o); });
        if (!mesh.ok())
        {
          PyErr_SetString(readError.ptr(), mesh.error().c_str());
          throw py::error_already_set();
        }
        // Both counts are taken before the vectors are moved into the tuple. A box with 8 vertices
        // and 12 triangles gives the shapes (8, 3) and (12, 3).
        const auto v = static_cast<py::ssize_t>(mesh.vertexCount());
        const auto t = static_cast<py::ssize_t>(mesh.triangleCount());
        return py::make_tuple(adopt(std::move(mesh.xyz), {v, 3}),
                              adopt(std::move(mesh.triangles), {t, 3}));
      },
      py::arg("path"), py::kw_only(), py::arg("format") = "", py::arg("threads") = defaults.threads,
      py::arg("linear_deflection") = defaults.linearDeflection,
      py::arg("angular_deflection") = defaults.angularDeflection,
      py::arg("max_line_length") = defaults.maxLineLength,
      py::arg("max_stream_bytes") = defaults.maxStreamBytes,
      "A mesh (OFF, STL, PLY, OBJ, STEP, IGES; partfile::readMesh) as (vertices (V, 3) float32, "
      "triangles (T, 3) uint32), over the reader's own buffers. A refused file raises ReadError. "
      "Releases the GIL; Ctrl-C cancels.");
}
} // namespace orvalign_python
