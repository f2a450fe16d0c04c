#pragma once
// Conversions between NumPy arrays and the library's arrays at the Python boundary. Every check
// throws trivox::Error with a one-line message, which the module raises as trivox.Error, a
// ValueError. Call with the GIL held.

#include <pybind11/numpy.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "trivox/matrix.h"

namespace trivox::python {

namespace py = pybind11;

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A signal for the library: any 1-D array of floating-point samples (full scale +-1), strided or
// not, becomes float64 in C order without a copy when it already is one; int16 samples are
// divided by 32768, as the WAV reader decodes 16-bit samples. Rejects other dtypes, other
// dimensions, samples that are not finite and more than INT_MAX samples. name ("x", "y") names
// the argument in the messages.
DoubleArray SignalSamples(py::handle value, const char* name);

// The samples of a signal for the 16-bit WAV writer: floating-point samples as SignalSamples
// takes them, and int16 values as doubles that the writer turns back into exactly those values: it
// truncates s * 32767 toward zero, so each value v maps to (v +- 0.5) / 32767, half a step from
// every integer boundary.
DoubleArray WriterSamples(py::handle value, const char* name);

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

// A count or rate given as a Python integer (or NumPy integer) that fits an int.
int IntArgument(py::handle value, const char* name, const char* unit);

}  // namespace trivox::python
