// The Features class of the Python module: NumPy arrays for the streams, conversions to and from
// the library's record, construction from a model's arrays, pickling for process pools and Dask.

#include "py_features.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "api/feature_checks.h"
#include "argument_types.h"
#include "core/message_format.h"
#include "features_io/feature_folder.h"

namespace trivox::python {
namespace {

using detail::Format;

// Each time is computed from its index instead of by adding up periods, so rounding errors do not
// build up along the signal. At 5 ms, frame 3 gets 3 * 5 / 1000 = 0.015 s.
DoubleArray GridTimes(int frames, double frame_period_ms) {
  DoubleArray times(frames);
  double* t = times.mutable_data();
  for (int i = 0; i < frames; ++i) t[i] = i * frame_period_ms / 1000.0;
  return times;
}

// (width - 1) * 2, or an error naming the widths that fit a power-of-two fft_size.
int DefaultFftSize(const DoubleArray& spectrogram) {
  // Width 0 would wrap round in unsigned arithmetic, so widths below 2 get size 0 instead. A width
  // of 513 gives 512 * 2 = 1024.
  const auto width = static_cast<std::size_t>(spectrogram.shape(1));
  const std::size_t size = width >= 2 ? (width - 1) * 2 : 0;
  // size & (size - 1) is zero only for a power of two (or zero): 1024 & 1023 is 0, while a width
  // of 514 gives 1026 & 1025 = 1024 and is refused. The range check also makes the cast to int
  // below harmless.
  if (size < static_cast<std::size_t>(detail::kMinFftSize) ||
      size > static_cast<std::size_t>(detail::kMaxFftSize) || (size & (size - 1)) != 0)
    throw Error("spectrogram: " + detail::ColumnCountProblem(width) + ".");
  return static_cast<int>(size);
}

// A negative result from DefaultInputLength means that no length fits the frame count, period and
// rate; it becomes an error here so that it never ends up in a record.
int InputLengthFor(int frames, int fs, double frame_period_ms) {
  const int length = DefaultInputLength(frames, fs, frame_period_ms);
  if (length < 0)
    throw Error(Format("meta: no input_length gives %d frames of %g ms at %d Hz.", frames,
                       frame_period_ms, fs));
  return length;
}

// Anything with __index__ is taken, NumPy integers included, while floats are refused. bool has to
// be ruled out by name because it is an int in Python and would otherwise pass as 0 or 1.
uint32_t NoiseWord(py::handle word) {
  if (PyBool_Check(word.ptr()) || !PyIndex_Check(word.ptr()))
    throw Error("noise_state must hold four integers from 0 to 4294967295.");
  // PyNumber_Index returns a new reference, hence the steal. A null result means that the object's
  // own __index__ raised, and that exception is passed on unchanged.
  const auto number = py::reinterpret_steal<py::int_>(PyNumber_Index(word.ptr()));
  if (!number) throw py::error_already_set();
  const unsigned long long v = PyLong_AsUnsignedLongLong(number.ptr());
  // Two cases are caught: -1 sets a Python error during the conversion, while 4294967296 converts
  // without one but exceeds UINT32_MAX. The pending Python error is cleared first, so that only
  // the Error below reaches the caller.
  if (PyErr_Occurred() != nullptr || v > UINT32_MAX) {
    PyErr_Clear();
    throw Error("noise_state must hold four integers from 0 to 4294967295.");
  }
  return static_cast<uint32_t>(v);
}

// The F0 method and the robust settings as a tuple: the name, then the five settings.
py::tuple F0MethodState(const PyFeatures& f) {
  // The method is stored by name, not by enum value, so renumbering F0Method does not change the
  // meaning of existing pickles.
  const RobustF0Options& r = f.robust_f0;
  return py::make_tuple(F0MethodName(f.f0_method), r.voicing_threshold_strength,
                        r.silence_threshold_of_peak, r.octave_jump_cost_per_octave,
                        r.voicing_transition_cost, r.subharmonic_cost_per_octave);
}

// Reads the tuple by position, so the indexes must stay in step with F0MethodState: six members,
// the name at 0 and the settings at 1 to 5. The name "robust" gives kRobust, any other kPalix.
void RestoreF0Method(const py::tuple& state, PyFeatures& f) {
  if (state.size() != 6) throw Error("the pickled Features record has the wrong layout.");
  f.f0_method = state[0].cast<std::string>() == "robust" ? F0Method::kRobust : F0Method::kPalix;
  RobustF0Options& r = f.robust_f0;
  r.voicing_threshold_strength = state[1].cast<double>();
  r.silence_threshold_of_peak = state[2].cast<double>();
  r.octave_jump_cost_per_octave = state[3].cast<double>();
  r.voicing_transition_cost = state[4].cast<double>();
  r.subharmonic_cost_per_octave = state[5].cast<double>();
}

// The order is the pickle format: FeaturesFromState reads by index, so a new member belongs at the
// end, with its own accepted length there. The arrays go in as the record's own objects, without a
// copy.
py::tuple FeaturesState(RecordArgument self) {
  const PyFeatures& f = Record(self.ptr());
  return py::make_tuple(f.fs, f.frame_period_ms, f.fft_size, f.input_length, f.f0, f.time_axis,
                        f.spectrogram, f.aperiodicity, NoiseStateToPython(f.noise_state),
                        f.f0_floor_hz, f.f0_ceil_hz, f.source, F0MethodState(f));
}

PyFeatures FeaturesFromState(const py::tuple& state) {
  // Records pickled before the F0 method was recorded have 12 members and were PALIX analyses.
  if (state.size() != 12 && state.size() != 13)
    throw Error("the pickled Features record has the wrong layout.");
  // The streams pass through StreamArray again, which restores the float64 type and checks the
  // dimensions, 1 or 2, as for a value assigned from Python.
  PyFeatures f;
  f.fs = state[0].cast<int>();
  f.frame_period_ms = state[1].cast<double>();
  f.fft_size = state[2].cast<int>();
  f.input_length = state[3].cast<int>();
  f.f0 = StreamArray(state[4], 1, "f0");
  f.time_axis = StreamArray(state[5], 1, "time_axis");
  f.spectrogram = StreamArray(state[6], 2, "spectrogram");
  f.aperiodicity = StreamArray(state[7], 2, "aperiodicity");
  f.noise_state = NoiseStateFromPython(state[8]);
  f.f0_floor_hz = state[9].cast<double>();
  f.f0_ceil_hz = state[10].cast<double>();
  f.source = state[11].cast<std::string>();
  // A state of 12 members skips this, so f0_method and robust_f0 keep the values a new PyFeatures
  // starts with.
  if (state.size() == 13) RestoreF0Method(state[12].cast<py::tuple>(), f);
  return f;
}

// pickle's protocols 0 and 1 would rebuild an object through its base type's __new__, which a
// pybind11 record cannot take. Every protocol, and copy, instead gets the form protocol 2 uses: the
// class's own __new__, then __setstate__ with the state.
py::tuple ReduceFeatures(py::handle self) {
  // The handle is only borrowed, so the wrapper takes a reference of its own for the length of the
  // call.
  const py::tuple state = FeaturesState(RecordArgument{py::reinterpret_borrow<py::object>(self)});
  // copyreg.__newobj__ calls cls.__new__(cls) with the one-member tuple below as its arguments.
  // The class is taken from self, so an instance of a Python subclass is rebuilt as that subclass.
  const py::object new_object = py::module_::import("copyreg").attr("__newobj__");
  return py::make_tuple(new_object, py::make_tuple(py::type::of(self)), state);
}

// NumPy's copy() returns a plain Python object; ensure turns it back into the typed array.
DoubleArray CopyOf(const DoubleArray& array) { return DoubleArray::ensure(array.attr("copy")()); }

// Copying the struct copies only the references to the four arrays, which would leave both records
// sharing their data. Each stream is therefore replaced by a copy, so that an edit in place shows
// in one record only. A new stream member needs its own line here.
PyFeatures DeepCopy(RecordArgument self) {
  const PyFeatures& f = Record(self.ptr());
  PyFeatures copy = f;
  copy.f0 = CopyOf(f.f0);
  copy.time_axis = CopyOf(f.time_axis);
  copy.spectrogram = CopyOf(f.spectrogram);
  copy.aperiodicity = CopyOf(f.aperiodicity);
  return copy;
}

// The source goes through Python's repr, which adds the quotes and escapes special characters. The
// temporary string lives until the whole call to Format has finished, so its c_str() stays valid.
// The frame count is the length of f0.
std::string Repr(RecordArgument self) {
  const PyFeatures& f = Record(self.ptr());
  return Format(
      "trivox.Features(fs=%d, frames=%zd, fft_size=%d, input_length=%d, "
      "frame_period_ms=%g, source=%s)",
      f.fs, static_cast<Py_ssize_t>(f.f0.size()), f.fft_size, f.input_length, f.frame_period_ms,
      std::string(py::repr(py::str(f.source))).c_str());
}

// A read-write property for one stream: reading gives the array itself (edits stay in the
// record), assigning converts the value to float64 of the stream's dimensions.
template <int kDims>
void DefineStream(py::class_<PyFeatures>& cls, const char* name, DoubleArray PyFeatures::*member,
                  const char* doc) {
  // The getter returns the array handle by value, which adds a reference to the same NumPy array
  // and copies no data. The name is captured as a bare pointer, so it has to outlive the class;
  // the callers pass string literals.
  cls.def_property(
      name, [member](py::handle self) { return Record(self).*member; },
      [name, member](py::handle self, py::handle value) {
        MutableRecord(self).*member = StreamArray(value, kDims, name);
      },
      doc);
}

// There is no setter: these numbers are fixed when the record is built, so a different fs or
// fft_size needs a new record.
template <typename Value>
void DefineScalar(py::class_<PyFeatures>& cls, const char* name, Value PyFeatures::*member,
                  const char* doc) {
  cls.def_property_readonly(
      name, [member](py::handle self) { return Record(self).*member; }, doc);
}

// This text is the class's Python docstring. Its signature is written by hand, whereas
// DefineFeatures takes the F0 limits from AnalysisOptions, so a changed default has to be repeated
// here.
constexpr const char* kFeaturesDoc = R"(The three streams of one signal on its frame grid.

Frame i is centred at i * frame_period_ms milliseconds. f0 is in Hz (0 for an unvoiced frame);
spectrogram and aperiodicity hold fft_size // 2 + 1 bins per frame, bin k at k * fs / fft_size
Hz; the spectrogram is a power spectral envelope, the aperiodicity an amplitude ratio in [0, 1].
The arrays are the record's own: edit them in place (features.f0[...] *= 1.2) or assign new
ones. noise_state is the noise generator's state after the envelope stage, where the synthesis
continues; None replays it from the contour.

Features(f0, spectrogram, aperiodicity, fs, *, frame_period_ms=5.0, time_axis=None,
         fft_size=None, input_length=None, noise_state=None, f0_floor_hz=80.0,
         f0_ceil_hz=800.0, source="")
builds a record from arrays (a model's output, say). fft_size defaults to
(spectrogram.shape[1] - 1) * 2, input_length to the shortest signal whose frame grid has that many
frames and reaches the last frame centre, time_axis to the grid. Raises trivox.Error (a
ValueError) for streams that cannot be synthesized.)";

}  // namespace

// Every access from Python to a record passes through here. The reference points into the Python
// object, so the caller must keep that object alive while using it.
PyFeatures& MutableRecord(py::handle self) {
  if (!py::isinstance<PyFeatures>(self)) throw py::type_error("expected a trivox.Features record");
  // The instance is inspected directly because a Python object can exist without its C++ record:
  // trivox.Features.__new__ alone makes one, and so does unpickling before __setstate__ has run.
  auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
  const py::detail::value_and_holder value =
      instance->get_value_and_holder(py::detail::get_type_info(typeid(PyFeatures)));
  // An unset holder means that neither the constructor nor __setstate__ has finished, and
  // dereferencing the value pointer would then read a record that does not exist.
  if (!value.holder_constructed())
    throw Error("this Features record was never built; make one with trivox.Features(...).");
  return *value.value_ptr<PyFeatures>();
}

// The same type and construction checks as MutableRecord, with a const result for callers that
// only read.
const PyFeatures& Record(py::handle self) { return MutableRecord(self); }

// Creates Python objects, so the GIL must be held; Decode calls it after its released block has
// ended.
PyFeatures FromLibrary(Features&& features, std::string source) {
  // One capsule owns the library's record and is the base of every array that views it, so the
  // record lives while any array of it (or any view of one) does.
  auto owned = std::make_unique<Features>(std::move(features));
  Features& r = *owned;
  // The order matters: the unique_ptr keeps ownership until the capsule exists, so the record is
  // freed if making the capsule throws. After release() the capsule's deleter alone frees it, and
  // r stays valid because the record itself has not moved.
  const py::capsule owner(owned.get(), [](void* p) { delete static_cast<Features*>(p); });
  owned.release();
  PyFeatures f;
  f.fs = r.sampling_frequency_hz;
  f.frame_period_ms = r.frame_period_ms;
  f.fft_size = r.fft_size;
  f.input_length = r.input_length;
  const auto frames = static_cast<py::ssize_t>(r.frame_count());
  f.f0 = ViewArray(r.f0_hz.data(), {frames}, owner);
  // An empty time axis has no data to view, so the grid is computed into an array with memory of
  // its own, not tied to the capsule.
  if (r.time_axis_s.empty())
    f.time_axis = GridTimes(r.frame_count(), r.frame_period_ms);
  else
    f.time_axis = ViewArray(r.time_axis_s.data(), {frames}, owner);
  f.spectrogram =
      ViewArray(r.spectrogram.data(), {r.spectrogram.rows(), r.spectrogram.columns()}, owner);
  f.aperiodicity =
      ViewArray(r.aperiodicity.data(), {r.aperiodicity.rows(), r.aperiodicity.columns()}, owner);
  f.noise_state = r.noise_state;
  f.f0_floor_hz = r.f0_floor_hz;
  f.f0_ceil_hz = r.f0_ceil_hz;
  f.f0_method = r.f0_method;
  f.robust_f0 = r.robust_f0;
  f.source = std::move(source);
  return f;
}

// The streams go through StreamArray again because Python code may have replaced or edited them
// since the record was built. The source text is not carried over; a caller that needs it, such as
// Encode, takes it from the PyFeatures.
Features ToLibrary(const PyFeatures& f) {
  Features features = ContourToLibrary(f);
  features.spectrogram = ArrayToMatrix(StreamArray(f.spectrogram, 2, "spectrogram"));
  features.aperiodicity = ArrayToMatrix(StreamArray(f.aperiodicity, 2, "aperiodicity"));
  return features;
}

// Fills everything but the spectrogram and aperiodicity, which stay empty. This spares a caller
// that needs only the contour from converting the two frames x bins tables; ToLibrary adds them on
// top.
Features ContourToLibrary(const PyFeatures& f) {
  Features features;
  features.sampling_frequency_hz = f.fs;
  features.frame_period_ms = f.frame_period_ms;
  features.fft_size = f.fft_size;
  features.input_length = f.input_length;
  features.f0_hz = ArrayToVector(StreamArray(f.f0, 1, "f0"));
  features.time_axis_s = ArrayToVector(StreamArray(f.time_axis, 1, "time_axis"));
  features.noise_state = f.noise_state;
  features.f0_floor_hz = f.f0_floor_hz;
  features.f0_ceil_hz = f.f0_ceil_hz;
  features.f0_method = f.f0_method;
  features.robust_f0 = f.robust_f0;
  return features;
}

// The streams are converted before the optional values are settled, since the defaults are derived
// from them: the time axis and input_length from the length of f0, fft_size from the width of the
// spectrogram.
PyFeatures FeaturesFromArrays(py::handle f0, py::handle spectrogram, py::handle aperiodicity,
                              py::handle fs, double frame_period_ms, py::handle time_axis,
                              std::optional<int> fft_size, std::optional<int> input_length,
                              py::handle noise_state, double f0_floor_hz, double f0_ceil_hz,
                              std::string source) {
  PyFeatures f;
  f.fs = IntArgument(fs, "fs", "Hz");
  f.frame_period_ms = frame_period_ms;
  f.f0 = StreamArray(f0, 1, "f0");
  f.spectrogram = StreamArray(spectrogram, 2, "spectrogram");
  f.aperiodicity = StreamArray(aperiodicity, 2, "aperiodicity");
  const int frames = static_cast<int>(f.f0.size());
  f.time_axis = time_axis.is_none() ? GridTimes(frames, frame_period_ms)
                                    : StreamArray(time_axis, 1, "time_axis");
  // The power-of-two check in DefaultFftSize runs only when fft_size is left out; a given value
  // goes into the record as it is and is judged by ValidateFeatures below.
  f.fft_size = fft_size ? *fft_size : DefaultFftSize(f.spectrogram);
  f.input_length = input_length ? *input_length : InputLengthFor(frames, f.fs, frame_period_ms);
  f.noise_state = NoiseStateFromPython(noise_state);
  f.f0_floor_hz = f0_floor_hz;
  f.f0_ceil_hz = f0_ceil_hz;
  f.source = std::move(source);
  // The check runs on a temporary library record that is then dropped. If it throws, f is never
  // returned, so Python does not get a record that failed it.
  ValidateFeatures(ToLibrary(f));
  return f;
}

// The counterpart of NoiseStateFromPython: an empty state becomes None, and the four words keep
// the order x, y, z, w, so a value read from a record can be assigned back.
py::object NoiseStateToPython(const std::optional<NoiseState>& state) {
  if (!state) return py::none();
  return py::make_tuple(state->x, state->y, state->z, state->w);
}

std::optional<NoiseState> NoiseStateFromPython(py::handle value) {
  if (value.is_none()) return std::nullopt;
  // The length is asked for only once the value is known to be a sequence. A string of four
  // characters gets past this line, but NoiseWord refuses its characters because they are not
  // integers.
  if (!py::isinstance<py::sequence>(value) || py::len(value) != 4)
    throw Error("noise_state must be None or four integers from 0 to 4294967295.");
  const auto words = py::reinterpret_borrow<py::sequence>(value);
  return NoiseState{NoiseWord(words[0]), NoiseWord(words[1]), NoiseWord(words[2]),
                    NoiseWord(words[3])};
}

void DefineFeatures(py::module_& m) {
  py::class_<PyFeatures> cls(m, "Features", kFeaturesDoc);
  // pickle stores a class by module and name, so this makes records refer to trivox.Features
  // instead of the extension module. The trivox package has to expose the class under that name
  // for unpickling to find it.
  cls.attr("__module__") = "trivox";
  // The wrapper types hand the Python objects on as they came, and the conversions in the body
  // supply the argument's name. An omitted time_axis, fft_size or input_length arrives as an empty
  // optional, which tells FeaturesFromArrays to derive it.
  cls.def(py::init([](ArrayArgument f0, ArrayArgument spectrogram, ArrayArgument aperiodicity,
                      RateArgument fs, RealArgument frame_period_ms,
                      std::optional<ArrayArgument> time_axis, std::optional<WholeArgument> fft_size,
                      std::optional<WholeArgument> input_length, NoiseStateArgument noise_state,
                      RealArgument f0_floor_hz, RealArgument f0_ceil_hz, std::string source) {
            return FeaturesFromArrays(
                f0.ptr(), spectrogram.ptr(), aperiodicity.ptr(), fs.ptr(),
                RealNumber(frame_period_ms.ptr(), "frame_period_ms"),
                time_axis ? time_axis->ptr() : py::none(), WholeNumber(fft_size, "fft_size"),
                WholeNumber(input_length, "input_length"), noise_state.ptr(),
                RealNumber(f0_floor_hz.ptr(), "f0_floor_hz"),
                RealNumber(f0_ceil_hz.ptr(), "f0_ceil_hz"), std::move(source));
          }),
          py::arg("f0"), py::arg("spectrogram"), py::arg("aperiodicity"), py::arg("fs"),
          py::kw_only(), py::arg("frame_period_ms") = 5.0, py::arg("time_axis") = py::none(),
          py::arg("fft_size") = py::none(), py::arg("input_length") = py::none(),
          py::arg("noise_state") = py::none(),
          py::arg("f0_floor_hz") = AnalysisOptions{}.f0_floor_hz,
          py::arg("f0_ceil_hz") = AnalysisOptions{}.f0_ceil_hz, py::arg("source") = "");
  // The template argument is the number of dimensions that an assigned value must have: 1 for the
  // per-frame contours, 2 for the frames x bins tables.
  DefineStream<1>(cls, "f0", &PyFeatures::f0, "F0 per frame in Hz, 0 for unvoiced (float64).");
  DefineStream<1>(cls, "time_axis", &PyFeatures::time_axis, "Frame times in seconds (float64).");
  DefineStream<2>(cls, "spectrogram", &PyFeatures::spectrogram,
                  "Power spectral envelope, frames x (fft_size // 2 + 1) (float64).");
  DefineStream<2>(cls, "aperiodicity", &PyFeatures::aperiodicity,
                  "Aperiodicity in [0, 1], frames x (fft_size // 2 + 1) (float64).");
  DefineScalar(cls, "fs", &PyFeatures::fs, "Sampling frequency in Hz.");
  DefineScalar(cls, "frame_period_ms", &PyFeatures::frame_period_ms, "Frame period in ms.");
  DefineScalar(cls, "fft_size", &PyFeatures::fft_size,
               "Transform length; bins = fft_size // 2 + 1.");
  DefineScalar(cls, "input_length", &PyFeatures::input_length,
               "Samples of the analysed signal, and of the synthesized one.");
  DefineScalar(cls, "f0_floor_hz", &PyFeatures::f0_floor_hz,
               "Lowest F0 of the analysis in Hz; a replay of the noise depends on it.");
  DefineScalar(cls, "f0_ceil_hz", &PyFeatures::f0_ceil_hz, "Highest F0 of the analysis in Hz.");
  cls.def_property_readonly(
      "f0_method", [](py::handle self) { return F0MethodName(Record(self).f0_method); },
      "The F0 method of the analysis, \"palix\" or \"robust\" (meta.json's f0_method).");
  cls.def_property_readonly(
      "frame_count", [](py::handle self) { return Record(self).f0.size(); }, "Number of frames.");
  // Assignment applies the same check as the constructor. A bad value throws before the record is
  // changed, so the earlier state is kept.
  cls.def_property(
      "noise_state", [](py::handle self) { return NoiseStateToPython(Record(self).noise_state); },
      [](py::handle self, py::handle value) {
        MutableRecord(self).noise_state = NoiseStateFromPython(value);
      },
      "Noise generator state after the envelope stage: four uint32 words, or None to replay it.");
  cls.def_property(
      "source", [](py::handle self) { return Record(self).source; },
      [](py::handle self, std::string value) { MutableRecord(self).source = std::move(value); },
      "The file or folder the streams came from (for titles); may be empty.");
  cls.def("copy", &DeepCopy, "A copy with arrays of its own.");
  cls.def("__repr__", &Repr);
  // Supplies __getstate__ and __setstate__. ReduceFeatures relies on the latter, which fills the
  // empty object made by __new__ from the state tuple.
  cls.def(py::pickle(&FeaturesState, &FeaturesFromState));
  cls.def("__reduce__", &ReduceFeatures);
  // pickle and the copy module look for __reduce_ex__ before __reduce__. The protocol number is
  // accepted but ignored, so both methods give the same result.
  cls.def(
      "__reduce_ex__", [](py::handle self, int) { return ReduceFeatures(self); },
      py::arg("protocol"));
}

}  // namespace trivox::python
