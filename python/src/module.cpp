// The extension module trivox._trivox: the library's analysis, modification and synthesis, the WAV
// reader and writer and the feature folders, on NumPy arrays. Each call converts its arguments with
// the GIL held, releases the GIL for the computation or the file I/O, and converts the result back;
// on the main thread a KeyboardInterrupt ends a long call within a block of frames
// (interruptible_call.h).
// trivox::Error becomes trivox.Error, a ValueError with the library's one-line message.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/analysis_limits.h"
#include "api/corpus_quality.h"
#include "api/option_table.h"
#include "argument_types.h"
#include "array_conversion.h"
#include "audio_io/output_file.h"
#include "audio_io/sound_file.h"
#include "audio_io/wav_file.h"
#include "core/message_format.h"
#include "core/thread_count.h"
#include "features_io/compact_folder.h"
#include "features_io/feature_folder.h"
#include "features_io/signal_file.h"
#include "interruptible_call.h"
#include "py_coding.h"
#include "py_features.h"
#include "trivox/trivox.h"

namespace trivox::python {
namespace {

namespace fs = std::filesystem;
using detail::Format;

// Needs the GIL, so callers that work without it first let their release scope end. The exception
// gets the message as its only argument, which leaves its errno attribute None.
[[noreturn]] void RaiseOsError(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// The thread count of a call, through the library's one check: from 1 to kMaxThreadCount when
// given, the library's default (0) when not.
int ThreadCount(const std::optional<WholeArgument>& given) {
  // 0 means "library default" only inside this module. A caller who passes threads=0 is refused by
  // the check below, and None is the way to ask for the default.
  const std::optional<int> threads = WholeNumber(given, "threads");
  if (!threads) return 0;
  if (std::optional<std::string> problem = ThreadCountProblem(*threads, /*zero_is_default=*/false))
    throw Error(*problem);
  return *threads;
}

// The keyword options of analyze as given: None for a keyword left at its default, so that a
// setting of one F0 method given with the other is refused, as trivox-analyze refuses it.
struct AnalysisKeywords {
  // The record is filled by position in AnalyzeSignal and CheckAnalysisKeywords. Neighbouring
  // fields share a type, so reordering them here without changing both lists would still compile
  // and would swap settings silently.
  RealArgument frame_period_ms, f0_floor_hz, f0_ceil_hz;
  std::optional<RealArgument> f0_bands_per_octave;
  std::optional<WholeArgument> f0_decimation_ratio;
  std::optional<WholeArgument> threads;
  std::string f0_method;
  std::optional<RealArgument> voicing_threshold_strength, silence_threshold_of_peak,
      octave_jump_cost_per_octave, voicing_transition_cost, subharmonic_cost_per_octave;
};

// The settings that one F0 method alone reads, by the field of AnalysisOptions they set.
struct MethodSetting {
  // The name is the field's path in the options, such as "robust_f0.voicing_transition_cost";
  // SetF0Method looks it up as it stands and shows the caller only the part after the last dot.
  const char* field;
  // Points into the caller's AnalysisKeywords, so an entry is valid only while that record lives.
  const std::optional<RealArgument>* value;
};

// f0_method, and the settings of each method, which only that method may be given.
void SetF0Method(const AnalysisKeywords& k, AnalysisOptions& o) {
  // The comparison is exact, so "Robust" is refused too. The method has to be settled first,
  // because the checks below compare each given setting with it.
  if (k.f0_method != "palix" && k.f0_method != "robust")
    throw Error("f0_method \"" + k.f0_method + "\" must be \"palix\" or \"robust\".");
  o.f0_method = k.f0_method == "robust" ? F0Method::kRobust : F0Method::kPalix;
  const MethodSetting settings[] = {
      {"f0_bands_per_octave", &k.f0_bands_per_octave},
      {"robust_f0.voicing_threshold_strength", &k.voicing_threshold_strength},
      {"robust_f0.silence_threshold_of_peak", &k.silence_threshold_of_peak},
      {"robust_f0.octave_jump_cost_per_octave", &k.octave_jump_cost_per_octave},
      {"robust_f0.voicing_transition_cost", &k.voicing_transition_cost},
      {"robust_f0.subharmonic_cost_per_octave", &k.subharmonic_cost_per_octave}};
  auto refuse_if_ignored = [&](std::string_view field, bool given) {
    // An empty result means that the field is not tied to one method, and the setting is then
    // accepted with either.
    const std::optional<F0Method> only = OnlyMethodReading(field);
    // With f0_method="palix" and voicing_transition_cost=0.2 this throws, even though 0.2 may
    // equal the default: what counts is that the keyword was given, not its value.
    if (given && only && *only != o.f0_method)
      throw Error(std::string(field.substr(field.rfind('.') + 1)) +
                  " applies only to f0_method=\"" + F0MethodName(*only) + "\".");
  };
  for (const MethodSetting& setting : settings)
    refuse_if_ignored(setting.field, setting.value->has_value());
  // Checked apart from the table because it is a count, held as a WholeArgument, while the table
  // points at RealArgument values.
  refuse_if_ignored("f0_decimation_ratio", k.f0_decimation_ratio.has_value());
  RobustF0Options& r = o.robust_f0;
  auto set = [](double& field, const std::optional<RealArgument>& value, const char* name) {
    // A keyword left at None keeps the value the options record was built with, so the library's
    // defaults are not repeated here.
    field = RealNumber(value, name).value_or(field);
  };
  set(r.voicing_threshold_strength, k.voicing_threshold_strength, "voicing_threshold_strength");
  set(r.silence_threshold_of_peak, k.silence_threshold_of_peak, "silence_threshold_of_peak");
  set(r.octave_jump_cost_per_octave, k.octave_jump_cost_per_octave, "octave_jump_cost_per_octave");
  set(r.voicing_transition_cost, k.voicing_transition_cost, "voicing_transition_cost");
  set(r.subharmonic_cost_per_octave, k.subharmonic_cost_per_octave, "subharmonic_cost_per_octave");
  set(o.f0_bands_per_octave, k.f0_bands_per_octave, "f0_bands_per_octave");
  o.f0_decimation_ratio =
      WholeNumber(k.f0_decimation_ratio, "f0_decimation_ratio").value_or(o.f0_decimation_ratio);
}

void RequireExisting(const fs::path& path, const char* what) {
  std::error_code ec;
  // The overload with an error code does not throw: a path whose lookup fails reports false and is
  // raised as missing.
  if (!fs::exists(path, ec)) RaiseOsError(PyExc_FileNotFoundError, path.string() + ": " + what);
}

// An output's folder must exist: the writers make the file or folder, not the path to it.
void RequireParentFolder(const fs::path& path) {
  const fs::path parent = path.parent_path();
  std::error_code ec;
  // A bare file name such as "out.wav" has an empty parent, meaning the current folder, and passes
  // without a lookup.
  if (!parent.empty() && !fs::is_directory(parent, ec))
    RaiseOsError(PyExc_FileNotFoundError, path.string() + ": File cannot be opened (the folder " +
                                              parent.string() + " does not exist).");
}

// The keyword options of analyze as the library's record.
AnalysisOptions OptionsFromKeywords(const AnalysisKeywords& k) {
  AnalysisOptions options;
  // Comes first, so a wrong method or a setting the method ignores is reported before a bad period
  // or F0 limit. Apart from the thread count, this function checks types and not ranges.
  SetF0Method(k, options);
  options.frame_period_ms = RealNumber(k.frame_period_ms.ptr(), "frame_period_ms");
  options.f0_floor_hz = RealNumber(k.f0_floor_hz.ptr(), "f0_floor_hz");
  options.f0_ceil_hz = RealNumber(k.f0_ceil_hz.ptr(), "f0_ceil_hz");
  options.threads = ThreadCount(k.threads);
  return options;
}

PyFeatures AnalyzeSignal(ArrayArgument x, RateArgument fs, RealArgument frame_period_ms,
                         RealArgument f0_floor_hz, RealArgument f0_ceil_hz,
                         std::optional<RealArgument> f0_bands_per_octave,
                         std::optional<WholeArgument> f0_decimation_ratio,
                         std::optional<WholeArgument> threads, std::string f0_method,
                         std::optional<RealArgument> voicing_threshold_strength,
                         std::optional<RealArgument> silence_threshold_of_peak,
                         std::optional<RealArgument> octave_jump_cost_per_octave,
                         std::optional<RealArgument> voicing_transition_cost,
                         std::optional<RealArgument> subharmonic_cost_per_octave,
                         std::optional<WholeArgument> channel_argument) {
  // Arguments are converted in a fixed order: channel, samples, rate, then options. With several
  // bad arguments the first in that order decides the exception.
  const std::optional<int> channel = WholeNumber(channel_argument, "channel");
  const DoubleArray samples = SignalSamples(x.ptr(), "x", channel);
  const int rate = IntArgument(fs.ptr(), "fs", "Hz");
  const AnalysisOptions options = OptionsFromKeywords(AnalysisKeywords{
      frame_period_ms, f0_floor_hz, f0_ceil_hz, f0_bands_per_octave, f0_decimation_ratio, threads,
      std::move(f0_method), voicing_threshold_strength, silence_threshold_of_peak,
      octave_jump_cost_per_octave, voicing_transition_cost, subharmonic_cost_per_octave});
  // A raw pointer into samples, which may share the caller's buffer. samples has to stay in scope
  // until the call below has returned.
  const double* data = samples.data();
  // Exact, because SignalSamples has refused anything above INT_MAX samples.
  const int length = static_cast<int>(samples.size());
  Features features = RunInterruptible([&](const StopRequest* stop) {
    // The stop request exists only while RunInterruptible runs, so its pointer goes into a copy of
    // the options that ends with the call. Off the main thread stop is null.
    AnalysisOptions stoppable = options;
    stoppable.stop = stop;
    return Analyze(data, length, rate, stoppable);
  });
  return FromLibrary(std::move(features), "");
}

// The options of analyze checked without a signal, through the library's checker: what a run over
// many files checks once before its first task.
void CheckAnalysisKeywords(RealArgument frame_period_ms, RealArgument f0_floor_hz,
                           RealArgument f0_ceil_hz, std::optional<RealArgument> f0_bands_per_octave,
                           std::optional<WholeArgument> f0_decimation_ratio,
                           std::optional<WholeArgument> threads, std::string f0_method,
                           std::optional<RealArgument> voicing_threshold_strength,
                           std::optional<RealArgument> silence_threshold_of_peak,
                           std::optional<RealArgument> octave_jump_cost_per_octave,
                           std::optional<RealArgument> voicing_transition_cost,
                           std::optional<RealArgument> subharmonic_cost_per_octave) {
  const AnalysisOptions options = OptionsFromKeywords(AnalysisKeywords{
      frame_period_ms, f0_floor_hz, f0_ceil_hz, f0_bands_per_octave, f0_decimation_ratio, threads,
      std::move(f0_method), voicing_threshold_strength, silence_threshold_of_peak,
      octave_jump_cost_per_octave, voicing_transition_cost, subharmonic_cost_per_octave});
  // OptionsFromKeywords has already refused wrong types, bad thread counts and settings of the
  // other method; this adds the numeric ranges.
  if (std::optional<std::string> problem = CheckAnalysisOptionRanges(options))
    throw Error(*problem);
}

// A record for a long call: the contour copied with the GIL held, and the two matrices as checked
// arrays that the call copies without the GIL, block by block of rows with the stop request
// checked between blocks, since copying the matrices of a long signal takes a good part of a
// second. The arrays must outlive the copy; Python code may not resize them meanwhile (it cannot:
// the record holds them, and the GIL is needed to replace them).
class RecordForLibrary {
 public:
  // Runs with the GIL held, since it reads Python attributes and may convert arrays. A stream that
  // already is C-ordered float64 is shared, not copied, so building this object stays cheap and
  // the large copies wait for Build.
  explicit RecordForLibrary(const PyFeatures& f)
      : contour_(ContourToLibrary(f)),
        spectrogram_(StreamArray(f.spectrogram, 2, "spectrogram")),
        aperiodicity_(StreamArray(f.aperiodicity, 2, "aperiodicity")) {
    // CopyRows narrows both dimensions to int without a further test, so the sizes must be checked
    // here.
    CheckMatrixSize(spectrogram_);
    CheckMatrixSize(aperiodicity_);
  }

  // The whole record; call without the GIL.
  Features Build(const StopRequest* stop) const {
    // Copies the stored contour rather than moving it, which leaves the object unchanged and lets
    // Build be const.
    Features features = contour_;
    features.spectrogram = CopyRows(spectrogram_, stop);
    features.aperiodicity = CopyRows(aperiodicity_, stop);
    return features;
  }

 private:
  // The number of rows copied between two looks at the stop request: smaller blocks react sooner
  // to Ctrl-C, larger ones check less often.
  static constexpr int kRowsPerCheck = 500;

  static void CheckMatrixSize(const DoubleArray& array) {
    if (array.shape(0) > INT_MAX || array.shape(1) > INT_MAX)
      throw Error(Format("a matrix of %zd x %zd is beyond the range of 32-bit counts.",
                         static_cast<Py_ssize_t>(array.shape(0)),
                         static_cast<Py_ssize_t>(array.shape(1))));
  }

  static Matrix CopyRows(const DoubleArray& array, const StopRequest* stop) {
    const int rows = static_cast<int>(array.shape(0)), cols = static_cast<int>(array.shape(1));
    // The memory starts unset because the loop writes each row exactly once. If a stop throws part
    // of the way, the matrix is discarded and never returned.
    Matrix m = Matrix::Uninitialized(rows, cols);
    const double* in = array.data();
    for (int first = 0; first < rows; first += kRowsPerCheck) {
      ThrowIfStopped(stop);
      // The last block may be shorter: 1200 rows are copied as 500, 500 and 200. With no rows the
      // loop does not run.
      const int count = std::min(kRowsPerCheck, rows - first);
      // The offsets are computed as size_t because rows times columns can pass INT_MAX: row
      // 3000000 of a matrix with 1000 columns starts at element 3000000000. Several rows are
      // written through the pointer to the first, which relies on Matrix storing its rows back to
      // back.
      std::copy(in + static_cast<std::size_t>(first) * cols,
                in + static_cast<std::size_t>(first + count) * cols, m.row(first).data());
    }
    return m;
  }

  // Members are initialised in this order, so a record with several bad streams reports the
  // contour first, then the spectrogram, then the aperiodicity.
  Features contour_;
  DoubleArray spectrogram_, aperiodicity_;
};

PyFeatures Modify(RecordArgument record, std::optional<RealArgument> f0_ratio,
                  std::optional<RealArgument> freq_ratio,
                  std::optional<RealArgument> duration_ratio,
                  std::optional<WholeArgument> threads) {
  const PyFeatures& f = Record(record.ptr());
  // Checks and shares the streams under the GIL, before the ratios are read, so a bad record is
  // reported ahead of a bad ratio.
  const RecordForLibrary source(f);
  Modification modification;
  // None stays an empty optional instead of becoming 1.0, so the library can tell "leave this
  // alone" from a given ratio.
  modification.f0_ratio = RealNumber(f0_ratio, "f0_ratio");
  modification.freq_ratio = RealNumber(freq_ratio, "freq_ratio");
  modification.duration_ratio = RealNumber(duration_ratio, "duration_ratio");
  modification.threads = ThreadCount(threads);
  Features features = RunInterruptible([&](const StopRequest* stop) {
    // The copy is made inside the work, without the GIL, and ModifyFeatures changes that copy in
    // place. The caller's record is therefore never written to, even when the call is stopped
    // halfway.
    Features modified = source.Build(stop);
    Modification stoppable = modification;
    stoppable.stop = stop;
    ModifyFeatures(modified, stoppable);
    return modified;
  });
  // The result carries on the source text of the record it was made from.
  return FromLibrary(std::move(features), f.source);
}

std::vector<double> SynthesizeSamples(RecordArgument record,
                                      const std::optional<WholeArgument>& threads) {
  // Built before the thread count is read and kept as a local, so the arrays it shares stay alive
  // until RunInterruptible returns.
  const RecordForLibrary source(Record(record.ptr()));
  const int thread_count = ThreadCount(threads);
  return RunInterruptible([&](const StopRequest* stop) {
    // Build gives a temporary record that lives until Synthesize returns. Both take the same stop
    // request, so Ctrl-C can end the copying as well as the synthesis.
    return Synthesize(source.Build(stop), nullptr, thread_count, stop);
  });
}

DoubleArray SynthesizeFloat(RecordArgument record, std::optional<WholeArgument> threads) {
  // The sample vector is handed to NumPy with its buffer, so a long signal is not held twice.
  return MoveToArray(SynthesizeSamples(record, threads));
}

py::array_t<int16_t> SynthesizeInt16(RecordArgument record, std::optional<WholeArgument> threads) {
  const std::vector<double> y = SynthesizeSamples(record, threads);
  py::array_t<int16_t> samples(static_cast<py::ssize_t>(y.size()));
  int16_t* out = samples.mutable_data();
  // Each sample goes through the library's own 16-bit encoder, so the rule for rounding and
  // clipping is not written a second time here.
  for (std::size_t i = 0; i < y.size(); ++i) out[i] = EncodeWaveSample(y[i]);
  return samples;
}

py::tuple ReadWav(const fs::path& path, std::optional<WholeArgument> channel_argument) {
  const std::optional<int> channel = WholeNumber(channel_argument, "channel");
  // A negative number is refused before the file is touched. Whether a positive one exists depends
  // on the file, so that is left to the reader.
  if (channel && *channel < 0)
    throw Error(
        Format("channel %d must be None or 0 (the mean of the channels) or a channel "
               "number from 1.",
               *channel));
  RequireExisting(path, "File not found.");
  SignalFile file;
  {
    // Leaving this scope takes the GIL back, also when the reader throws, so the exception reaches
    // pybind11 with the GIL held.
    py::gil_scoped_release release;
    file = ReadSignalFile(path.string(), channel.value_or(0));
  }
  // Has to come before the samples are moved out of file in the return statement, since the
  // warning is worked out from the whole record.
  if (const std::optional<std::string> warning = ShortFileWarning(file)) {
    const std::string text = path.string() + ": " + *warning;
    // A nonzero result means that a warning filter turned the warning into an exception. It is
    // passed on, and the samples already read are dropped.
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) throw py::error_already_set();
  }
  return py::make_tuple(MoveToArray(std::move(file.samples)), file.fs);
}

// The names are matched exactly, upper case included. WriteWav calls this first, so a bad subtype
// is reported before the path or the samples are looked at.
SampleEncoding EncodingFor(const std::string& subtype) {
  if (subtype == "PCM_16") return SampleEncoding::kPcm16;
  if (subtype == "PCM_24") return SampleEncoding::kPcm24;
  if (subtype == "FLOAT") return SampleEncoding::kFloat;
  throw Error("subtype \"" + subtype + "\" must be \"PCM_16\", \"PCM_24\" or \"FLOAT\".");
}

void WarnOfClipping(const fs::path& path, long long clipped, SampleEncoding encoding) {
  const std::string message =
      path.string() + ": " + std::to_string(clipped) + (clipped == 1 ? " sample" : " samples") +
      " clipped at " + (encoding == SampleEncoding::kPcm24 ? "24" : "16") + "-bit full scale";
  // WriteWav calls this after the file has been written. If a filter turns the warning into an
  // exception, the caller sees an error although the file is in place.
  if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0) throw py::error_already_set();
}

// The canonical 16-bit WAV file, with the programs' words for a failure and the system's reason
// where there is one.
void WriteCanonicalWave(const fs::path& path, const double* data, int length, int rate) {
  // Declared outside the scope below because both values are read after the GIL is back, when a
  // Python exception may be raised.
  WaveWriteStatus status;
  int error = 0;
  {
    py::gil_scoped_release release;
    status = WriteWaveFileToPath(path.string(), data, length, rate, &error);
  }
  if (status == WaveWriteStatus::kWritten) return;
  const std::string reason = DescribeOutputFailure(path.string(), status, error);
  const std::string detail =
      reason.find('(') == std::string::npos ? "" : reason.substr(reason.find('(') - 1);
  // A file that could not be opened gets its own wording; every other failure status is reported
  // as an incomplete write.
  if (status == WaveWriteStatus::kOpenFailed)
    RaiseOsError(PyExc_OSError, path.string() + ": File cannot be opened" + detail + ".");
  RaiseOsError(PyExc_OSError,
               path.string() + ": the file could not be written in full" + detail + ".");
}

void WriteWav(const fs::path& path, ArrayArgument y, RateArgument fs, const std::string& subtype) {
  const SampleEncoding encoding = EncodingFor(subtype);
  CheckWritableExtension(path.string());
  // Only PCM_16 keeps int16 values bit for bit. For PCM_24 and FLOAT they are divided by 32768, so
  // 16384 becomes 0.5.
  const DoubleArray samples = WriterSamples(y.ptr(), "y", encoding == SampleEncoding::kPcm16);
  const int rate = IntArgument(fs.ptr(), "fs", "Hz");
  if (rate < 1) throw Error(Format("fs %d Hz must be positive.", rate));
  const SoundContainer container = ContainerForPath(path.string());
  // Depends on both the extension and the subtype, so it can only be made once each has been
  // accepted by itself.
  if (container == SoundContainer::kFlac && encoding == SampleEncoding::kFloat)
    throw Error(path.string() + ": FLAC holds integer samples only; write PCM_16 or PCM_24.");
  // Comes after the argument checks, so a call with both a bad argument and a missing folder
  // raises trivox.Error, not FileNotFoundError.
  RequireParentFolder(path);
  const double* data = samples.data();
  const int length = static_cast<int>(samples.size());
  // Counted from the samples before writing, but reported only after the file has been written, so
  // a failed write gives its error and no clipping warning.
  const long long clipped = CountClippedSamples(data, length, encoding);
  // Only 16-bit WAV takes this writer, which reports through a status; the other formats go
  // through WriteSoundFile, which throws.
  if (container == SoundContainer::kWav && encoding == SampleEncoding::kPcm16) {
    WriteCanonicalWave(path, data, length, rate);
  } else {
    std::optional<std::string> failure;
    {
      py::gil_scoped_release release;
      try {
        WriteSoundFile(path.string(), data, length, rate, encoding);
      } catch (const Error& error) {
        // Only the text is kept here, because the GIL is released in this scope and a Python
        // exception cannot be set. Catching the error also lets it surface as an OSError instead
        // of trivox.Error.
        failure = error.what();
      }
    }
    // What remains after the checks above is the file system's refusal.
    if (failure) RaiseOsError(PyExc_OSError, *failure);
  }
  if (clipped > 0) WarnOfClipping(path, clipped, encoding);
}

PyFeatures LoadFeatures(const fs::path& dir) {
  RequireExisting(dir, "Folder not found.");
  // Tested before the read, so a compact folder gets a message naming the calls that open it.
  if (IsCompactFolder(dir.string()))
    throw Error(dir.string() +
                ": is a compact folder; read it with trivox.load_compact, then trivox.decode.");
  Features features;
  {
    py::gil_scoped_release release;
    features = ReadFeatureFolder(dir.string());
  }
  return FromLibrary(std::move(features), dir.string());
}

// float16 has its own branch because it is valid for save_compact: the caller is told where it
// belongs, not just that it is wrong.
NpyType FolderDtype(const std::string& dtype) {
  if (dtype == "float64") return NpyType::kFloat64;
  if (dtype == "float32") return NpyType::kFloat32;
  if (dtype == "float16")
    throw Error(
        "dtype \"float16\" is only for compact folders (trivox.save_compact); a full folder is "
        "\"float64\" or \"float32\".");
  throw Error("dtype \"" + dtype + "\" must be \"float64\" or \"float32\".");
}

void SaveFeatures(RecordArgument record, const fs::path& dir, const std::string& dtype) {
  // A full copy in the library's types, made with the GIL held. The rounding below changes this
  // copy, so the caller's record keeps its float64 values.
  Features features = ToLibrary(Record(record.ptr()));
  const NpyType type = FolderDtype(dtype);
  // "out/feat/" ends in a separator and has no file name, so its parent path would be "out/feat"
  // itself, the folder about to be made. Dropping the separator first makes the check look for
  // "out", as it does for "out/feat".
  RequireParentFolder(dir.has_filename() ? dir : dir.parent_path());
  // Stays released to the end of the function, so nothing below may touch a Python object. Being
  // declared after features, it is destroyed first and takes the GIL back even when a check or the
  // writer throws.
  py::gil_scoped_release release;
  // Runs before the rounding and the write, so a record that fails it leaves nothing on disk.
  ValidateFeatures(features);
  if (type == NpyType::kFloat32) RoundStreamsToFloat32(features);
  WriteFeatureFolder(features, dir.string(), type);
}

// Ends with a line break, since AnalyzeDoc appends the option sentences directly after it.
constexpr const char* kAnalyzeDocHead =
    R"(Analyses a signal into F0, spectral envelope and aperiodicity.

x: the samples, 1-D, or 2-D as (samples, channels); floating-point with full scale +-1, int16
(divided by 32768) or int32 (divided by 2^31), any stride. channel: of a 2-D x, channel K (from
1) alone, or the mean of the channels for None or 0, as trivox-analyze --channel mixes a file.
fs: sampling frequency in Hz, a whole number (16000 or 16000.0).
)";

// The ranges and defaults quoted in this part are typed by hand, as is the thread limit. They have
// to be changed along with the library's values, unlike the sentences AnalyzeDoc takes from the
// option table.
constexpr const char* kAnalyzeDocTail =
    R"(f0_method: "palix" (the default) or "robust" (normalised autocorrelation and one best path:
for noisy recordings, high voices and clean voicing edges); the robust method's settings above
and silence_threshold_of_peak (0 to 1, 0.06), voicing_transition_cost (0 to 10, 0.2) and
subharmonic_cost_per_octave (0 to 1, 0.01) apply to f0_method="robust" only, and
f0_bands_per_octave and f0_decimation_ratio to f0_method="palix" only: giving a setting to the
method that ignores it raises trivox.Error. A bool is not a number here: True for a count or a
quantity raises TypeError.
threads: worker threads, from 1 to 1024 (None: the library's default, which follows the
processors the process may use and the input's length; a count above the processors the process
may use runs on those); the result is the same for every count. Returns Features. Raises
trivox.Error (a ValueError) with the library's message for a bad array, a sample that is not
finite, bad options, or a signal outside the analysis limits. Releases the GIL while it runs.)";

// analyze's documentation: the numeric options' sentences come from the option table.
const char* AnalyzeDoc() {
  // Built once, on the first call, and static so that the pointer returned from c_str() stays
  // valid afterwards.
  static const std::string doc = [] {
    std::string text = kAnalyzeDocHead;
    for (const NumericOptionEntry& entry : NumericAnalysisOptions())
      text.append(PythonDocSentence(entry)).append("\n");
    return text + kAnalyzeDocTail;
  }();
  return doc.c_str();
}

constexpr const char* kModifyDoc = R"(Returns modified features; the argument stays unchanged.

f0_ratio multiplies every frame's F0 (0 makes every frame unvoiced); freq_ratio stretches the
frequency axis of the spectral envelope (above 1 the formants move up); duration_ratio stretches
time (2 is twice as long: round(2 * input_length) samples on a new frame grid, the pitch and the
formants kept, the voicing in proportion). None leaves a stream alone; the duration change comes
first. threads: as for analyze (1 to 1024, None for the library's default); the result is
the same for every count.)";

constexpr const char* kSynthesizeDoc =
    R"(Synthesizes features.input_length samples at features.fs Hz.

Returns a float64 array with full scale +-1. The noise continues from features.noise_state (or is
replayed when it is None), so the analysis of a file followed by this call gives the samples of a
whole run of the trivox program. threads: as for analyze; the samples are the same for every
count.)";

// The PCM_16 rule with a number: 0.5 * 32767 = 16383.5 is stored as 16383, and -0.5 as -16383.
constexpr const char* kWriteWavDoc =
    R"(Writes y (1-D) as a mono audio file at fs Hz, in the format of the extension: .wav, .flac,
.aif or .aiff (any case); another extension is refused.

subtype "PCM_16" (the default) and "PCM_24" store s * (2^(b-1) - 1) truncated toward zero and
clipped, "FLOAT" 32-bit floats (WAV and AIFF only). Float samples have full scale +-1; int16
samples are stored as they are in PCM_16 (and divided by 32768 otherwise), int32 samples are
divided by 2^31. Warns (warnings.warn, a UserWarning) with the count of clipped samples, as
trivox-synth reports them. The file appears only when complete. Raises FileNotFoundError when its
folder is missing, OSError when it cannot be written, trivox.Error for bad samples or options.)";

// The corpus figures of a record and, when given, of the signal it was analysed from.
py::dict Quality(RecordArgument record, std::optional<ArrayArgument> x) {
  // The record's F0 goes through the same stream check as elsewhere, so a contour that is not 1-D
  // or holds no real numbers is refused before any figure is computed.
  const DoubleArray f0 = StreamArray(Record(record.ptr()).f0, 1, "f0");
  const CorpusQuality q = ContourQuality(f0.data(), static_cast<int>(f0.size()));
  py::dict figures;
  figures["voiced_share"] = q.voiced_share;
  // Wrapped as py::object so that both arms of the conditional have a common type; an empty median
  // becomes None.
  figures["median_f0_hz"] = q.median_f0_hz ? py::object(py::float_(*q.median_f0_hz)) : py::none();
  // Set to None first so that the key exists without x as well. Python dicts keep insertion order,
  // so the count set later stays in this place, ahead of octave_jump_share.
  figures["clipped_samples"] = py::none();
  if (x) {
    const DoubleArray samples = SignalSamples(x->ptr(), "x");
    figures["clipped_samples"] = CountFullScaleSamples(samples.data(), samples.size());
  }
  figures["octave_jump_share"] = q.octave_jump_share;
  return figures;
}

constexpr const char* kQualityDoc =
    R"(The corpus figures of a record, as the manifests of the batch programs give them: a dict of
voiced_share (voiced frames / frames), median_f0_hz (the median F0 of the voiced frames, None when
none is voiced), clipped_samples (samples of x whose magnitude reaches 32767 / 32768 of full scale
or more; None without x) and octave_jump_share (the share of pairs of neighbouring voiced frames
whose F0 differs by more than three quarters of an octave, the mark of a halving or doubling
error). x: the analysed signal, as analyze takes it (1-D).)";

void DefineCalls(py::module_& m) {
  m.def("quality", &Quality, kQualityDoc, py::arg("features"), py::arg("x") = py::none());
  // The period and the F0 limits shown in help() are read from a default record, so they follow
  // the library's values.
  const AnalysisOptions defaults;
  // pybind11 pairs these names with the parameters of AnalyzeSignal by position, so both lists
  // must keep the same order. Settings that belong to one method default to None, not to their
  // numbers, because SetF0Method has to see whether they were given.
  m.def("analyze", &AnalyzeSignal, AnalyzeDoc(), py::arg("x"), py::arg("fs"), py::kw_only(),
        py::arg("frame_period_ms") = defaults.frame_period_ms,
        py::arg("f0_floor_hz") = defaults.f0_floor_hz, py::arg("f0_ceil_hz") = defaults.f0_ceil_hz,
        py::arg("f0_bands_per_octave") = py::none(), py::arg("f0_decimation_ratio") = py::none(),
        py::arg("threads") = py::none(), py::arg("f0_method") = "palix",
        py::arg("voicing_threshold_strength") = py::none(),
        py::arg("silence_threshold_of_peak") = py::none(),
        py::arg("octave_jump_cost_per_octave") = py::none(),
        py::arg("voicing_transition_cost") = py::none(),
        py::arg("subharmonic_cost_per_octave") = py::none(), py::arg("channel") = py::none());
  // Takes the same keywords and defaults as analyze, without x, fs and channel. A keyword added to
  // one has to be added to the other, or a batch run's early check would refuse or miss it.
  m.def("_check_analysis_options", &CheckAnalysisKeywords,
        "Raises trivox.Error, with analyze's message, for keyword options outside their ranges.",
        py::kw_only(), py::arg("frame_period_ms") = defaults.frame_period_ms,
        py::arg("f0_floor_hz") = defaults.f0_floor_hz, py::arg("f0_ceil_hz") = defaults.f0_ceil_hz,
        py::arg("f0_bands_per_octave") = py::none(), py::arg("f0_decimation_ratio") = py::none(),
        py::arg("threads") = py::none(), py::arg("f0_method") = "palix",
        py::arg("voicing_threshold_strength") = py::none(),
        py::arg("silence_threshold_of_peak") = py::none(),
        py::arg("octave_jump_cost_per_octave") = py::none(),
        py::arg("voicing_transition_cost") = py::none(),
        py::arg("subharmonic_cost_per_octave") = py::none());
  // The two ratios may be given by position; duration_ratio and threads come after kw_only and
  // must be named.
  m.def("modify", &Modify, kModifyDoc, py::arg("features"), py::arg("f0_ratio") = py::none(),
        py::arg("freq_ratio") = py::none(), py::kw_only(), py::arg("duration_ratio") = py::none(),
        py::arg("threads") = py::none());
  m.def("synthesize", &SynthesizeFloat, kSynthesizeDoc, py::arg("features"), py::kw_only(),
        py::arg("threads") = py::none());
  m.def("synthesize_int16", &SynthesizeInt16,
        "Synthesizes as synthesize() does and returns the 16-bit samples a WAV file of the output "
        "holds (s * 32767 truncated toward zero, clipped).",
        py::arg("features"), py::kw_only(), py::arg("threads") = py::none());
  m.def("read_wav", &ReadWav,
        "Reads an audio file as the programs read it: WAV (PCM or float), and FLAC, AIFF and the "
        "other formats of libsndfile. channel None or 0 averages the channels, channel K (from 1) "
        "takes one. Returns (x, fs): float64 samples with full scale +-1 and the sampling "
        "frequency in Hz. Raises FileNotFoundError for a missing file and trivox.Error with the "
        "reader's message for a file it cannot read. A file that ends before the samples its "
        "header announces gives its own samples and a UserWarning with both counts.",
        py::arg("path"), py::kw_only(), py::arg("channel") = py::none());
  m.def("write_wav", &WriteWav, kWriteWavDoc, py::arg("path"), py::arg("y"), py::arg("fs"),
        py::kw_only(), py::arg("subtype") = "PCM_16");
  m.def("load_features", &LoadFeatures,
        "Reads and checks a feature folder (f0.npy, spectrogram.npy, aperiodicity.npy, meta.json, "
        "...), as trivox-synth reads it. Raises FileNotFoundError for a missing folder and "
        "trivox.Error naming the file and the problem for a folder it cannot read.",
        py::arg("dir"));
  // The default "float64" stores the values unrounded; FolderDtype decides which other names are
  // accepted.
  m.def("save_features", &SaveFeatures,
        "Writes a feature folder, as trivox-analyze writes it. The folder appears only once every "
        "file is complete; an existing non-empty folder is an error and is left alone. dtype "
        "\"float32\" stores the streams rounded to float32, as trivox-analyze --dtype float32. "
        "Raises FileNotFoundError when the folder that would hold it is missing.",
        py::arg("features"), py::arg("dir"), py::kw_only(), py::arg("dtype") = "float64");
}

}  // namespace

// The name has to match the extension's file name and the import trivox._trivox, because Python
// looks for an init function built from it.
PYBIND11_MODULE(_trivox, m) {
  m.doc() = "The trivox vocoder on NumPy arrays (see the package trivox).";
  // Maps each trivox::Error that leaves a bound call to a subclass of ValueError. Setting
  // __module__ makes tracebacks show trivox.Error instead of the inner module's name.
  py::register_exception<Error>(m, "Error", PyExc_ValueError).attr("__module__") = "trivox";
  // Comes before the calls because pybind11 writes a function's signature when it is defined, and
  // a return type not registered by then appears under its C++ name.
  DefineFeatures(m);
  DefineCalls(m);
  DefineCoding(m);
  m.attr("__version__") = TRIVOX_VERSION;
}

}  // namespace trivox::python
