#pragma once
// Conversions between NumPy arrays and the library's arrays at the Python boundary. Every check
// throws trivox::Error with a one-line message, which the module raises as trivox.Error, a
// ValueError. Call with the GIL held.

#include <pybind11/numpy.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "argument_types.h"
#include "trivox/matrix.h"

namespace trivox::python {

namespace py = pybind11;

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A signal for the library: a 1-D array of samples, or a 2-D (samples, channels) array of which
// channel K (from 1) is taken, or the mean of the channels (the sum in channel order divided by
// the count, as the audio reader mixes a file's channels) when channel is None or 0.
// Floating-point samples have full scale +-1 and become float64 in C order, without a copy when
// they already are one; int16 and int32 samples are divided by 2^15 and 2^31, as the audio
// readers decode 16- and 32-bit samples. Any stride. Rejects other dtypes, other dimensions,
// missing channels, samples that are not finite and more than INT_MAX samples. name ("x", "y")
// names the argument in the messages.
DoubleArray SignalSamples(py::handle value, const char* name,
                          std::optional<int> channel = std::nullopt);

// The samples of a 1-D signal for a writer: as SignalSamples takes them, except that with
// keep_int16 (the 16-bit writer) int16 values become doubles that the writer turns back into
// exactly those values: it truncates s * 32767 toward zero, so each value v maps to
// (v +- 0.5) / 32767, half a step from every integer boundary.
DoubleArray WriterSamples(py::handle value, const char* name, bool keep_int16);

// A stream of a features record: an array of ndim dimensions holding real numbers (floating-point
// or integer), as float64 in C order, without a copy when it already is one.
DoubleArray StreamArray(py::handle value, int ndim, const char* name);

// The vector owns its buffer in a capsule that the array holds: no copy.
DoubleArray MoveToArray(std::vector<double>&& values);

// A C-ordered array of the given shape (one or two dimensions) over values that base owns: no
// copy, and base stays alive as long as the array (or any view of it) does.
DoubleArray ViewArray(double* values, const std::vector<py::ssize_t>& shape, py::handle base);

// Copies of an array's values for the library (the array is C-ordered float64, as StreamArray
// gives it).
Matrix ArrayToMatrix(const DoubleArray& array);
std::vector<double> ArrayToVector(const DoubleArray& array);

// A count or rate given as a Python or NumPy integer, or a float with a whole value (16000.0),
// that fits an int. A bool raises a TypeError.
int IntArgument(py::handle value, const char* name, const char* unit);

// A count given as a Python or NumPy integer that fits an int. A bool, a float or anything that
// is not an integer raises a one-line TypeError naming the argument ("threads must be an int,
// not bool."), as Python's own calls refuse them; True is not taken for 1.
int WholeNumber(py::handle value, const char* name);
std::optional<int> WholeNumber(const std::optional<WholeArgument>& value, const char* name);

// A quantity given as any real number (int, float, a NumPy scalar); a bool or anything without a
// float value raises a one-line TypeError naming the argument.
double RealNumber(py::handle value, const char* name);
std::optional<double> RealNumber(const std::optional<RealArgument>& value, const char* name);

}  // namespace trivox::python
