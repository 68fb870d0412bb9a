#pragma once

#include <pybind11/pybind11.h>

// One function per C++ header the module covers, each adding its part to the module.
namespace orvalign_python
{
namespace py = pybind11;

void bindRegistration(py::module_& module);     // Orvalign.h and Registration.h (PyOptions.h)
void bindDeviation(py::module_& module);        // Deviation.h
void bindPartfile(py::module_& module);         // Partfile.h's readers
void bindSurfaceAlignment(py::module_& module); // SurfaceAlignment.h
void bindCoarseAlignment(py::module_& module);  // CoarseAlignment.h
} // namespace orvalign_python
