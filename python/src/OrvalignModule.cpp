#include "Bindings.h"
#include "PointArrays.h"

PYBIND11_MODULE(orvalign, m)
{
  m.doc() = "Registration and measurement of scans (the Orvalign library) and the Partfile "
            "readers, over NumPy arrays.";
  orvalign_python::bindRegistration(m);
  orvalign_python::bindDeviation(m);
  orvalign_python::bindSurfaceAlignment(m);
  orvalign_python::bindCoarseAlignment(m);
  orvalign_python::bindPartfile(m);
  // For the tests: the array the module reads for `object`, the same object when no copy was
  // needed.
  m.def(
      "_points_view",
      [](pybind11::handle object, bool asDouble) -> pybind11::object
      {
        if (asDouble)
        {
          return orvalign_python::pointsViewDouble(object, "points").array;
        }
        return orvalign_python::pointsView(object, "points").array;
      },
      pybind11::arg("points"), pybind11::arg("double") = false);
}
