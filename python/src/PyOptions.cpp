/*
 * Exposes the registration options to Python and carries a Python callback through a run that does
 * not hold the GIL. Plain settings share one helper that binds a member pointer as a property;
 * freedom, initial_guess and on_iteration have accessors of their own because they need sharing,
 * conversion or a check. For a run, install() copies the options and adds a callback that refers
 * to the bridge. An exception raised in that callback is stored in the bridge and raised again by
 * raiseIfAny() once the run has returned.
 */
#include "PyOptions.h"

#include "PointArrays.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <vector>

namespace orvalign_python
{
// Call with the GIL held, as copying the callable takes a Python reference. The lambda captures
// only this, so copies of the returned options touch no reference count through it, but the bridge
// must stay at its address while any of them is in use.
orvalign::Options IterationBridge::install(const PyOptions& pyOptions)
{
  orvalign::Options options = pyOptions.options;
  callable = pyOptions.onIteration;
  options.onIteration = [this](const orvalign::Iteration& iteration)
  {
    // Taken outside the try block, so the GIL is still held when answer is released and when the
    // handler moves the exception.
    py::gil_scoped_acquire gil;
    try
    {
      // Python only notes a signal until it is asked to handle it, so this check runs at each
      // iteration, even without a callable. Handlers run in the main thread only; there a Ctrl-C
      // normally surfaces as KeyboardInterrupt.
      if (PyErr_CheckSignals() != 0)
      {
        throw py::error_already_set();
      }
      if (!callable.is_none())
      {
        // The Iteration is passed as a const lvalue, so pybind11 hands Python a copy that the
        // callable may keep after it returns.
        py::object answer = callable(iteration);
        // False (or another false value) cancels; None, a callback without a return, goes on.
        return answer.is_none() || py::bool_(answer);
      }
      return true;
    }
    catch (py::error_already_set& error)
    {
      // The exception must not unwind through the C++ registration, so it is kept here, and the
      // false returned below asks the run to stop.
      raised.emplace(std::move(error));
    }
    return false;
  };
  return options;
}

void IterationBridge::raiseIfAny()
{
  if (raised)
  {
    // restore() makes the stored error the interpreter's current one, and the new
    // error_already_set picks it up with its type and traceback. raised is emptied in between, so
    // a second call does nothing.
    raised->restore();
    raised.reset();
    throw py::error_already_set();
  }
}

namespace
{
// T is deduced from the member pointer, so a setter takes exactly that member's type, and a value
// pybind11 cannot convert raises TypeError. The lambdas capture the pointer by value because they
// outlive this call.
template <class T>
void field(py::class_<PyOptions>& cls, const char* name, T orvalign::Options::*member,
           const char* doc)
{
  cls.def_property(
      name, [member](const PyOptions& o) { return o.options.*member; },
      [member](PyOptions& o, T value) { o.options.*member = value; }, doc);
}

void bindFreedom(py::module_& m)
{
  using orvalign::Freedom;
  py::class_<Freedom> freedom(
      m, "Freedom",
      "Which rigid motions a registration may use (orvalign::Freedom): direction and point in "
      "the target's frame and units; direction need not be unit length but must not be zero. "
      "Each iteration solves exactly within the allowed motions; the others stay as the initial "
      "guess has them.");
  // Kind must be registered before the constructor below: its default Freedom::Kind::Full becomes
  // a Python object as soon as def runs.
  py::enum_<Freedom::Kind>(freedom, "Kind")
      .value("Full", Freedom::Kind::Full, "All six motions (the default).")
      .value("Translation", Freedom::Kind::Translation, "The three slides only.")
      .value("Planar", Freedom::Kind::Planar,
             "Slides in the plane normal to direction and turns about that normal.")
      .value("Axis", Freedom::Kind::Axis,
             "Turns about the axis through point along direction; slides along it too with "
             "slide_along_axis.");
  freedom
      .def(py::init(
               [](Freedom::Kind kind, std::array<double, 3> direction, std::array<double, 3> point,
                  bool slideAlongAxis) {
                 return Freedom{kind, direction, point, slideAlongAxis};
               }),
           py::arg("kind") = Freedom::Kind::Full,
           py::arg("direction") = std::array<double, 3>{0, 0, 1},
           py::arg("point") = std::array<double, 3>{0, 0, 0}, py::arg("slide_along_axis") = false)
      .def_readwrite("kind", &Freedom::kind)
      .def_readwrite("direction", &Freedom::direction,
                     "Three numbers; reading gives a copy, so assign the whole.")
      .def_readwrite("point", &Freedom::point,
                     "Three numbers; reading gives a copy, so assign the whole.")
      .def_readwrite("slide_along_axis", &Freedom::slideAlongAxis);
}
} // namespace

void bindOptions(py::module_& m)
{
  bindFreedom(m);
  py::class_<PyOptions> options(m, "Options",
                                "The options of align (orvalign::Options); keyword arguments of "
                                "the constructor set the attributes of the same names.");
  options.def(py::init(
      [](py::kwargs kwargs)
      {
        // Starts from the C++ defaults and sends each keyword through the property setters below,
        // so Options(initial_guess=...) gets the same checks as an assignment, and a setter's
        // exception leaves the constructor.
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
  field(options, "min_fitness", &orvalign::Options::minFitness,
        "A fitness below this is Concern.LowFitness (default 0.5).");
  field(options, "max_rms", &orvalign::Options::maxRms,
        "An RMS above this (input units) is Concern.HighRms; inf: no limit.");
  field(options, "degeneracy_threshold", &orvalign::Options::degeneracyThreshold,
        "A motion constrained less than this fraction of the best is free (Concern.Degenerate).");
  field(options, "max_inlier_step", &orvalign::Options::maxInlierStep,
        "An inlier_step above this many sigmas is Concern.NotConverged.");
  field(options, "keep_residuals", &orvalign::Options::keepResiduals,
        "Fill Result.residuals and Result.moved_source.");
  // Read by reference, with the options kept alive as long as the Freedom is. Assignment copies
  // instead, so later changes to the assigned Freedom do not reach the options.
  options.def_property(
      "freedom", [](PyOptions& o) -> orvalign::Freedom& { return o.options.freedom; },
      [](PyOptions& o, const orvalign::Freedom& value) { o.options.freedom = value; },
      py::return_value_policy::reference_internal,
      "The motions the registration may use, a Freedom (the options' own: changing its "
      "attributes changes the options).");
  // Each read builds a new array, so writing to one of its elements leaves the options unchanged;
  // assign the whole pose. On setting, transformValues returns exactly 12 floats or throws before
  // anything is stored.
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
        // Checked on assignment, so that a wrong value fails here and not in the middle of a run.
        if (!value.is_none() && !PyCallable_Check(value.ptr()))
        {
          throw py::type_error("on_iteration must be callable or None");
        }
        o.onIteration = std::move(value);
      },
      "None, or called with an Iteration after every iteration (on the calling thread, with the "
      "GIL); returning False cancels (None goes on). An exception it raises ends the run and is "
      "raised by the call.");
}
} // namespace orvalign_python
