// Conversions between NumPy arrays and the library's arrays: dtype and dimension checks with
// one-line messages, int16 samples scaled as the WAV reader scales them, and output vectors handed
// to NumPy without a copy.

#include "array_conversion.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>

#include "core/message_format.h"
#include "trivox/trivox.h"

namespace trivox::python {
namespace {

using detail::Format;

// 16-bit samples have full scale 2^15, as the WAV reader divides them.
constexpr double kInt16FullScale = 32768.0;
// The 16-bit writer's scale: it truncates s * 32767 toward zero.
constexpr double kWriterScale = 32767.0;

py::array AnyArray(py::handle value, const char* name) {
  py::array array = py::array::ensure(value);
  if (!array) throw Error(Format("%s cannot be read as a NumPy array.", name));
  return array;
}

std::string DtypeName(const py::array& array) { return py::str(array.dtype()); }

bool HoldsInt16(const py::array& array) {
  return array.dtype().kind() == 'i' && array.dtype().itemsize() == 2;
}

void CheckDimensions(const py::array& array, int ndim, const char* name) {
  if (array.ndim() != ndim)
    throw Error(Format("%s must be a %d-D array; this one has %d dimension%s.", name, ndim,
                       static_cast<int>(array.ndim()), array.ndim() == 1 ? "" : "s"));
}

void CheckSignalLength(const py::array& array, const char* name) {
  if (array.size() > INT_MAX)
    throw Error(Format("%s has %zd samples; at most %d fit the library's counts.", name,
                       static_cast<Py_ssize_t>(array.size()), INT_MAX));
}

void CheckFinite(const DoubleArray& samples, const char* name) {
  const double* x = samples.data();
  for (py::ssize_t i = 0; i < samples.size(); ++i) {
    if (!std::isfinite(x[i]))
      throw Error(Format("%s has a sample that is not a finite number (%g at index %zd).", name,
                         x[i], static_cast<Py_ssize_t>(i)));
  }
}

DoubleArray EnsureDouble(const py::array& array, const char* name) {
  DoubleArray result = DoubleArray::ensure(array);
  if (!result) throw Error(Format("%s cannot be converted to float64.", name));
  return result;
}

// The int16 values in C order, each mapped through to_double.
template <typename ToDouble>
DoubleArray MapInt16(const py::array& array, ToDouble to_double) {
  using Int16Array = py::array_t<int16_t, py::array::c_style | py::array::forcecast>;
  const Int16Array values = Int16Array::ensure(array);
  if (!values) throw py::error_already_set();
  DoubleArray result(values.size());
  const int16_t* in = values.data();
  double* out = result.mutable_data();
  for (py::ssize_t i = 0; i < values.size(); ++i) out[i] = to_double(in[i]);
  return result;
}

DoubleArray FloatSignal(const py::array& array, const char* name) {
  DoubleArray samples = EnsureDouble(array, name);
  CheckFinite(samples, name);
  return samples;
}

[[noreturn]] void RejectSignalDtype(const py::array& array, const char* name) {
  throw Error(
      Format("%s has dtype %s; the samples must be floating-point numbers with full "
             "scale +-1, or int16.",
             name, DtypeName(array).c_str()));
}

py::array SignalArray(py::handle value, const char* name) {
  py::array array = AnyArray(value, name);
  CheckDimensions(array, 1, name);
  CheckSignalLength(array, name);
  return array;
}

}  // namespace

DoubleArray SignalSamples(py::handle value, const char* name) {
  const py::array array = SignalArray(value, name);
  if (array.dtype().kind() == 'f') return FloatSignal(array, name);
  if (HoldsInt16(array))
    return MapInt16(array, [](int16_t v) { return static_cast<double>(v) / kInt16FullScale; });
  RejectSignalDtype(array, name);
}

DoubleArray WriterSamples(py::handle value, const char* name) {
  const py::array array = SignalArray(value, name);
  if (array.dtype().kind() == 'f') return FloatSignal(array, name);
  if (HoldsInt16(array))
    return MapInt16(array, [](int16_t v) {
      if (v == 0) return 0.0;
      return (static_cast<double>(v) + std::copysign(0.5, static_cast<double>(v))) / kWriterScale;
    });
  RejectSignalDtype(array, name);
}

DoubleArray StreamArray(py::handle value, int ndim, const char* name) {
  const py::array array = AnyArray(value, name);
  CheckDimensions(array, ndim, name);
  const char kind = array.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u')
    throw Error(
        Format("%s has dtype %s; it must hold real numbers.", name, DtypeName(array).c_str()));
  return EnsureDouble(array, name);
}

DoubleArray MoveToArray(std::vector<double>&& values) {
  if (values.empty()) return DoubleArray(0);
  auto owner = std::make_unique<std::vector<double>>(std::move(values));
  const py::ssize_t size = static_cast<py::ssize_t>(owner->size());
  double* data = owner->data();
  py::capsule capsule(owner.get(), [](void* p) { delete static_cast<std::vector<double>*>(p); });
  owner.release();
  return DoubleArray({size}, {static_cast<py::ssize_t>(sizeof(double))}, data, capsule);
}

DoubleArray ViewArray(double* values, const std::vector<py::ssize_t>& shape, py::handle base) {
  std::vector<py::ssize_t> strides(shape.size(), static_cast<py::ssize_t>(sizeof(double)));
  if (shape.size() == 2) strides[0] = shape[1] * static_cast<py::ssize_t>(sizeof(double));
  return DoubleArray(shape, strides, values, base);
}

Matrix ArrayToMatrix(const DoubleArray& array) {
  const py::ssize_t rows = array.shape(0), cols = array.shape(1);
  if (rows > INT_MAX || cols > INT_MAX)
    throw Error(Format("a matrix of %zd x %zd is beyond the range of 32-bit counts.",
                       static_cast<Py_ssize_t>(rows), static_cast<Py_ssize_t>(cols)));
  return Matrix(static_cast<int>(rows), static_cast<int>(cols),
                std::span<const double>(array.data(), static_cast<std::size_t>(array.size())));
}

std::vector<double> ArrayToVector(const DoubleArray& array) {
  return std::vector<double>(array.data(), array.data() + array.size());
}

int IntArgument(py::handle value, const char* name, const char* unit) {
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
    throw Error(Format("%s must be an integer number of %s, not %s.", name, unit,
                       std::string(py::repr(value)).c_str()));
  const auto number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow != 0 || v < INT_MIN || v > INT_MAX)
    throw Error(Format("%s %s %s is beyond the range of a 32-bit count.", name,
                       std::string(py::str(number.ptr())).c_str(), unit));
  return static_cast<int>(v);
}

}  // namespace trivox::python
