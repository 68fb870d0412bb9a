#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// NumPy arrays into and out of the C++ APIs: taken as they are where their layout is the one the
// library reads (float32 or uint32, C-contiguous, N x 3), converted once otherwise; handed out
// over the library's own buffers without a copy.
namespace orvalign_python
{
namespace py = pybind11;

/// N points of three floats, packed. Holds the array it reads, so the data stay alive (and the
/// GIL may be released) for as long as the view does.
struct PointsView
{
  py::array_t<float, py::array::c_style> array;
  const float* data() const { return array.data(); }
  std::size_t count() const { return static_cast<std::size_t>(array.shape(0)); }
};

/// N points of three doubles, packed, for the double overload of align; held like PointsView.
struct PointsViewDouble
{
  py::array_t<double, py::array::c_style> array;
  const double* data() const { return array.data(); }
  std::size_t count() const { return static_cast<std::size_t>(array.shape(0)); }
};

/// N index triples, packed, every index checked to fit uint32.
struct TrianglesView
{
  py::array_t<std::uint32_t, py::array::c_style> array;
  const std::uint32_t* data() const { return array.data(); }
  std::size_t count() const { return static_cast<std::size_t>(array.shape(0)); }
};

/// `object` as an (N, 3) float32 C-contiguous array: the object itself when it is one, else one
/// converted copy. Anything else (another shape, strings, a ragged list) raises ValueError naming
/// `name` and what was given.
PointsView pointsView(py::handle object, const char* name);

/// The same as (N, 3) float64: the object itself when it is a float64 C-contiguous array, else
/// one converted copy. The same refusals as pointsView.
PointsViewDouble pointsViewDouble(py::handle object, const char* name);

/// Whether `object` holds coordinates that float32 carries without rounding: a NumPy array of a
/// floating dtype of at most 4 bytes. Float64 and integer arrays, and lists of Python numbers
/// (doubles), do not.
bool holdsFloat32(py::handle object);

/// `object` as an (N, 3) uint32 C-contiguous array of vertex indices; integers of any type, each
/// in [0, 2^32). Anything else raises ValueError.
TrianglesView trianglesView(py::handle object, const char* name);

/// The one list of lists that pcTransformation takes: one allocation per point.
std::vector<std::vector<float>> nestedPoints(const PointsView& points);

/// A NumPy array of `shape` over `values`, which it takes over: no copy, freed with the array.
template <class T> py::array_t<T> adopt(std::vector<T>&& values, std::vector<py::ssize_t> shape)
{
  auto* owner = new std::vector<T>(std::move(values));
  py::capsule release(owner, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(std::move(shape), owner->data(), release);
}

/// A read-only NumPy array of `shape` over `values`, a member of the C++ object that `owner`
/// holds: no copy, and the array keeps `owner` alive.
template <class T>
py::array_t<T> readOnlyView(const std::vector<T>& values, std::vector<py::ssize_t> shape,
                            py::handle owner)
{
  py::array_t<T> array(std::move(shape), values.data(), owner);
  array.attr("flags").attr("writeable") = false;
  return array;
}

/// A float64 array of `shape` holding a copy of the values at `values` (a few numbers: a
/// matrix, a point).
py::array_t<double> doublesArray(const double* values, std::vector<py::ssize_t> shape);

/// A 3 x 4 float32 array of a row-major [R | t].
py::array_t<float> transformArray(const float* rowMajor12);

/// Twelve floats from a sequence of 12 numbers or a 3 x 4 array; ValueError otherwise.
std::vector<float> transformValues(py::handle object, const char* name);
} // namespace orvalign_python
