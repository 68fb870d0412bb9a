/*
 * Turns Python objects into packed N x 3 views that C++ reads through a pointer, and C++ number
 * buffers back into NumPy arrays. The view functions run numericArray first, which settles dtype
 * kind and shape, and cast to the element type only afterwards, so a refusal names what the caller
 * passed and not a converted copy. The checks and casts call into Python and need the GIL;
 * nestedPoints reads only the raw buffer of a finished view and can run without it.
 */
#include "PointArrays.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>

namespace orvalign_python
{
namespace
{
std::string shapeText(const py::array& array)
{
  std::ostringstream text;
  text << "(";
  for (py::ssize_t i = 0; i < array.ndim(); ++i)
  {
    text << (i ? ", " : "") << array.shape(i);
  }
  // One axis gets Python's tuple comma: (12,) for ndim 1, but (3, 4) for ndim 2 and () for a
  // scalar.
  text << (array.ndim() == 1 ? ",)" : ")");
  return text.str();
}

// Any array NumPy can make of the object, without a conversion yet; ValueError where it cannot
// make one of numbers (strings, objects, ragged lists).
py::array numericArray(py::handle object, const char* name, const char* what)
{
  py::array array = py::array::ensure(object);
  if (!array)
  {
    throw py::value_error(std::string(name) + ": expected " + what + ", got " +
                          std::string(py::str(py::type::handle_of(object).attr("__name__"))) +
                          " that is no array of numbers");
  }
  // Only real floats and signed or unsigned integers pass; booleans, complex numbers, strings and
  // objects stop here, before a forced cast could convert some of them.
  const char kind = array.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u')
  {
    throw py::value_error(std::string(name) + ": expected " + what + ", got dtype " +
                          std::string(py::str(array.dtype())));
  }
  // ndim is tested first because shape(1) throws on fewer than two axes. N may be 0: shape (0, 3)
  // passes, while an empty list has shape (0,) and is refused.
  if (array.ndim() != 2 || array.shape(1) != 3)
  {
    throw py::value_error(std::string(name) + ": expected " + what + ", got shape " +
                          shapeText(array));
  }
  return array;
}
} // namespace

PointsView pointsView(py::handle object, const char* name)
{
  py::array array = numericArray(object, name, "an (N, 3) array of points");
  // ensure() returns the same array when it is float32 and C-contiguous already.
  auto packed = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!packed)
  {
    throw py::error_already_set();
  }
  return PointsView{std::move(packed)};
}

PointsViewDouble pointsViewDouble(py::handle object, const char* name)
{
  py::array array = numericArray(object, name, "an (N, 3) array of points");
  auto packed = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!packed)
  {
    throw py::error_already_set();
  }
  return PointsViewDouble{std::move(packed)};
}

bool holdsFloat32(py::handle object)
{
  if (!py::isinstance<py::array>(object))
  {
    return false;
  }
  const py::dtype dtype = py::reinterpret_borrow<py::array>(object).dtype();
  // Float16 passes too, as widening it is exact. Integers do not: 16777217 would become 16777216
  // in float32.
  return dtype.kind() == 'f' && dtype.itemsize() <= 4;
}

TrianglesView trianglesView(py::handle object, const char* name)
{
  py::array array = numericArray(object, name, "an (N, 3) array of vertex indices");
  // numericArray lets floats through, but the cast to uint32 would drop fractions, turning 1.7
  // into vertex 1.
  if (array.dtype().kind() == 'f')
  {
    throw py::value_error(std::string(name) + ": expected integer vertex indices, got dtype " +
                          std::string(py::str(array.dtype())));
  }
  // min and max raise on an array without elements, so shape (0, 3) skips the range test.
  if (array.size() > 0)
  {
    // A negative index or one beyond uint32 would wrap in the cast into another, valid index.
    py::object low = array.attr("min")();
    py::object high = array.attr("max")();
    // Compared as Python integers, -1 and 4294967296 keep their values whatever the dtype. Each
    // answer is 1, 0, or -1 when the comparison itself raised, so the -1 case is handled before
    // the answers are read as true or false.
    const int negative = PyObject_RichCompareBool(low.ptr(), py::int_(0).ptr(), Py_LT);
    const int beyond = PyObject_RichCompareBool(
        high.ptr(), py::int_(std::numeric_limits<std::uint32_t>::max()).ptr(), Py_GT);
    if (negative < 0 || beyond < 0)
    {
      throw py::error_already_set();
    }
    if (negative || beyond)
    {
      throw py::value_error(std::string(name) + ": vertex indices must lie in [0, 2**32), got " +
                            std::string(py::str(low)) + " to " + std::string(py::str(high)));
    }
  }
  auto packed =
      py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!packed)
  {
    throw py::error_already_set();
  }
  return TrianglesView{std::move(packed)};
}

std::vector<std::vector<float>> nestedPoints(const PointsView& points)
{
  const float* xyz = points.data();
  std::vector<std::vector<float>> nested(points.count());
  for (std::size_t i = 0; i < nested.size(); ++i)
  {
    nested[i].assign(xyz + 3 * i, xyz + 3 * i + 3);
  }
  return nested;
}

py::array_t<float> transformArray(const float* rowMajor12)
{
  py::array_t<float> array({3, 4});
  std::copy(rowMajor12, rowMajor12 + 12, array.mutable_data());
  return array;
}

py::array_t<double> doublesArray(const double* values, std::vector<py::ssize_t> shape)
{
  py::array_t<double> array(std::move(shape));
  // The shape alone decides how much is read: for {4, 4}, values must point to at least 16
  // doubles.
  std::copy(values, values + array.size(), array.mutable_data());
  return array;
}

std::vector<float> transformValues(py::handle object, const char* name)
{
  py::array array = py::array::ensure(object);
  if (!array ||
      (array.dtype().kind() != 'f' && array.dtype().kind() != 'i' && array.dtype().kind() != 'u'))
  {
    throw py::value_error(std::string(name) + ": expected 12 numbers or a 3 x 4 array");
  }
  // With 12 elements in all, a first axis of 3 leaves 4 for the second, so (3, 4) passes and (4,
  // 3) is refused.
  if (array.size() != 12 || !(array.ndim() == 1 || (array.ndim() == 2 && array.shape(0) == 3)))
  {
    throw py::value_error(std::string(name) + ": expected 12 numbers or a 3 x 4 array, got shape " +
                          shapeText(array));
  }
  auto packed = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!packed)
  {
    throw py::error_already_set();
  }
  return std::vector<float>(packed.data(), packed.data() + 12);
}
} // namespace orvalign_python
