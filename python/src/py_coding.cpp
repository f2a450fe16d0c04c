// Coded features on NumPy arrays: the library's CodedFeatures record as a tuple of its fields, in
// the order of trivox.CodedFeatures, which the package's Python class wraps.

#include "py_coding.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "array_conversion.h"
#include "core/row_pointers.h"
#include "features_io/compact_folder.h"
#include "py_features.h"
#include "trivox/coding.h"
#include "trivox/feature_files.h"

namespace trivox::python {
namespace {

namespace fs = std::filesystem;

// The record's fields, in the order of trivox.CodedFeatures' constructor.
py::tuple FieldsOf(CodedFeatures&& c, const std::string& source) {
  // The elements are copied in one flat run into a new rows x columns array, so the two tables own
  // their memory; the copy relies on the matrix and the array storing elements in the same order.
  auto table = [](Matrix&& m) {
    DoubleArray a({static_cast<py::ssize_t>(m.rows()), static_cast<py::ssize_t>(m.columns())});
    std::copy(m.data(), m.data() + m.element_count(), a.mutable_data());
    return a;
  };
  // The position of each value is the contract with the Python class, so a new field has to be
  // added on both sides at the same place. The vectors are moved out, which leaves c spent after
  // this statement.
  return py::make_tuple(c.sampling_frequency_hz, c.frame_period_ms, c.fft_size, c.input_length,
                        MoveToArray(std::move(c.f0_hz)), MoveToArray(std::move(c.time_axis_s)),
                        c.alpha, c.order, MoveToArray(std::move(c.band_edges_hz)),
                        table(std::move(c.mel_cepstrum)), table(std::move(c.band_aperiodicity)),
                        NoiseStateToPython(c.noise_state), c.f0_floor_hz, c.f0_ceil_hz, source);
}

// The library's record from a trivox.CodedFeatures object (its attributes), checked as
// ValidateCodedFeatures checks it.
CodedFeatures FromFields(py::handle coded) {
  // Fields are found by attribute name, not by tuple position, and several names differ from the
  // C++ ones: mel_cepstrum is read from mcep, band_aperiodicity from bap. The name passed to each
  // converter is the Python one.
  CodedFeatures c;
  c.sampling_frequency_hz = IntArgument(coded.attr("fs"), "fs", "Hz");
  c.frame_period_ms = RealNumber(coded.attr("frame_period_ms"), "frame_period_ms");
  c.fft_size = IntArgument(coded.attr("fft_size"), "fft_size", "points");
  c.input_length = IntArgument(coded.attr("input_length"), "input_length", "samples");
  c.f0_hz = ArrayToVector(StreamArray(coded.attr("f0"), 1, "f0"));
  c.time_axis_s = ArrayToVector(StreamArray(coded.attr("time_axis"), 1, "time_axis"));
  c.alpha = RealNumber(coded.attr("alpha"), "alpha");
  c.order = IntArgument(coded.attr("order"), "order", "coefficients");
  c.band_edges_hz = ArrayToVector(StreamArray(coded.attr("band_edges_hz"), 1, "band_edges_hz"));
  c.mel_cepstrum = ArrayToMatrix(StreamArray(coded.attr("mcep"), 2, "mcep"));
  c.band_aperiodicity = ArrayToMatrix(StreamArray(coded.attr("bap"), 2, "bap"));
  c.noise_state = NoiseStateFromPython(coded.attr("noise_state"));
  c.f0_floor_hz = RealNumber(coded.attr("f0_floor_hz"), "f0_floor_hz");
  c.f0_ceil_hz = RealNumber(coded.attr("f0_ceil_hz"), "f0_ceil_hz");
  // Validation comes last because it takes the whole record. Decode and SaveCompact both get their
  // input here, so neither starts library work on a record that failed the check.
  ValidateCodedFeatures(c);
  return c;
}

// An order, alpha or bands given as None stays an empty optional and reaches EncodeFeatures that
// way, leaving the choice to the library.
py::tuple Encode(py::handle record, std::optional<WholeArgument> order_argument,
                 std::optional<RealArgument> alpha_argument,
                 std::optional<WholeArgument> bands_argument) {
  const std::optional<int> order = WholeNumber(order_argument, "order");
  const std::optional<double> alpha = RealNumber(alpha_argument, "alpha");
  const std::optional<int> bands = WholeNumber(bands_argument, "bands");
  const PyFeatures& f = Record(record);
  // The NumPy streams are read into a library record while the GIL is still held; the block below
  // then works on C++ values only.
  const Features features = ToLibrary(f);
  // Declared outside the block so that the result outlives it: FieldsOf creates Python objects and
  // must run after the GIL is back.
  CodedFeatures coded;
  {
    py::gil_scoped_release release;
    coded = EncodeFeatures(features, {order, alpha, bands}, 1);
  }
  return FieldsOf(std::move(coded), f.source);
}

PyFeatures Decode(py::handle coded) {
  const CodedFeatures c = FromFields(coded);
  // py::str applies Python's str(), so a source that is a path object is accepted as well as a
  // string.
  const std::string source = py::str(coded.attr("source"));
  Features features;
  {
    py::gil_scoped_release release;
    features = DecodeFeatures(c, 1);
  }
  return FromLibrary(std::move(features), source);
}

py::tuple LoadCompact(const fs::path& dir) {
  std::error_code ec;
  // Only a folder that is not compact and does hold spectrogram.npy gets this hint; every other
  // folder goes on to ReadCompactFolder. With ec, a failed lookup counts as "not there" instead of
  // raising a filesystem error.
  if (!IsCompactFolder(dir.string()) && fs::exists(dir / "spectrogram.npy", ec))
    throw Error(dir.string() + ": is a full feature folder; read it with trivox.load_features.");
  CodedFeatures coded;
  {
    py::gil_scoped_release release;
    coded = ReadCompactFolder(dir.string());
  }
  return FieldsOf(std::move(coded), dir.string());
}

void SaveCompact(py::handle coded, const fs::path& dir, const std::string& dtype) {
  const CodedFeatures c = FromFields(coded);
  // "float64" matches no assignment below, so it keeps the default dtype of FeatureFolderOptions;
  // changing that default would change what "float64" writes.
  FeatureFolderOptions options;
  if (dtype == "float32") {
    options.dtype = FeatureDtype::kFloat32;
  } else if (dtype == "float16") {
    options.dtype = FeatureDtype::kFloat16;
  } else if (dtype != "float64") {
    throw Error("dtype \"" + dtype + "\" must be \"float64\", \"float32\" or \"float16\".");
  }
  // Released until the function returns, after the record and the dtype have passed their checks.
  // Nothing below may touch a Python object, coded included.
  py::gil_scoped_release release;
  SaveCompactFeatures(c, dir.string(), options);
}

}  // namespace

void DefineCoding(py::module_& m) {
  // No argument has a default here, so the Python caller passes order, alpha and bands each time,
  // as None where the library is to choose.
  m.def("_encode", &Encode, py::arg("features"), py::arg("order"), py::arg("alpha"),
        py::arg("bands"));
  m.def("_decode", &Decode, py::arg("coded"));
  m.def("_load_compact", &LoadCompact, py::arg("dir"));
  m.def("_save_compact", &SaveCompact, py::arg("coded"), py::arg("dir"), py::arg("dtype"));
}

}  // namespace trivox::python
