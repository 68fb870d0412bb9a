#pragma once

#include <Orvalign/Registration.h>

#include <pybind11/pybind11.h>

#include <optional>

namespace orvalign_python
{
namespace py = pybind11;

/// The options of align as Python sees them: the C++ options and the Python callable of
/// on_iteration, which the C++ options cannot hold without the GIL rules a Python object needs.
/// align, align_to_surface and coarse_align's refinement take it.
struct PyOptions
{
  orvalign::Options options;
  py::object onIteration = py::none();
};

/// Carries on_iteration into a registration that runs with the GIL released. install() gives
/// the C++ options whose onIteration takes the GIL back for each iteration: it calls the Python
/// callable, if any, and looks for a pending signal (Ctrl-C), so that a long run can be
/// interrupted like any Python call. A Python exception there cancels the run; raiseIfAny(),
/// called with the GIL once the run has returned, raises it again. The bridge must outlive the
/// run, which holds a reference to it.
class IterationBridge
{
public:
  orvalign::Options install(const PyOptions& options);
  void raiseIfAny();

private:
  py::object callable;
  std::optional<py::error_already_set> raised;
};

/// Adds the class Options (and its Freedom) to the module.
void bindOptions(py::module_& module);
} // namespace orvalign_python
