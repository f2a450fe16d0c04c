#pragma once
// The Features record of the Python module: the four streams as NumPy arrays that Python code reads
// and edits in place, the scalars beside them, and the conversions to and from the library's
// record. Call every function here with the GIL held.

#include <pybind11/numpy.h>

#include <optional>
#include <string>

#include "array_conversion.h"
#include "trivox/trivox.h"

namespace trivox::python {

struct PyFeatures {
  int fs = 0;  // Hz
  double frame_period_ms = 5.0;
  int fft_size = 0;
  int input_length = 0;      // samples
  DoubleArray f0;            // frames, Hz, 0 unvoiced
  DoubleArray time_axis;     // frames, s
  DoubleArray spectrogram;   // frames x (fft_size / 2 + 1), power
  DoubleArray aperiodicity;  // frames x (fft_size / 2 + 1), in [0, 1]
  std::optional<NoiseState> noise_state;
  double f0_floor_hz = AnalysisOptions{}.f0_floor_hz;  // the F0 search range of the analysis
  double f0_ceil_hz = AnalysisOptions{}.f0_ceil_hz;
  F0Method f0_method = F0Method::kPalix;  // the F0 method of the analysis, for the record
  RobustF0Options robust_f0;              // its settings when the method is robust
  std::string source;  // the file or folder the streams came from, for titles; may be empty
};

// The record of a trivox.Features object. pybind11 lets Features.__new__(Features) make an object
// whose record was never built; every call reaches the record through these, which raise
// trivox.Error for such an object (and TypeError for another type) instead of reading it.
const PyFeatures& Record(py::handle self);
PyFeatures& MutableRecord(py::handle self);

// The library's record as NumPy arrays that view its streams, with no copy: the record moves into
// an owner that the arrays keep alive.
PyFeatures FromLibrary(Features&& features, std::string source);

// A copy of the arrays as the library's record, with every array checked again (Python code may
// have replaced or reshaped them since). Throws Error for an array of the wrong dimensions or
// dtype; the values are for ValidateFeatures to judge.
Features ToLibrary(const PyFeatures& features);

// ToLibrary without the two matrices (left empty), for a call that copies them itself.
Features ContourToLibrary(const PyFeatures& features);

// Streams built from arrays, as a model produces them: fft_size defaults to (width - 1) * 2,
// input_length to the shortest signal that reaches the last frame centre, the time axis to the
// frame grid; without a noise state the synthesis replays the envelope stage's draws. Throws Error
// when ValidateFeatures rejects the result.
PyFeatures FeaturesFromArrays(py::handle f0, py::handle spectrogram, py::handle aperiodicity,
                              py::handle fs, double frame_period_ms, py::handle time_axis,
                              std::optional<int> fft_size, std::optional<int> input_length,
                              py::handle noise_state, double f0_floor_hz, double f0_ceil_hz,
                              std::string source);

// The noise state as a tuple of four unsigned 32-bit words, or None, and back.
py::object NoiseStateToPython(const std::optional<NoiseState>& state);
std::optional<NoiseState> NoiseStateFromPython(py::handle value);

// Registers the class Features in the module.
void DefineFeatures(py::module_& m);

}  // namespace trivox::python
