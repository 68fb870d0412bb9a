/*
 * Binds the alignment of a scan onto a triangle surface in the same steps as align: view the scan,
 * install the bridge, run without the GIL, then raise what the callback stored. Options and Result
 * are used here but registered by bindRegistration, so that has to run on the module too before a
 * call can convert them.
 */
#include "Bindings.h"
#include "PointArrays.h"
#include "PyOptions.h"

#include <Orvalign/SurfaceAlignment.h>

#include <pybind11/stl.h>

#include <optional>

namespace orvalign_python
{
void bindSurfaceAlignment(py::module_& m)
{
  using orvalign::FreeMotion;
  py::class_<FreeMotion>(m, "FreeMotion",
                         "A direction of rigid motion the pairs do not constrain: x -> x + "
                         "rotation x x + translation (radians about the model's origin).")
      .def_property_readonly("rotation", [](const FreeMotion& f)
                             { return doublesArray(f.rotation.data(), {3}); })
      .def_property_readonly("translation", [](const FreeMotion& f)
                             { return doublesArray(f.translation.data(), {3}); });

  using orvalign::SurfaceAlignment;
  // registration is returned as a reference into this object and keeps it alive, so arrays read
  // from registration.residuals stay valid after the caller has dropped the SurfaceAlignment.
  py::class_<SurfaceAlignment>(m, "SurfaceAlignment", "What align_to_surface found.")
      .def_readonly("registration", &SurfaceAlignment::registration,
                    "The Result, as align reports it (matrix is left zero).")
      .def_readonly("free_motions", &SurfaceAlignment::freeMotions,
                    "A list of FreeMotion left unchanged in the last iteration.")
      .def_readonly("deviation", &SurfaceAlignment::deviation,
                    "With measure_deviation: the Measurement of the aligned scan; else empty.")
      .def_readonly("threads_used", &SurfaceAlignment::threadsUsed);

  m.def(
      "align_to_surface",
      [](py::handle scanObject, const orvalign::Surface& surface,
         std::optional<PyOptions> pyOptions, bool measureDeviation)
      {
        // The scan is read as float32 in every case, so float64 coordinates are rounded here;
        // there is no double path as in align.
        PointsView scan = pointsView(scanObject, "scan");
        IterationBridge bridge;
        // The temporary PyOptions may end with this statement, because install() has copied the
        // options and put the callable in the bridge.
        const orvalign::Options options = bridge.install(pyOptions ? *pyOptions : PyOptions{});
        const auto report =
            measureDeviation ? orvalign::DeviationReport::Measure : orvalign::DeviationReport::Skip;
        SurfaceAlignment result;
        {
          py::gil_scoped_release release;
          result = orvalign::alignToSurface(scan.data(), scan.count(), surface, options, report);
        }
        // Comes after the GIL is back and before the return, so an exception from the callback
        // replaces the result.
        bridge.raiseIfAny();
        return result;
      },
      py::arg("scan"), py::arg("surface"), py::arg("options") = py::none(),
      py::arg("measure_deviation") = false,
      "Aligns an (N, 3) scan onto a Surface by ICP whose pairs are the closest points on its "
      "triangles (orvalign::alignToSurface), taking the Options of align (point_to_plane is "
      "ignored); a SurfaceAlignment. float32 C-contiguous scans are read in place, others "
      "converted once. measure_deviation=True measures the aligned scan too. Errors are "
      "Stop.Error in registration; malformed arrays raise ValueError. Releases the GIL.");
}
} // namespace orvalign_python
