// Conversions between NumPy arrays and the library's arrays: dtype and dimension checks with
// one-line messages, int16 samples scaled as the WAV reader scales them, and output vectors handed
// to NumPy without a copy.

#include "array_conversion.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/message_format.h"
#include "trivox/trivox.h"

namespace trivox::python {
namespace {

using detail::Format;

// Integer samples of b bits have full scale 2^(b-1), as the audio readers divide them.
constexpr double kInt16FullScale = 32768.0;
// A double holds each int32 value exactly and the divisor is a power of two, so scaling loses
// nothing: -2147483648 becomes exactly -1.0 and 2147483647 falls just below 1.0.
constexpr double kInt32FullScale = 2147483648.0;
// The 16-bit writer's scale: it truncates s * 32767 toward zero.
constexpr double kWriterScale = 32767.0;

// ensure() clears Python's own conversion error and returns a null array, so the caller gets a
// trivox.Error naming the argument. An ndarray is not copied here; a list becomes a new array.
py::array AnyArray(py::handle value, const char* name) {
  py::array array = py::array::ensure(value);
  if (!array) throw Error(Format("%s cannot be read as a NumPy array.", name));
  return array;
}

std::string DtypeName(const py::array& array) { return py::str(array.dtype()); }

// Signed integers of one width only: kind 'i' leaves out unsigned and bool arrays. Byte order is
// not looked at, because the cast in MapInts settles it.
bool HoldsInt(const py::array& array, int bytes) {
  return array.dtype().kind() == 'i' && array.dtype().itemsize() == bytes;
}

// A plain number arrives as a 0-D array and is refused here, before a caller reads shape(0).
void CheckDimensions(const py::array& array, int ndim, const char* name) {
  if (array.ndim() != ndim)
    throw Error(Format("%s must be a %d-D array; this one has %d dimension%s.", name, ndim,
                       static_cast<int>(array.ndim()), array.ndim() == 1 ? "" : "s"));
}

// The calls that take a signal later cast its sample count to int, and this limit keeps that cast
// exact.
void CheckSignalLength(py::ssize_t samples, const char* name) {
  if (samples > INT_MAX)
    throw Error(Format("%s has %zd samples; at most %d fit the library's counts.", name,
                       static_cast<Py_ssize_t>(samples), INT_MAX));
}

// Runs on the converted values, so for a 2-D input the reported index is the frame number in the
// mono result. The first bad sample ends the scan.
void CheckFinite(const DoubleArray& samples, const char* name) {
  const double* x = samples.data();
  for (py::ssize_t i = 0; i < samples.size(); ++i) {
    if (!std::isfinite(x[i]))
      throw Error(Format("%s has a sample that is not a finite number (%g at index %zd).", name,
                         x[i], static_cast<Py_ssize_t>(i)));
  }
}

// An array that already is C-ordered float64 comes back sharing the caller's buffer, so treat the
// result as read-only. Other layouts and types are converted into a new array.
DoubleArray EnsureDouble(const py::array& array, const char* name) {
  DoubleArray result = DoubleArray::ensure(array);
  if (!result) throw Error(Format("%s cannot be converted to float64.", name));
  return result;
}

// The integer values in C order and the array's shape, each mapped through to_double.
template <typename Int, typename ToDouble>
DoubleArray MapInts(const py::array& array, ToDouble to_double) {
  using IntArray = py::array_t<Int, py::array::c_style | py::array::forcecast>;
  // The cast gives a contiguous block in native byte order, so the flat index below walks the
  // values in C order whatever strides the input had.
  const IntArray values = IntArray::ensure(array);
  if (!values) throw py::error_already_set();
  std::vector<py::ssize_t> shape(values.shape(), values.shape() + values.ndim());
  DoubleArray result(shape);
  const Int* in = values.data();
  double* out = result.mutable_data();
  for (py::ssize_t i = 0; i < values.size(); ++i) out[i] = to_double(in[i]);
  return result;
}

[[noreturn]] void RejectSignalDtype(const py::array& array, const char* name) {
  throw Error(
      Format("%s has dtype %s; the samples must be floating-point numbers with full "
             "scale +-1, int16 or int32.",
             name, DtypeName(array).c_str()));
}

// Floating-point samples as they are, int16 and int32 samples divided by 2^15 and 2^31.
DoubleArray ScaledSamples(const py::array& array, const char* name) {
  // Kind 'f' covers every floating-point width, and these values are not rescaled: a float sample
  // of 1.5 stays 1.5.
  if (array.dtype().kind() == 'f') return EnsureDouble(array, name);
  if (HoldsInt(array, 2))
    return MapInts<int16_t>(array,
                            [](int16_t v) { return static_cast<double>(v) / kInt16FullScale; });
  if (HoldsInt(array, 4))
    return MapInts<int32_t>(array,
                            [](int32_t v) { return static_cast<double>(v) / kInt32FullScale; });
  RejectSignalDtype(array, name);
}

// A 1-D signal counts as one channel, so channel 1 is accepted for it and channel 2 refused. None
// and 0 return at once, even when the array has no channels; SignalSamples catches that case
// itself.
void CheckChannel(std::optional<int> channel, py::ssize_t channels, const char* name) {
  if (!channel || *channel == 0) return;
  if (*channel < 0)
    throw Error(
        Format("channel %d must be None or 0 (the mean of the channels) or a channel "
               "number from 1.",
               *channel));
  if (*channel > channels)
    throw Error(Format("channel %d was asked for; %s has %zd channel%s.", *channel, name,
                       static_cast<Py_ssize_t>(channels), channels == 1 ? "" : "s"));
}

// One channel of an (n, channels) block, or the mean of every channel: the sum in channel
// order divided by the count, as the audio reader mixes a file's channels.
DoubleArray MonoOf(const DoubleArray& block, std::optional<int> channel) {
  const py::ssize_t n = block.shape(0), channels = block.shape(1);
  DoubleArray mono(n);
  const double* in = block.data();
  double* out = mono.mutable_data();
  for (py::ssize_t i = 0; i < n; ++i) {
    // The block is C-ordered, so frame i starts at element i * channels: with 2 channels, frame 3
    // starts at element 6 and its channel 2 is element 7.
    const double* frame = in + i * channels;
    if (channel && *channel > 0) {
      out[i] = frame[*channel - 1];
      continue;
    }
    double sum = 0.0;
    for (py::ssize_t c = 0; c < channels; ++c) sum += frame[c];
    out[i] = sum / static_cast<double>(channels);
  }
  return mono;
}

// A Python float or a NumPy floating-point scalar (or 0-D array).
bool IsFloatScalar(py::handle value) {
  if (PyFloat_Check(value.ptr())) return true;
  if (!py::hasattr(value, "dtype")) return false;
  const py::array array = py::array::ensure(value);
  if (!array) {
    PyErr_Clear();
    return false;
  }
  // A one-element 1-D float array is not a scalar here; only zero dimensions count.
  return array.ndim() == 0 && array.dtype().kind() == 'f';
}

// True and False, and NumPy's bool scalars: a flag, never a number, though Python counts a bool
// as an int.
bool IsBool(py::handle value) {
  if (PyBool_Check(value.ptr())) return true;
  // The reference is released into a bare handle and kept for the life of the process. A static
  // py::object would drop its reference at exit, when the interpreter may already be gone.
  static const py::handle numpy_bool =
      py::object(py::module_::import("numpy").attr("bool_")).release();
  return py::isinstance(value, numpy_bool);
}

std::string TypeName(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

// The decimal digits of an integer, in full up to ten significant digits and as 1.234e+99 past
// them, so that a message about a huge count stays short.
std::string CompactIntegerText(const std::string& digits) {
  // Only a leading minus counts as a sign. 12345678901 has 11 digits and becomes 1.234e+10, and
  // its negative -1.234e+10: the digits are cut, not rounded.
  const std::size_t sign = digits.rfind('-', 0) == 0 ? 1 : 0;
  const std::size_t count = digits.size() - sign;
  if (count <= 10) return digits;
  std::string text = digits.substr(0, sign + 1) + "." + digits.substr(sign + 1, 3);
  return text + "e+" + std::to_string(count - 1);
}

// An integer object (one with __index__) as an int, or trivox.Error when it does not fit one.
int IndexToInt(py::handle value, const char* name, const char* unit) {
  // PyNumber_Index returns a new reference, which number takes over. It can still fail after
  // PyIndex_Check has passed, for example on an integer array of several elements; NumPy's error
  // then goes to the caller.
  const auto number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  // On overflow v is -1, which lies inside the int range, so the flag has to be tested as well as
  // the bounds.
  if (overflow != 0 || v < INT_MIN || v > INT_MAX)
    throw Error(Format("%s %s%s%s is beyond the range of a 32-bit count.", name,
                       CompactIntegerText(py::str(number.ptr())).c_str(), unit ? " " : "",
                       unit ? unit : ""));
  return static_cast<int>(v);
}

// The first axis holds the samples in both accepted shapes, so the length check reads shape(0) for
// either.
py::array SignalArray(py::handle value, const char* name, bool channels_allowed) {
  py::array array = AnyArray(value, name);
  if (!channels_allowed || array.ndim() != 2) CheckDimensions(array, 1, name);
  CheckSignalLength(array.shape(0), name);
  return array;
}

}  // namespace

// The channel number is checked before any sample is converted, and finiteness after the mixing,
// so the scan judges the values that are returned.
DoubleArray SignalSamples(py::handle value, const char* name, std::optional<int> channel) {
  const py::array array = SignalArray(value, name, true);
  const py::ssize_t channels = array.ndim() == 2 ? array.shape(1) : 1;
  CheckChannel(channel, channels, name);
  // Reached when channel is None or 0. Without it the mean in MonoOf would divide by zero.
  if (array.ndim() == 2 && channels == 0)
    throw Error(Format("%s has no channels; a 2-D signal is (samples, channels).", name));
  DoubleArray samples = ScaledSamples(array, name);
  if (array.ndim() == 2) samples = MonoOf(samples, channel);
  CheckFinite(samples, name);
  return samples;
}

DoubleArray WriterSamples(py::handle value, const char* name, bool keep_int16) {
  const py::array array = SignalArray(value, name, false);
  // Sample 7 becomes 7.5 / 32767, which the writer scales back to about 7.5 and cuts to 7; -32768
  // becomes -32768.5 / 32767 and returns as -32768. The half step absorbs the rounding error of
  // the division and the product. Without keep_int16 the values are divided by 32768 like those of
  // any signal.
  if (keep_int16 && HoldsInt(array, 2))
    return MapInts<int16_t>(array, [](int16_t v) {
      // Silence stays exactly 0.0 instead of taking the half-step offset.
      if (v == 0) return 0.0;
      return (static_cast<double>(v) + std::copysign(0.5, static_cast<double>(v))) / kWriterScale;
    });
  DoubleArray samples = ScaledSamples(array, name);
  CheckFinite(samples, name);
  return samples;
}

DoubleArray StreamArray(py::handle value, int ndim, const char* name) {
  const py::array array = AnyArray(value, name);
  CheckDimensions(array, ndim, name);
  const char kind = array.dtype().kind();
  // Integers convert by value with no full-scale division, so 120 becomes 120.0. Bool and complex
  // arrays are refused here because the forced cast below would accept them, dropping a complex
  // number's imaginary part. Finiteness is not tested.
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
  // Given up only once the capsule exists: if creating the capsule throws, the unique_ptr still
  // frees the vector. From here the capsule is the sole owner.
  owner.release();
  return DoubleArray({size}, {static_cast<py::ssize_t>(sizeof(double))}, data, capsule);
}

DoubleArray ViewArray(double* values, const std::vector<py::ssize_t>& shape, py::handle base) {
  // One step is 8 bytes along the last axis. For shape (3, 5) the first stride becomes 5 * 8 = 40
  // bytes, one whole row.
  std::vector<py::ssize_t> strides(shape.size(), static_cast<py::ssize_t>(sizeof(double)));
  if (shape.size() == 2) strides[0] = shape[1] * static_cast<py::ssize_t>(sizeof(double));
  // Passing base is what makes the array refer to values; without a base pybind11 would copy them.
  return DoubleArray(shape, strides, values, base);
}

Matrix ArrayToMatrix(const DoubleArray& array) {
  const py::ssize_t rows = array.shape(0), cols = array.shape(1);
  // Each count is checked before it is narrowed to int. Their product may exceed an int, so the
  // size goes into the span as size_t.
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
  const bool is_float = IsFloatScalar(value);
  if (is_float) {
    const double v = py::reinterpret_borrow<py::object>(value).cast<double>();
    // The range is tested before the cast, since converting an out-of-range double to int is
    // undefined. 16000.0 gives 16000; 3e9 gets the range message below; 16000.5 and nan fall
    // through to the "must be an integer" message.
    if (std::isfinite(v) && std::floor(v) == v && v >= INT_MIN && v <= INT_MAX)
      return static_cast<int>(v);
    if (std::isfinite(v) && std::floor(v) == v)
      throw Error(Format("%s %.10g %s is beyond the range of a 32-bit count.", name, v, unit));
  }
  if (IsBool(value))
    throw py::type_error(Format("%s must be an integer number of %s, not a bool.", name, unit));
  // is_float is needed here because a 0-D float array passes PyIndex_Check: the ndarray type has
  // an index slot whatever its dtype.
  if (is_float || !PyIndex_Check(value.ptr()))
    throw Error(Format("%s must be an integer number of %s, not %s.", name, unit,
                       std::string(py::repr(value)).c_str()));
  return IndexToInt(value, name, unit);
}

int WholeNumber(py::handle value, const char* name) {
  // Bools are tested first because Python's bool has __index__ and would otherwise pass as 0 or 1.
  if (IsBool(value) || IsFloatScalar(value) || !PyIndex_Check(value.ptr()))
    throw py::type_error(Format("%s must be an int, not %s.", name, TypeName(value).c_str()));
  return IndexToInt(value, name, nullptr);
}

std::optional<int> WholeNumber(const std::optional<WholeArgument>& value, const char* name) {
  if (!value || value->ptr().is_none()) return std::nullopt;
  return WholeNumber(value->ptr(), name);
}

double RealNumber(py::handle value, const char* name) {
  if (!IsBool(value) &&
      (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()) || PyNumber_Check(value.ptr()))) {
    const double v = PyFloat_AsDouble(value.ptr());
    // PyFloat_AsDouble returns -1.0 on failure, which is also a valid value, so only -1.0 together
    // with a pending Python error counts as failure. That error is cleared to make way for the
    // message that names the argument.
    if (!(v == -1.0 && PyErr_Occurred())) return v;
    PyErr_Clear();
  }
  throw py::type_error(Format("%s must be a number, not %s.", name, TypeName(value).c_str()));
}

std::optional<double> RealNumber(const std::optional<RealArgument>& value, const char* name) {
  if (!value || value->ptr().is_none()) return std::nullopt;
  return RealNumber(value->ptr(), name);
}

}  // namespace trivox::python
