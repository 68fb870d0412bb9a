#include "Bindings.h"
#include "PointArrays.h"

#include <Orvalign/Orvalign.h>
#include <Orvalign/Registration.h>

#include <pybind11/stl.h>

#include <optional>
#include <sstream>

namespace orvalign_python
{
namespace
{
// The options as Python sees them: the C++ options and the Python callable of on_iteration,
// which the C++ options cannot hold without the GIL rules a Python object needs.
struct PyOptions
{
  orvalign::Options options;
  py::object onIteration = py::none();
};

template <class T>
void field(py::class_<PyOptions>& cls, const char* name, T orvalign::Options::*member,
           const char* doc)
{
  cls.def_property(
      name, [member](const PyOptions& o) { return o.options.*member; },
      [member](PyOptions& o, T value) { o.options.*member = value; }, doc);
}

// Runs align with the GIL released. The C++ callback takes the GIL back for each iteration: it
// calls the Python callable, if any, and looks for a pending signal (Ctrl-C), so that a long run
// can be interrupted like any Python call. A Python exception there cancels the run and is
// raised again once align has returned.
orvalign::Result alignWithoutGil(const PointsView& source, const PointsView& target,
                                 const PyOptions& pyOptions)
{
  orvalign::Options options = pyOptions.options;
  std::optional<py::error_already_set> raised;
  py::object callable = pyOptions.onIteration;
  options.onIteration = [&](const orvalign::Iteration& iteration)
  {
    py::gil_scoped_acquire gil;
    try
    {
      if (PyErr_CheckSignals() != 0)
      {
        throw py::error_already_set();
      }
      if (!callable.is_none())
      {
        py::object answer = callable(iteration);
        // False (or another false value) cancels; None, a callback without a return, goes on.
        return answer.is_none() || py::bool_(answer);
      }
      return true;
    }
    catch (py::error_already_set& error)
    {
      raised.emplace(std::move(error));
    }
    return false;
  };
  orvalign::Result result;
  {
    py::gil_scoped_release release;
    result = orvalign::align(source.data(), source.count(), target.data(), target.count(), options);
  }
  if (raised)
  {
    raised->restore();
    raised.reset();
    throw py::error_already_set();
  }
  return result;
}

py::array_t<float> pcTransformationWithoutGil(py::handle sourceObject, py::handle targetObject,
                                              int maxIterations, std::optional<int> threads)
{
  PointsView source = pointsView(sourceObject, "source");
  PointsView target = pointsView(targetObject, "target");
  if (source.count() != target.count())
  {
    throw py::value_error("pcTransformation needs as many source as target points, got " +
                          std::to_string(source.count()) + " and " +
                          std::to_string(target.count()) + " (orvalign.align takes any lengths)");
  }
  float out[12];
  bool ok = false;
  {
    py::gil_scoped_release release;
    // The C++ function takes a list of lists: one conversion, one allocation per point.
    std::vector<std::vector<float>> src = nestedPoints(source);
    std::vector<std::vector<float>> tgt = nestedPoints(target);
    ok = threads ? pcTransformation(src, tgt, out, maxIterations, *threads)
                 : pcTransformation(src, tgt, out, maxIterations);
  }
  if (!ok)
  {
    throw std::runtime_error("pcTransformation could not complete the registration (memory ran "
                             "out, or an estimate was not finite)");
  }
  return transformArray(out);
}

std::string resultRepr(const orvalign::Result& r)
{
  std::ostringstream text;
  text << "Result(stop=" << orvalign::stopName(r.stop) << ", iterations=" << r.iterations
       << ", rms=" << r.rms << ", fitness=" << r.fitness
       << ", correspondences=" << r.correspondences;
  if (!r.error.empty())
  {
    text << ", error='" << r.error << "'";
  }
  text << ")";
  return text.str();
}
} // namespace

void bindRegistration(py::module_& m)
{
  py::enum_<orvalign::Stop>(m, "Stop", "Why a registration ended (orvalign::Stop).")
      .value("Converged", orvalign::Stop::Converged)
      .value("IterationLimit", orvalign::Stop::IterationLimit)
      .value("Cancelled", orvalign::Stop::Cancelled)
      .value("TooFewPoints", orvalign::Stop::TooFewPoints)
      .value("Error", orvalign::Stop::Error);
  m.def("stop_name", &orvalign::stopName, py::arg("stop"),
        "The stop reason as one lower-case word: \"converged\", \"iteration-limit\", ...");

  py::enum_<orvalign::Criterion>(m, "Criterion", "Which convergence criterion fired.")
      .value("None_", orvalign::Criterion::None)
      .value("Transformation", orvalign::Criterion::Transformation)
      .value("AbsoluteMse", orvalign::Criterion::AbsoluteMse)
      .value("RelativeMse", orvalign::Criterion::RelativeMse);

  py::class_<orvalign::Iteration>(m, "Iteration", "Progress after one iteration.")
      .def_readonly("index", &orvalign::Iteration::index, "1 for the first iteration.")
      .def_readonly("rms", &orvalign::Iteration::rms, "Over the pairs kept, after its motion.")
      .def_readonly("correspondences", &orvalign::Iteration::correspondences,
                    "Pairs kept, after rejection.")
      .def("__repr__",
           [](const orvalign::Iteration& it)
           {
             return "Iteration(index=" + std::to_string(it.index) +
                    ", rms=" + std::to_string(it.rms) +
                    ", correspondences=" + std::to_string(it.correspondences) + ")";
           });

  py::class_<PyOptions> options(m, "Options",
                                "The options of align (orvalign::Options); keyword arguments of "
                                "the constructor set the attributes of the same names.");
  options.def(py::init(
      [](py::kwargs kwargs)
      {
        py::object self = py::cast(PyOptions{});
        for (auto item : kwargs)
        {
          // setattr refuses unknown names with AttributeError (no __dict__).
          py::setattr(self, item.first, item.second);
        }
        return self.cast<PyOptions>();
      }));
  field(options, "max_iterations", &orvalign::Options::maxIterations,
        "Upper limit on iterations; values below 1 run one.");
  field(options, "threads", &orvalign::Options::threads,
        "Workers; 0: every core. The result is identical for every value.");
  field(options, "max_correspondence_distance", &orvalign::Options::maxCorrespondenceDistance,
        "Pairs farther apart are rejected (input units); inf: no limit.");
  field(options, "overlap", &orvalign::Options::overlap,
        "(0, 1]: fraction of closest pairs kept; 0: estimated each iteration.");
  field(options, "point_to_plane", &orvalign::Options::pointToPlane,
        "Minimise the distances to the target's local planes.");
  field(options, "convergence_tolerance", &orvalign::Options::convergenceTolerance,
        "Relative change of the mean squared distance that ends the run; 0: PCL's defaults.");
  options.def_property(
      "initial_guess",
      [](const PyOptions& o) { return transformArray(o.options.initialGuess.data()); },
      [](PyOptions& o, py::handle value)
      {
        std::vector<float> values = transformValues(value, "initial_guess");
        std::copy(values.begin(), values.end(), o.options.initialGuess.begin());
      },
      "The start pose, a 3 x 4 float32 array [R | t] (set from 12 numbers or a 3 x 4 array).");
  options.def_property(
      "on_iteration", [](const PyOptions& o) { return o.onIteration; },
      [](PyOptions& o, py::object value)
      {
        if (!value.is_none() && !PyCallable_Check(value.ptr()))
        {
          throw py::type_error("on_iteration must be callable or None");
        }
        o.onIteration = std::move(value);
      },
      "None, or called with an Iteration after every iteration (on the calling thread, with the "
      "GIL); returning False cancels (None goes on). An exception it raises ends the run and is "
      "raised by "
      "align.");

  py::class_<orvalign::Result>(m, "Result", "What align found (orvalign::Result).")
      .def_property_readonly(
          "transform", [](const orvalign::Result& r) { return transformArray(r.transform.data()); },
          "3 x 4 float32 [R | t], target ~ R @ source + t.")
      .def_readonly("stop", &orvalign::Result::stop)
      .def_readonly("criterion", &orvalign::Result::criterion)
      .def_readonly("iterations", &orvalign::Result::iterations)
      .def_readonly("rms", &orvalign::Result::rms)
      .def_readonly("fitness", &orvalign::Result::fitness)
      .def_readonly("overlap_used", &orvalign::Result::overlapUsed)
      .def_readonly("source_points", &orvalign::Result::sourcePoints)
      .def_readonly("target_points", &orvalign::Result::targetPoints)
      .def_readonly("correspondences", &orvalign::Result::correspondences)
      .def_readonly("unconstrained_motions", &orvalign::Result::unconstrainedMotions)
      .def_readonly("error", &orvalign::Result::error)
      .def("__repr__", &resultRepr);

  m.def(
      "align",
      [](py::handle source, py::handle target, std::optional<PyOptions> options)
      {
        PointsView src = pointsView(source, "source");
        PointsView tgt = pointsView(target, "target");
        return alignWithoutGil(src, tgt, options ? *options : PyOptions{});
      },
      py::arg("source"), py::arg("target"), py::arg("options") = py::none(),
      "Aligns source onto target (each an (N, 3) array; lengths may differ) by orvalign::align and "
      "returns a Result. Errors of the registration are its stop Stop.Error with the reason in "
      "error; arrays of another shape raise ValueError. float32 C-contiguous arrays are read in "
      "place; others are converted once. Releases the GIL.");

  m.def("pcTransformation", &pcTransformationWithoutGil, py::arg("source"), py::arg("target"),
        py::arg("max_iterations") = 50, py::arg("threads") = py::none(),
        "Bare-PCL-identical ICP (pcTransformation): the 3 x 4 float32 [R | t]. The lists must have "
        "the same length (ValueError otherwise); RuntimeError when the registration cannot "
        "complete. threads=None runs the four-argument C++ overload. Releases the GIL.");

  m.def("is_valid_point", &orvalign::isValidPoint, py::arg("x"), py::arg("y"), py::arg("z"),
        "Finite and within +-1e15 in every coordinate: the library's one rule for a valid point.");
}
} // namespace orvalign_python
