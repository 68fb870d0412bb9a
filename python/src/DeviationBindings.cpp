/*
 * Exposes signed distances from points to a triangulated surface, and the statistics, histograms
 * and JSON made from them. A Surface is built once from vertex and triangle arrays; its measure
 * call returns a Measurement, which deviation_stats and deviation_histogram then take as input.
 * The Measurement owns the point records, and the NumPy arrays it hands out are read-only views
 * that keep it alive. The long computations run with the GIL released, and measure takes it back
 * for each progress call to look for signals and call Python.
 */
#include "Bindings.h"
#include "PointArrays.h"

#include <Orvalign/Deviation.h>

#include <pybind11/stl.h>

#include <cstddef>
#include <optional>
#include <type_traits>

namespace orvalign_python
{
namespace
{
using orvalign::PointDeviation;
// The offsets below come from offsetof, which the language guarantees for standard-layout types
// only. A virtual function or members with mixed access in PointDeviation would stop the build
// here.
static_assert(std::is_standard_layout_v<PointDeviation>, "points are handed out in place");

// The structured NumPy type of one PointDeviation, field by field at the C++ offsets, so that
// Measurement.points is the measurement's own array, not a copy.
py::dtype pointDeviationDtype()
{
  // NumPy's dictionary form of a dtype takes parallel lists, where entry i of each list describes
  // the same field. The lambda appends to all three at once to keep them in step.
  py::list names, formats, offsets;
  auto add = [&](const char* name, const char* format, std::size_t offset)
  {
    names.append(name);
    formats.append(format);
    offsets.append(offset);
  };
  // The compiler checks the member names and offsets but not the format strings. When a member's
  // type changes in C++, its format here has to change too, or NumPy will read the bytes wrongly.
  add("distance", "<f8", offsetof(PointDeviation, distance));
  add("closest", "(3,)<f8", offsetof(PointDeviation, closest));
  add("triangle", "<u4", offsetof(PointDeviation, triangle));
  add("status", "u1", offsetof(PointDeviation, status));
  py::dict layout;
  layout["names"] = names;
  layout["formats"] = formats;
  layout["offsets"] = offsets;
  // The four fields fill 8 + 24 + 4 + 1 = 37 bytes, but the struct is longer: with doubles aligned
  // to 8 bytes it takes at least 40. The item size includes that padding, so one dtype item spans
  // one whole C++ element.
  layout["itemsize"] = sizeof(PointDeviation);
  return py::dtype::from_args(layout);
}

// The points of the measurement held by `self`, read-only, kept alive by it.
py::array pointsArray(py::object self)
{
  // Cast to a reference, not a value: the array below points into this object's vector, and a
  // local copy would be gone on return.
  const auto& m = self.cast<const orvalign::Measurement&>();
  // Passing self as the base makes pybind11 use the memory as it is and hold a reference to self;
  // without a base it would copy the data. The stride is the size of the struct, so element i
  // starts at i * sizeof(PointDeviation). The points vector must not be resized while such an
  // array exists.
  py::array points(pointDeviationDtype(), {static_cast<py::ssize_t>(m.points.size())},
                   {static_cast<py::ssize_t>(sizeof(PointDeviation))}, m.points.data(), self);
  // deviation_stats reads the same memory: a host edits a copy.
  points.attr("flags").attr("writeable") = false;
  return points;
}

// A callback's answer: False (or another false value) stops, None and true values go on.
bool continues(const py::object& answer)
{
  // None is tested first because its truth value is false, and a callback without a return
  // statement would otherwise stop the work. Taking the truth value can itself raise, for example
  // for a NumPy array of several elements; the caller's try block catches that.
  return answer.is_none() || py::bool_(answer);
}

// Indexing a structured array by a field name gives a view, so no data is copied, and the view
// inherits the read-only flag and keeps the memory alive. Its elements lie a whole record apart,
// so it is not contiguous.
py::object pointsField(py::object self, const char* name)
{
  return pointsArray(self)[name];
}

// Runs the measurement in three stages: arguments are checked with the GIL, the surface is
// measured without it, and a stored exception is raised with it again. A callback that merely
// returns False stores no exception, so the Measurement is returned as it stands.
orvalign::Measurement measureWithoutGil(const orvalign::Surface& surface, py::handle pointsObject,
                                        double maxDistance, int threads, py::object onProgress)
{
  PointsView points = pointsView(pointsObject, "points");
  // Checked before the work starts, so that a wrong argument raises TypeError at once and not at
  // the first progress call.
  if (!onProgress.is_none() && !PyCallable_Check(onProgress.ptr()))
  {
    throw py::type_error("on_progress must be callable or None");
  }
  orvalign::MeasureOptions options;
  options.maxDistance = maxDistance;
  options.threads = threads;
  // Carries an exception from the callback to the code after the measurement. It is written with
  // the GIL held, so two callbacks cannot write it at the same time.
  std::optional<py::error_already_set> raised;
  // As align's on_iteration: the GIL for each call, a pending signal or an exception stops the
  // measurement, and the exception is raised once it has returned.
  options.onProgress = [&](const orvalign::MeasureProgress& progress)
  {
    py::gil_scoped_acquire gil;
    try
    {
      // A nonzero result means that a signal handler raised, as Ctrl-C does with
      // KeyboardInterrupt, and that the Python error is set. The exception object built next takes
      // that error over, so that it reaches the catch block like one from the callback.
      if (PyErr_CheckSignals() != 0)
      {
        throw py::error_already_set();
      }
      // The callback is installed even without an on_progress, because the signal check above is
      // needed in that case too.
      if (onProgress.is_none())
      {
        return true;
      }
      return continues(onProgress(progress.done, progress.total));
    }
    catch (py::error_already_set& error)
    {
      // The exception is kept here so that it does not unwind through the library's measuring
      // code; the false returned below asks the library to stop.
      raised.emplace(std::move(error));
    }
    return false;
  };
  orvalign::Measurement measurement;
  {
    // The inner block ends the release before raised is examined, because restoring a Python error
    // needs the GIL.
    py::gil_scoped_release release;
    measurement = surface.measure(points.data(), points.count(), options);
  }
  if (raised)
  {
    // restore() puts the stored exception back as Python's current error, and the newly built
    // error_already_set picks it up from there for pybind11 to pass on. The measurement is dropped
    // in this case.
    raised->restore();
    raised.reset();
    throw py::error_already_set();
  }
  return measurement;
}
} // namespace

void bindDeviation(py::module_& m)
{
  // The status array holds plain bytes, not these enum objects. PointStatus(int(value)) turns one
  // of them back into a named status.
  py::enum_<orvalign::PointStatus>(m, "PointStatus", "What happened to one measured point.")
      .value("Measured", orvalign::PointStatus::Measured)
      .value("BeyondMaxDistance", orvalign::PointStatus::BeyondMaxDistance)
      .value("Invalid", orvalign::PointStatus::Invalid)
      .value("NotMeasured", orvalign::PointStatus::NotMeasured);
  // The value to compare the triangle field with before using it as an index.
  m.attr("NO_TRIANGLE") = orvalign::PointDeviation::noTriangle;
  m.def("point_status_name", &orvalign::pointStatusName, py::arg("status"),
        "The status as one lower-case word: \"measured\", \"beyond\", \"invalid\", "
        "\"not-measured\".");

  using orvalign::MeshReport;
  // The counts are attributes, but closed is bound as a method, so Python has to call it:
  // report.closed(). Without the parentheses the test is true for any mesh.
  py::class_<MeshReport>(m, "MeshReport", "What the construction of a Surface found.")
      .def_readonly("vertices", &MeshReport::vertices)
      .def_readonly("triangles", &MeshReport::triangles)
      .def_readonly("used_triangles", &MeshReport::usedTriangles)
      .def_readonly("invalid_vertices", &MeshReport::invalidVertices)
      .def_readonly("out_of_range_triangles", &MeshReport::outOfRangeTriangles)
      .def_readonly("invalid_vertex_triangles", &MeshReport::invalidVertexTriangles)
      .def_readonly("degenerate_triangles", &MeshReport::degenerateTriangles)
      .def_readonly("boundary_edges", &MeshReport::boundaryEdges)
      .def_readonly("non_manifold_edges", &MeshReport::nonManifoldEdges)
      .def_readonly("inconsistent_edges", &MeshReport::inconsistentEdges)
      .def_readonly("inconsistent_triangle", &MeshReport::inconsistentTriangle)
      .def("closed", &MeshReport::closed,
           "A closed, consistently oriented surface: the sign means inside or outside.");

  py::class_<orvalign::Surface>(m, "Surface",
                                "A triangulated surface for signed closest-point distances "
                                "(orvalign::Surface). Immutable; copies the arrays it is given.")
      .def(py::init(
               [](py::handle vertices, py::handle triangles)
               {
                 // The order of these declarations matters. Locals are destroyed in reverse, so
                 // the release goes first and the GIL is held again when the two views let go of
                 // their Python arrays.
                 PointsView xyz = pointsView(vertices, "vertices");
                 TrianglesView tris = trianglesView(triangles, "triangles");
                 py::gil_scoped_release release;
                 return orvalign::Surface(xyz.data(), xyz.count(), tris.data(), tris.count());
               }),
           py::arg("vertices"), py::arg("triangles"),
           "vertices: (V, 3) coordinates; triangles: (T, 3) zero-based vertex indices, "
           "counter-clockwise seen from outside. Faults of the mesh are counted in report; "
           "one without a usable triangle is not valid (error says why). Releases the GIL.")
      .def_property_readonly("is_valid", &orvalign::Surface::isValid)
      .def_property_readonly("error", &orvalign::Surface::error)
      .def_property_readonly("report", &orvalign::Surface::report)
      .def_property_readonly("size", &orvalign::Surface::size,
                             "The diagonal of the used triangles' bounding box.")
      .def("measure", &measureWithoutGil, py::arg("points"),
           py::arg("max_distance") = std::numeric_limits<double>::infinity(),
           py::arg("threads") = 1, py::arg("on_progress") = py::none(),
           "Measures each point of an (N, 3) array against the surface: a Measurement. "
           "on_progress(done, total) may return False to stop. Errors (an invalid surface or "
           "option) leave points empty and say why in error. Releases the GIL.");

  using orvalign::Measurement;
  // The array properties take self as a Python object and not as a Measurement, because that
  // object has to become the base of the returned array. Each access builds a new array object
  // over the same memory, so a loop should fetch it once.
  py::class_<Measurement>(m, "Measurement", "One deviation per given point, in order.")
      .def_property_readonly("points", &pointsArray,
                             "Structured array (distance f8, closest 3 x f8, triangle u4, "
                             "status u1) over the measurement's own memory, read-only.")
      .def_property_readonly(
          "distance", [](py::object self) { return pointsField(self, "distance"); },
          "Signed distances (N,), positive outside; NaN unless measured.")
      .def_property_readonly(
          "closest", [](py::object self) { return pointsField(self, "closest"); },
          "Closest surface points (N, 3), float64.")
      .def_property_readonly(
          "triangle", [](py::object self) { return pointsField(self, "triangle"); },
          "Index of the closest point's triangle (N,), uint32; 2**32 - 1 unless measured.")
      .def_property_readonly(
          "status", [](py::object self) { return pointsField(self, "status"); },
          "PointStatus of each point (N,) as uint8.")
      .def_readonly("measured", &Measurement::measured)
      .def_readonly("beyond", &Measurement::beyond)
      .def_readonly("invalid", &Measurement::invalid)
      .def_readonly("not_measured", &Measurement::notMeasured)
      .def_readonly("cancelled", &Measurement::cancelled)
      .def_readonly("surface", &Measurement::surface)
      .def_readonly("threads_used", &Measurement::threadsUsed)
      .def_readonly("error", &Measurement::error)
      .def("__len__", [](const Measurement& me) { return me.points.size(); });

  using orvalign::DeviationStats;
  // The attributes below, inside and above are counts, and the fraction_ attributes are the shares
  // that go with them.
  py::class_<DeviationStats>(m, "DeviationStats",
                             "Statistics of the measured distances against a tolerance band.")
      .def_readonly("count", &DeviationStats::count)
      .def_readonly("below", &DeviationStats::below)
      .def_readonly("inside", &DeviationStats::inside)
      .def_readonly("above", &DeviationStats::above)
      .def_readonly("fraction_below", &DeviationStats::fractionBelow)
      .def_readonly("fraction_inside", &DeviationStats::fractionInside)
      .def_readonly("fraction_above", &DeviationStats::fractionAbove)
      .def_readonly("min", &DeviationStats::min)
      .def_readonly("max", &DeviationStats::max)
      .def_readonly("mean", &DeviationStats::mean)
      .def_readonly("rms", &DeviationStats::rms)
      .def_readonly("stddev", &DeviationStats::stddev)
      .def_readonly("percentiles", &DeviationStats::percentiles)
      .def_readonly("percentile_values", &DeviationStats::percentileValues)
      .def_readonly("error", &DeviationStats::error)
      .def("__repr__",
           [](const DeviationStats& s)
           {
             // The text shows inside as the fraction, not as the count in the attribute of that
             // name: 950 of 1000 points print as inside=0.950000. std::to_string writes six
             // decimals, so a distance of 0.0000004 appears as 0.000000; to_json keeps the digits.
             return "DeviationStats(count=" + std::to_string(s.count) +
                    ", inside=" + std::to_string(s.fractionInside) +
                    ", min=" + std::to_string(s.min) + ", max=" + std::to_string(s.max) +
                    ", mean=" + std::to_string(s.mean) + ", rms=" + std::to_string(s.rms) +
                    (s.error.empty() ? "" : ", error='" + s.error + "'") + ")";
           });

  using orvalign::DeviationHistogram;
  // With edges 0, 1, 2 there are two bins: a distance of 1 falls into the second bin, 2 also does
  // because the last bin is closed, and 2.1 is counted in above.
  py::class_<DeviationHistogram>(m, "DeviationHistogram",
                                 "How the measured distances spread over bins; bin i holds "
                                 "edges[i] <= d < edges[i + 1], the last bin closed, as "
                                 "numpy.histogram counts.")
      .def_property_readonly(
          "edges",
          [](py::object self)
          {
            // The vector is viewed in place, so it has to be the one inside self, reached by
            // reference; self is passed along as the owner.
            const auto& h = self.cast<const DeviationHistogram&>();
            return readOnlyView(h.edges, {static_cast<py::ssize_t>(h.edges.size())}, self);
          },
          "(bins + 1,) float64, strictly increasing; empty on error or without a measured point.")
      .def_property_readonly(
          "counts",
          [](py::object self)
          {
            const auto& h = self.cast<const DeviationHistogram&>();
            return readOnlyView(h.counts, {static_cast<py::ssize_t>(h.counts.size())}, self);
          },
          "(bins,) points per bin, unsigned 64-bit.")
      .def_readonly("below", &DeviationHistogram::below, "Distances left of every bin.")
      .def_readonly("above", &DeviationHistogram::above, "Distances right of every bin.")
      .def_readonly("count", &DeviationHistogram::count, "Measured points: bins, below and above.")
      .def_readonly("error", &DeviationHistogram::error)
      .def("__repr__",
           [](const DeviationHistogram& h)
           {
             return "DeviationHistogram(bins=" + std::to_string(h.counts.size()) +
                    ", count=" + std::to_string(h.count) + ", below=" + std::to_string(h.below) +
                    ", above=" + std::to_string(h.above) +
                    (h.error.empty() ? "" : ", error='" + h.error + "'") + ")";
           });

  // Three forms, as in C++: bins over the measured range, the given edges, or bins over a band.
  m.def(
      "deviation_histogram",
      [](const orvalign::Measurement& measurement, std::size_t bins)
      { return orvalign::deviationHistogram(measurement, bins); },
      py::arg("measurement"), py::arg("bins"), py::call_guard<py::gil_scoped_release>(),
      "DeviationHistogram of `bins` equal bins spanning the measured distances [min, max] "
      "(numpy's rule when they are all one value). Releases the GIL.");
  // pybind11 picks the overload by the arguments: an integer matches bins above, a list of numbers
  // matches edges here. The list has become a C++ vector before the call guard releases the GIL,
  // so the function body touches no Python object.
  m.def(
      "deviation_histogram",
      [](const orvalign::Measurement& measurement, const std::vector<double>& edges)
      { return orvalign::deviationHistogram(measurement, edges); },
      py::arg("measurement"), py::arg("edges"), py::call_guard<py::gil_scoped_release>(),
      "DeviationHistogram between the given edges: at least two, finite, strictly increasing "
      "(a sequence of numbers); anything else is said in error. Releases the GIL.");
  // Takes four arguments, so it cannot be confused with the other two. From -0.05 to 0.05 with 10
  // bins, each bin is 0.01 wide.
  m.def(
      "deviation_histogram",
      [](const orvalign::Measurement& measurement, double lower, double upper, std::size_t bins)
      { return orvalign::deviationHistogram(measurement, lower, upper, bins); },
      py::arg("measurement"), py::arg("lower"), py::arg("upper"), py::arg("bins"),
      py::call_guard<py::gil_scoped_release>(),
      "DeviationHistogram of `bins` equal bins spanning [lower, upper] exactly, usually the "
      "tolerance band. Releases the GIL.");

  // The lambdas here and below choose one C++ overload of toJson each; Python then selects between
  // them by the type of the argument.
  m.def(
      "to_json", [](const DeviationStats& stats) { return orvalign::toJson(stats); },
      py::arg("stats"),
      "The statistics as one JSON object (orvalign::toJson): numbers with 17 significant "
      "digits, null where not finite; json.loads reads it.");
  m.def(
      "to_json", [](const DeviationHistogram& histogram) { return orvalign::toJson(histogram); },
      py::arg("histogram"), "The histogram as one JSON object (orvalign::toJson).");

  // Reads the measurement's records without the GIL, so another Python thread may run meanwhile.
  // The default percentiles are converted to a Python object once, when the module is loaded.
  m.def("deviation_stats", &orvalign::deviationStats, py::arg("measurement"), py::arg("lower"),
        py::arg("upper"), py::arg("percentiles") = std::vector<double>{1, 5, 50, 95, 99},
        py::call_guard<py::gil_scoped_release>(),
        "DeviationStats of a Measurement's measured points for the band [lower, upper]; an "
        "invalid band or percentile is said in error. Releases the GIL.");
}
} // namespace orvalign_python
