/*
 * Registers align, pcTransformation and the types they report with Python, and runs both
 * registrations with the GIL released. A call first turns its inputs into views that own their
 * arrays, then drops the GIL for the C++ work, and takes it back before it raises an error or
 * builds a Python value. align picks the float or double overload from the dtypes of both inputs,
 * while pcTransformation always works in float32. The matrices of a Result are copied on reading;
 * its per-point arrays are views that keep the Result alive.
 */
#include "Bindings.h"
#include "PointArrays.h"
#include "PyOptions.h"

#include <Orvalign/Orvalign.h>
#include <Orvalign/Registration.h>

#include <pybind11/stl.h>

#include <optional>
#include <sstream>

namespace orvalign_python
{
namespace
{
// Runs align with the GIL released, on float or double coordinates (the overload of the view
// type), with on_iteration carried over by the bridge.
template <class View>
orvalign::Result alignWithoutGil(const View& source, const View& target, const PyOptions& pyOptions)
{
  // Declared outside the release scope and before the options that refer to it, so it outlives
  // them and drops its Python reference with the GIL held, also when align throws.
  IterationBridge bridge;
  const orvalign::Options options = bridge.install(pyOptions);
  orvalign::Result result;
  {
    // The views own their arrays, so the coordinate pointers stay valid while other Python threads
    // run. Code in this scope must not touch Python objects unless it takes the GIL back, as the
    // bridge's callback does.
    py::gil_scoped_release release;
    result = orvalign::align(source.data(), source.count(), target.data(), target.count(), options);
  }
  // Has to follow the scope above, since raising needs the GIL. If the callback raised, the result
  // is dropped and the caller gets the exception instead.
  bridge.raiseIfAny();
  return result;
}

py::array_t<float> pcTransformationWithoutGil(py::handle sourceObject, py::handle targetObject,
                                              int maxIterations, std::optional<int> threads)
{
  // Both inputs become float32 whatever their dtype, so float64 coordinates are rounded here,
  // unlike in align.
  PointsView source = pointsView(sourceObject, "source");
  PointsView target = pointsView(targetObject, "target");
  if (source.count() != target.count())
  {
    throw py::value_error("pcTransformation needs as many source as target points, got " +
                          std::to_string(source.count()) + " and " +
                          std::to_string(target.count()) + " (orvalign.align takes any lengths)");
  }
  // Twelve floats, row-major [R | t], read only when ok is true.
  float out[12];
  bool ok = false;
  {
    py::gil_scoped_release release;
    // The C++ function takes a list of lists: one conversion, one allocation per point.
    std::vector<std::vector<float>> src = nestedPoints(source);
    // Building the lists reads raw floats only and needs no GIL. They are also freed inside this
    // scope, before the GIL is taken again.
    std::vector<std::vector<float>> tgt = nestedPoints(target);
    // The optional is tested for holding a value, not for being nonzero: threads=0 goes to the
    // five-argument overload, and only None takes the four-argument one.
    ok = threads ? pcTransformation(src, tgt, out, maxIterations, *threads)
                 : pcTransformation(src, tgt, out, maxIterations);
  }
  // There is no Result here to carry a reason, so a failure becomes an exception; pybind11 turns
  // std::runtime_error into RuntimeError.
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
       << ", correspondences=" << r.correspondences
       << ", accepted=" << (r.accepted ? "True" : "False");
  // The error part appears only when there is a text; otherwise the string ends right after the
  // accepted flag, as in "accepted=True)".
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
  // Types are registered ahead of the functions that use them, so that the signatures pybind11
  // generates show Python names instead of C++ ones.
  py::enum_<orvalign::Stop>(m, "Stop", "Why a registration ended (orvalign::Stop).")
      .value("Converged", orvalign::Stop::Converged)
      .value("IterationLimit", orvalign::Stop::IterationLimit)
      .value("Cancelled", orvalign::Stop::Cancelled)
      .value("TooFewPoints", orvalign::Stop::TooFewPoints)
      .value("Error", orvalign::Stop::Error);
  m.def("stop_name", &orvalign::stopName, py::arg("stop"),
        "The stop reason as one lower-case word: \"converged\", \"iteration-limit\", ...");

  // None is a keyword in Python, and Criterion.None would be a syntax error, hence the trailing
  // underscore.
  py::enum_<orvalign::Criterion>(m, "Criterion", "Which convergence criterion fired.")
      .value("None_", orvalign::Criterion::None)
      .value("Transformation", orvalign::Criterion::Transformation)
      .value("AbsoluteMse", orvalign::Criterion::AbsoluteMse)
      .value("RelativeMse", orvalign::Criterion::RelativeMse);

  // The bridge passes this type to on_iteration. Without the registration, the conversion of its
  // argument would fail inside the run.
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

  // Result.concerns is read as a list of these values, so the enum has to be registered for that
  // list to be converted.
  py::enum_<orvalign::Concern>(m, "Concern", "Why a result should not be used (orvalign::Concern).")
      .value("NotConverged", orvalign::Concern::NotConverged)
      .value("LowFitness", orvalign::Concern::LowFitness)
      .value("HighRms", orvalign::Concern::HighRms)
      .value("Degenerate", orvalign::Concern::Degenerate)
      .value("Ambiguous", orvalign::Concern::Ambiguous)
      .value("Unassessed", orvalign::Concern::Unassessed);
  m.def("concern_name", &orvalign::concernName, py::arg("concern"),
        "The concern as one lower-case word: \"not-converged\", \"low-fitness\", ...");

  // Registers Options and Freedom before align is defined, whose options argument is converted
  // from that class.
  bindOptions(m);

  using orvalign::Result;
  // List members such as concerns are converted by pybind11/stl.h on each read, so appending to
  // r.concerns changes only the list just read, never the Result.
  py::class_<Result>(m, "Result", "What align found (orvalign::Result).")
      .def_property_readonly(
          "transform", [](const Result& r) { return transformArray(r.transform.data()); },
          "3 x 4 float32 [R | t], target ~ R @ source + t.")
      .def_property_readonly(
          "matrix",
          [](const Result& r) {
            // Element (i, j) is value 4i + j, so the x translation, at (0, 3), is value 3.
            return doublesArray(r.matrix.data(), {4, 4});
          },
          "4 x 4 float64 homogeneous transform; from float64 inputs the transform in their own "
          "frame in double (read this, not transform, far from the origin).")
      .def_readonly("stop", &Result::stop)
      .def_readonly("criterion", &Result::criterion)
      .def_readonly("iterations", &Result::iterations)
      .def_readonly("rms", &Result::rms)
      .def_readonly("fitness", &Result::fitness)
      .def_readonly("overlap_used", &Result::overlapUsed)
      .def_readonly("source_points", &Result::sourcePoints)
      .def_readonly("target_points", &Result::targetPoints)
      .def_readonly("correspondences", &Result::correspondences)
      .def_readonly("unconstrained_motions", &Result::unconstrainedMotions)
      .def_readonly("error", &Result::error)
      .def_readonly("threads_used", &Result::threadsUsed,
                    "The most threads that shared one per-point step (1: serial).")
      .def_readonly("accepted", &Result::accepted, "True exactly when concerns is empty.")
      .def_readonly("concerns", &Result::concerns, "A list of Concern, in their order.")
      .def_readonly("free_motions", &Result::freeMotions,
                    "The motions the data cannot fix, for a person; empty when none.")
      .def_readonly("target_spacing", &Result::targetSpacing)
      .def_readonly("inlier_distance", &Result::inlierDistance)
      .def_readonly("inlier_step", &Result::inlierStep)
      .def_property_readonly(
          "covariance",
          [](const Result& r) {
            // Element (i, j) is value 6i + j in the order given below: the variance of tx, at (3,
            // 3), is value 21.
            return doublesArray(r.covariance.data(), {6, 6});
          },
          "6 x 6 float64 covariance of (rx, ry, rz, tx, ty, tz) about covariance_centre.")
      .def_property_readonly("covariance_centre", [](const Result& r)
                             { return doublesArray(r.covarianceCentre.data(), {3}); })
      .def_property_readonly(
          "sigma_degrees", [](const Result& r) { return doublesArray(r.sigmaDegrees.data(), {3}); },
          "1-sigma of the turns about x, y, z in degrees; inf along a free motion.")
      .def_property_readonly(
          "sigma_translation",
          [](const Result& r) { return doublesArray(r.sigmaTranslation.data(), {3}); },
          "1-sigma of the slides along x, y, z in input units; inf along a free motion.")
      .def_property_readonly(
          "residuals",
          [](py::object self)
          {
            // The getter takes the Python object rather than a Result reference because the array
            // needs it as its base: while the array lives, so does the Result whose vector it
            // reads.
            const auto& r = self.cast<const Result&>();
            return readOnlyView(r.residuals, {static_cast<py::ssize_t>(r.residuals.size())}, self);
          },
          "With keep_residuals: (N,) float32, one per input source point (NaN where invalid), "
          "read-only over the result's own memory; else empty.")
      .def_property_readonly(
          "moved_source",
          [](py::object self)
          {
            const auto& r = self.cast<const Result&>();
            // The vector is flat, three floats per point: 3000 floats give shape (1000, 3), and an
            // empty vector gives (0, 3).
            return readOnlyView(r.movedSource,
                                {static_cast<py::ssize_t>(r.movedSource.size() / 3), 3}, self);
          },
          "With keep_residuals: (N, 3) float32, the source moved by the result, read-only over "
          "the result's own memory; else empty.")
      .def_readonly("warnings", &Result::warnings, "Sentences to read before trusting the numbers.")
      .def("__repr__", &resultRepr);

  m.def(
      "align",
      [](py::handle source, py::handle target, std::optional<PyOptions> options)
      {
        // One branch is an lvalue and the other a temporary, so the conditional makes a new
        // PyOptions either way, and the reference keeps it alive until the lambda returns. Changes
        // a callback makes to the caller's Options therefore do not reach the run.
        const PyOptions& o = options ? *options : PyOptions{};
        // One view type serves both inputs, so a single float64, integer or list input sends the
        // pair down the double path, where the float32 partner is widened without loss. Rounding
        // the finer input instead would lose digits.
        if (holdsFloat32(source) && holdsFloat32(target))
        {
          // The views are temporaries that live until the whole return expression is done, and so
          // through the run that reads them.
          return alignWithoutGil(pointsView(source, "source"), pointsView(target, "target"), o);
        }
        return alignWithoutGil(pointsViewDouble(source, "source"),
                               pointsViewDouble(target, "target"), o);
      },
      py::arg("source"), py::arg("target"), py::arg("options") = py::none(),
      "Aligns source onto target (each an (N, 3) array; lengths may differ) by orvalign::align and "
      "returns a Result. Two float32 arrays take the float overload; anything else (float64, "
      "integers, lists) takes the double one, which registers about the target's centroid and "
      "gives the transform in the inputs' frame in Result.matrix. Arrays already in the "
      "overload's dtype, C-contiguous, are read in place; others are converted once. Errors of "
      "the registration are its stop Stop.Error with the reason in error; arrays of another "
      "shape raise ValueError. Releases the GIL.");

  m.def("pcTransformation", &pcTransformationWithoutGil, py::arg("source"), py::arg("target"),
        py::arg("max_iterations") = 50, py::arg("threads") = py::none(),
        "Bare-PCL-identical ICP (pcTransformation): the 3 x 4 float32 [R | t]. The lists must have "
        "the same length (ValueError otherwise); RuntimeError when the registration cannot "
        "complete. threads=None runs the four-argument C++ overload. Releases the GIL.");

  m.def("is_valid_point", &orvalign::isValidPoint, py::arg("x"), py::arg("y"), py::arg("z"),
        "Finite and within +-1e15 in every coordinate: the library's one rule for a valid point.");
}
} // namespace orvalign_python
