/*
 * Lets Python search for the pose of a scan on a model without an initial guess. A call turns the
 * two point arrays into views, copies the coarse options, joins the separately kept refinement
 * options to them, and runs the C++ search with the GIL released. Afterwards it raises any
 * exception the iteration bridge holds, or hands back the result with its ranked candidates.
 * Option objects can be reused between calls, because each call works on its own copy.
 */
#include "Bindings.h"
#include "PointArrays.h"
#include "PyOptions.h"

#include <Orvalign/CoarseAlignment.h>

#include <pybind11/stl.h>

#include <optional>

namespace orvalign_python
{
namespace
{
// The coarse options as Python sees them: the refinement is an Options, whose on_iteration
// the bridge carries over as align's.
struct PyCoarseOptions
{
  // The refine member inside this struct is not what a call uses: coarse_align overwrites it with
  // what the bridge makes of the PyOptions below. A refinement setting therefore has to go into
  // the outer refine to have an effect.
  orvalign::CoarseOptions options;
  PyOptions refine{orvalign::CoarseOptions::defaultRefinement()};
};

// Binds one plain member as a Python property through a pointer to member, captured by value in
// both lambdas. The getter returns a copy, which suits numbers; a nested object needs a getter by
// reference, as refine has below.
template <class T>
void field(py::class_<PyCoarseOptions>& cls, const char* name, T orvalign::CoarseOptions::*member,
           const char* doc)
{
  cls.def_property(
      name, [member](const PyCoarseOptions& o) { return o.options.*member; },
      [member](PyCoarseOptions& o, T value) { o.options.*member = value; }, doc);
}
} // namespace

void bindCoarseAlignment(py::module_& m)
{
  using orvalign::CoarseStop;
  py::enum_<CoarseStop>(m, "CoarseStop", "Why coarse_align ended (orvalign::CoarseStop).")
      .value("Completed", CoarseStop::Completed)
      .value("TimeLimit", CoarseStop::TimeLimit)
      .value("TooFewPoints", CoarseStop::TooFewPoints)
      .value("NoFeatures", CoarseStop::NoFeatures)
      .value("Error", CoarseStop::Error);
  m.def("coarse_stop_name", &orvalign::coarseStopName, py::arg("stop"),
        "One lower-case word: \"completed\", \"time-limit\", ...");

  py::class_<PyCoarseOptions> options(m, "CoarseOptions",
                                      "The options of coarse_align (orvalign::CoarseOptions); "
                                      "keyword arguments set the attributes of the same names.");
  options.def(py::init(
      [](py::kwargs kwargs)
      {
        // The defaults are wrapped in a Python object first so that each keyword goes through the
        // properties registered below. An unknown name thus raises AttributeError and a value of
        // the wrong type TypeError, just as an assignment would. The finished struct is then
        // copied out of that temporary object.
        py::object self = py::cast(PyCoarseOptions{});
        for (auto item : kwargs)
        {
          py::setattr(self, item.first, item.second);
        }
        return self.cast<PyCoarseOptions>();
      }));
  field(options, "candidates", &orvalign::CoarseOptions::candidates,
        "Up to this many distinct poses come back, best first.");
  // With 0.1 and a best score of 0.8, a later candidate needs at least 0.9 * 0.8 = 0.72 to be
  // kept.
  field(options, "alternative_range", &orvalign::CoarseOptions::alternativeRange,
        "A later candidate must score at least (1 - this) times the best.");
  // For a model with a diagonal of 200, the value 0 gives a step of 200 / 40 = 5.
  field(options, "voxel_size", &orvalign::CoarseOptions::voxelSize,
        "Thinning grid step (input units); 0: 1/40 of the model's diagonal.");
  field(options, "max_hypotheses", &orvalign::CoarseOptions::maxHypotheses,
        "Upper limit on the consensus hypotheses.");
  field(options, "confidence", &orvalign::CoarseOptions::confidence,
        "Early stop of the consensus; 1 never stops early.");
  field(options, "seed", &orvalign::CoarseOptions::seed,
        "The same seed gives the same candidates at any thread count.");
  field(options, "threads", &orvalign::CoarseOptions::threads, "Workers; 0: every core.");
  field(options, "time_limit", &orvalign::CoarseOptions::timeLimit,
        "Seconds for the whole call; inf: no limit.");
  // This and the next two limits work together: close scores are required, and then either a large
  // enough rotation or a large enough shift makes the result ambiguous.
  field(options, "ambiguity_score", &orvalign::CoarseOptions::ambiguityScore,
        "The two best are ambiguous when their scores differ by less than this fraction...");
  field(options, "ambiguity_degrees", &orvalign::CoarseOptions::ambiguityDegrees,
        "... while their poses differ by more than this many degrees ...");
  field(options, "ambiguity_distance", &orvalign::CoarseOptions::ambiguityDistance,
        "... or move a scan point by more than this (input units).");
  // The getter returns a reference, which pybind11 ties to the owning object, so options.refine.x
  // = y changes these options in place. With a copy that assignment would be lost. The setter does
  // copy, so later changes to the assigned object do not show here.
  options.def_property(
      "refine", [](PyCoarseOptions& o) -> PyOptions& { return o.refine; },
      [](PyCoarseOptions& o, const PyOptions& value) { o.refine = value; },
      "The Options of each candidate's refinement (the coarse options' own); initial_guess and "
      "threads are replaced by the coarse pose and threads.");

  using orvalign::CoarseCandidate;
  py::class_<CoarseCandidate>(m, "CoarseCandidate", "One proposed pose.")
      .def_property_readonly(
          "transform", [](const CoarseCandidate& c) { return transformArray(c.transform.data()); },
          "3 x 4 float32 after refinement, model ~ R @ scan + t.")
      .def_property_readonly(
          "coarse", [](const CoarseCandidate& c) { return transformArray(c.coarse.data()); },
          "3 x 4 float32 of the consensus, before refinement.")
      .def_readonly("score", &CoarseCandidate::score)
      .def_readonly("consensus_inliers", &CoarseCandidate::consensusInliers)
      .def_readonly("refinement", &CoarseCandidate::refinement, "The refinement's Result.");

  using orvalign::CoarseResult;
  py::class_<CoarseResult>(m, "CoarseResult", "What coarse_align found.")
      .def_readonly("stop", &CoarseResult::stop)
      .def_readonly("candidates", &CoarseResult::candidates,
                    "A list of CoarseCandidate, best score first.")
      .def_readonly("ambiguous", &CoarseResult::ambiguous)
      .def_readonly("timed_out", &CoarseResult::timedOut)
      .def_readonly("hypotheses", &CoarseResult::hypotheses)
      .def_readonly("threads_used", &CoarseResult::threadsUsed)
      .def_readonly("pairs", &CoarseResult::pairs)
      .def_readonly("scan_samples", &CoarseResult::scanSamples)
      .def_readonly("model_samples", &CoarseResult::modelSamples)
      .def_readonly("voxel_size", &CoarseResult::voxelSize)
      .def_readonly("score_distance", &CoarseResult::scoreDistance)
      .def_readonly("seconds", &CoarseResult::seconds)
      .def_readonly("error", &CoarseResult::error);

  m.def(
      "coarse_align",
      [](py::handle scanObject, py::handle modelObject, std::optional<PyCoarseOptions> pyOptions)
      {
        // Both views are made while the GIL is held, since they handle Python objects. They stay
        // in scope until the function ends, so the pointers taken from them last through the
        // search.
        PointsView scan = pointsView(scanObject, "scan");
        PointsView model = pointsView(modelObject, "model");
        // The conditional yields a temporary in both cases, a copy of the caller's options or the
        // defaults, and the const reference extends its life to the end of the function.
        const PyCoarseOptions& given = pyOptions ? *pyOptions : PyCoarseOptions{};
        orvalign::CoarseOptions options = given.options;
        IterationBridge bridge;
        // The bridge is declared before the search block because it has to outlive the call that
        // uses the options it installed, and because it is asked for an exception afterwards.
        options.refine = bridge.install(given.refine);
        CoarseResult result;
        {
          // Nothing in this block may touch a Python object directly; the result is declared
          // outside so that it outlives the block.
          py::gil_scoped_release release;
          result = orvalign::coarseAlign(scan.data(), scan.count(), model.data(), model.count(),
                                         options);
        }
        // Runs once the GIL is held again, and before the return, so that a Python exception takes
        // precedence over the result of the search.
        bridge.raiseIfAny();
        return result;
      },
      py::arg("scan"), py::arg("model"), py::arg("options") = py::none(),
      "The pose of an (N, 3) scan on an (M, 3) model with no initial guess "
      "(orvalign::coarseAlign): a CoarseResult of ranked candidates. float32 C-contiguous "
      "arrays are read in place, others converted once. Errors are a CoarseStop with the reason "
      "in error; malformed arrays raise ValueError. Releases the GIL.");
}
} // namespace orvalign_python
