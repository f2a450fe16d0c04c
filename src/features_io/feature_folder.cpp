// Writing a feature folder through a temporary sibling folder, and reading one back with every
// problem reported against the file it comes from.

#include "features_io/feature_folder.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <system_error>

#include "api/call_steps.h"
#include "api/feature_checks.h"
#include "core/frame_grid.h"
#include "core/limits.h"
#include "core/message_format.h"
#include "core/output_path.h"
#include "core/row_pointers.h"
#include "features_io/file_bytes.h"
#include "features_io/json.h"
#include "features_io/npy.h"
#include "trivox/stream.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

using detail::Format;

std::string InDir(const std::string& dir, const char* file) {
  return (fs::path(dir) / file).string();
}

std::string CsvText(const Features& f) {
  std::string csv = "time_s,f0_hz\n";
  // 17 significant digits are enough for a double to be read back unchanged. A number takes at
  // most 24 characters, so two of them with comma, newline and terminator need 51 of the 64 bytes.
  char line[64];
  for (int i = 0; i < f.frame_count(); ++i) {
    std::snprintf(line, sizeof(line), "%.17g,%.17g\n", f.time_axis_s[i], f.f0_hz[i]);
    csv += line;
  }
  return csv;
}

// The files of the contour; the tables are written by rows.
void WriteContourFiles(const Features& f, const std::string& dir, NpyType dtype) {
  WriteNpyFile(InDir(dir, "f0.npy"), f.f0_hz, dtype);
  WriteNpyFile(InDir(dir, "time_axis.npy"), f.time_axis_s);
  WriteFileBytes(InDir(dir, "f0.csv"), CsvText(f));
  WriteFileBytes(InDir(dir, "meta.json"), FeatureMetaJson(f, dtype));
}

const char* DtypeName(NpyType dtype) {
  return dtype == NpyType::kFloat64   ? "float64"
         : dtype == NpyType::kFloat32 ? "float32"
                                      : "float16";
}

// The nearest float, kept positive and finite for an envelope value.
double RoundPositiveToFloat32(double v) {
  // 1e-50 rounds to 0 and becomes the smallest positive float, about 1.4e-45; 1e39 rounds to
  // infinity and becomes the largest, about 3.4e38. An input that is already infinite stays
  // infinite.
  const double rounded = static_cast<float>(v);
  if (v > 0.0 && rounded == 0.0) return std::numeric_limits<float>::denorm_min();
  if (std::isinf(rounded) && std::isfinite(v)) return std::numeric_limits<float>::max();
  return rounded;
}

// The folder path without a trailing separator, and at the end of the chain of symbolic links
// it may name, so that a linked folder is replaced and the link stays; "." and ".." name no
// folder that can be replaced.
fs::path TargetPath(const std::string& dir) {
  fs::path target(dir);
  // The path "out/" has an empty last part, and its parent path is "out".
  if (!target.has_filename()) target = target.parent_path();
  const std::optional<std::string> followed = FollowSymlinks(target.string());
  if (!followed) throw Error(dir + ": too many symbolic links");
  target = *followed;
  // Done again because the text of a link may itself end with a separator.
  if (!target.has_filename()) target = target.parent_path();
  const std::string name = target.filename().string();
  // The rename in CommitFolderTarget puts a folder under this name, so the path must end in a real
  // one: "/" leaves an empty name and is refused here.
  if (name.empty() || name == "." || name == "..")
    throw Error(dir + ": name a new or empty folder to write the features into");
  return target;
}

// The permissions of the empty folder that target names, which the new folder keeps, or nothing
// when there is none.
std::optional<fs::perms> CheckTargetIsReplaceable(const fs::path& target, const std::string& dir) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  if (!fs::exists(status)) return std::nullopt;
  if (!fs::is_directory(status)) throw Error(dir + ": exists and is not a folder");
  // If the folder cannot be listed, is_empty sets ec, and the folder is refused as if it had
  // content, because what it holds is unknown.
  if (!fs::is_empty(target, ec) || ec)
    throw Error(dir + ": the folder exists and is not empty; it is left as it is");
  // Only the read, write and execute bits of owner, group and others are kept; the set-id and
  // sticky bits are masked off.
  return status.permissions() & fs::perms::all;
}

// The folder is not made with its missing parents: a mistyped path is named, not created.
fs::path MakeTemporarySibling(const fs::path& target, const std::string& dir) {
  std::string temp;
  if (CreateTemporaryFolder(target.string(), temp)) return temp;
  // Copied at once, since the calls below can change errno.
  const int error = errno;
  // A bare name such as "out" has no parent path; it lies in the current folder, and testing an
  // empty path would report that folder as missing.
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  if (error == ENOENT && !fs::is_directory(parent, ec))
    throw Error(dir + ": the folder " + parent.string() + " does not exist");
  throw Error(dir + ": a temporary folder beside it cannot be created (" + std::strerror(error) +
              ")");
}

// ---- Reading -------------------------------------------------------------------------------

class MetaReader {
 public:
  MetaReader(JsonObject object, std::string path)
      : object_(std::move(object)), path_(std::move(path)) {}

  [[noreturn]] void Fail(const std::string& problem) const { throw Error(path_ + ": " + problem); }

  // Absent and wrong are kept apart: a missing member gives nothing and leaves the choice to the
  // caller, while one of another kind is an error even where the member is optional.
  std::optional<double> Number(const char* key) const {
    const JsonValue* v = FindMember(object_, key);
    if (v == nullptr) return std::nullopt;
    if (v->kind != JsonValue::Kind::kNumber) Fail(std::string(key) + " is not a number");
    return v->number;
  }
  std::optional<int> Integer(const char* key, double low, double high) const {
    const std::optional<double> v = Number(key);
    if (!v) return std::nullopt;
    // A NaN differs from its floor and is refused here; an infinity passes this test and falls to
    // the range below.
    if (std::floor(*v) != *v) Fail(Format("%s %.17g is not an integer", key, *v));
    // The bounds are doubles and are tested before the cast, so 3000000000 is refused against
    // INT_MAX instead of reaching a conversion that int cannot hold.
    if (*v < low || *v > high)
      Fail(Format("%s %.17g is outside %.17g ... %.17g", key, *v, low, high));
    return static_cast<int>(*v);
  }
  double RequiredNumber(const char* key) const {
    const std::optional<double> v = Number(key);
    if (!v) Fail(std::string(key) + " is missing");
    return *v;
  }
  const JsonValue* Member(const char* key) const { return FindMember(object_, key); }

 private:
  JsonObject object_;
  std::string path_;
};

// A meta.json holds a dozen short members; a larger file is refused before it is read.
constexpr std::size_t kMaxMetaJsonBytes = std::size_t{1} << 20;

MetaReader ReadMeta(const std::string& dir) {
  const std::string path = InDir(dir, "meta.json");
  const std::string text = ReadFileBytes(path, kMaxMetaJsonBytes);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0)
    throw Error(path + ": starts with a UTF-8 byte-order mark, which a JSON file does not carry");
  // The parser is given only the text, so its message gets the path here. The file is read outside
  // the try, so a read error passes on unchanged.
  try {
    return MetaReader(ParseFlatJsonObject(text), path);
  } catch (const Error& e) {
    throw Error(path + ": " + e.what());
  }
}

// The robust F0 method's settings as meta.json records them.
struct RobustSetting {
  const char* key;
  double RobustF0Options::*field;
};
// One table serves both directions: ReadF0Method looks members up by key and FeatureMetaJson
// writes them under it, so a setting added to the table is stored and restored without further
// code.
constexpr RobustSetting kRobustSettings[] = {
    {"robust_voicing_threshold_strength", &RobustF0Options::voicing_threshold_strength},
    {"robust_silence_threshold_of_peak", &RobustF0Options::silence_threshold_of_peak},
    {"robust_octave_jump_cost_per_octave", &RobustF0Options::octave_jump_cost_per_octave},
    {"robust_voicing_transition_cost", &RobustF0Options::voicing_transition_cost},
    {"robust_subharmonic_cost_per_octave", &RobustF0Options::subharmonic_cost_per_octave},
};

// The F0 method and its settings, when meta.json records them; palix when it does not.
void ReadF0Method(const MetaReader& meta, Features& f) {
  if (const JsonValue* method = meta.Member("f0_method")) {
    if (method->kind != JsonValue::Kind::kString ||
        (method->text != "palix" && method->text != "robust"))
      meta.Fail("f0_method is not \"palix\" or \"robust\"");
    f.f0_method = method->text == "robust" ? F0Method::kRobust : F0Method::kPalix;
  }
  // The settings are read whichever method is named, and one that is absent leaves the value
  // already in f.
  for (const RobustSetting& setting : kRobustSettings)
    if (const std::optional<double> v = meta.Number(setting.key)) f.robust_f0.*setting.field = *v;
}

// The format members; dtype "float16" only where the folder may hold it (compact folders).
void CheckFormat(const MetaReader& meta, bool float16_allowed) {
  // Each of the three members is optional: a folder without format, version or dtype passes, and
  // only a value that does not fit is refused.
  if (const JsonValue* format = meta.Member("format")) {
    if (format->kind != JsonValue::Kind::kString || format->text != kFeatureFormatName)
      meta.Fail(std::string("format is not \"") + kFeatureFormatName + "\"");
  }
  if (const std::optional<int> version = meta.Integer("format_version", 0, INT_MAX)) {
    if (*version > kFeatureFormatVersion)
      meta.Fail(Format("format_version %d is newer than this program reads (%d)", *version,
                       kFeatureFormatVersion));
  }
  // After this a dtype that is present is a string with a known name, which CheckTableDtype relies
  // on when it reads the text without testing the kind.
  if (const JsonValue* dtype = meta.Member("dtype")) {
    const bool float16 = dtype->kind == JsonValue::Kind::kString && dtype->text == "float16";
    if (float16 && !float16_allowed)
      meta.Fail("dtype float16 is only for compact folders (kind \"compact\")");
    if (!float16 && (dtype->kind != JsonValue::Kind::kString ||
                     (dtype->text != "float64" && dtype->text != "float32")))
      meta.Fail(float16_allowed ? "dtype is not \"float64\", \"float32\" or \"float16\""
                                : "dtype is not \"float64\" or \"float32\"");
  }
}

std::optional<NoiseState> ReadNoiseState(const MetaReader& meta) {
  const JsonValue* v = meta.Member("noise_state");
  if (v == nullptr) return std::nullopt;
  if (v->kind != JsonValue::Kind::kNumberArray || v->numbers.size() != 4)
    meta.Fail("noise_state is not an array of four integers");
  uint32_t words[4];
  for (int i = 0; i < 4; ++i) {
    const double w = v->numbers[i];
    // A double holds each integer up to 4294967295 exactly, so the words come back bit for bit.
    // The negated test also refuses NaN, and the range is settled before the cast.
    if (!(std::floor(w) == w && w >= 0.0 && w <= 4294967295.0))
      meta.Fail(Format("noise_state word %.17g is not an integer from 0 to 4294967295", w));
    words[i] = static_cast<uint32_t>(w);
  }
  return NoiseState{words[0], words[1], words[2], words[3]};
}

std::string ShapeOf(const NpyArray& a) {
  std::string s = "(";
  for (std::size_t i = 0; i < a.shape.size(); ++i)
    s += (i ? ", " : "") + std::to_string(a.shape[i]);
  return s + (a.shape.size() == 1 ? ",)" : ")");
}

std::vector<double> ReadVector(const std::string& path) {
  NpyArray a = ReadNpyFile(path);
  if (a.shape.size() != 1) throw Error(path + ": shape " + ShapeOf(a) + " is not one-dimensional");
  return std::move(a.values);
}

// The members of meta.json every folder holds (rate, frame grid, F0 range and method, noise state)
// and the F0 contour of f0.npy, which must hold frames.
void ReadGridAndF0(const MetaReader& meta, const std::string& dir, Features& f) {
  // A missing rate is refused here with its own message, so the optional of the next line holds a
  // value when it is dereferenced. The whole-number and range tests are then Integer's.
  meta.RequiredNumber("sampling_frequency_hz");
  f.sampling_frequency_hz = *meta.Integer("sampling_frequency_hz", 1, INT_MAX);
  f.frame_period_ms = meta.RequiredNumber("frame_period_ms");
  f.f0_floor_hz = meta.Number("f0_floor_hz").value_or(f.f0_floor_hz);
  f.f0_ceil_hz = meta.Number("f0_ceil_hz").value_or(f.f0_ceil_hz);
  ReadF0Method(meta, f);
  f.noise_state = ReadNoiseState(meta);
  f.f0_hz = ReadVector(InDir(dir, "f0.npy"));
  // Later steps count on at least one frame: DefaultInputLength, for one, has no answer for zero.
  if (f.f0_hz.empty()) throw Error(InDir(dir, "f0.npy") + ": there are no frames");
}

std::unique_ptr<NpyRowReader> OpenMatrix(const std::string& path) {
  auto reader = std::make_unique<NpyRowReader>(path);
  // The number of dimensions is settled here because ReadFftSize and CheckTableShape index the
  // second one directly.
  if (reader->shape().size() != 2) {
    NpyArray shape_only;
    shape_only.shape = reader->shape();
    throw Error(path + ": shape " + ShapeOf(shape_only) + " is not two-dimensional");
  }
  return reader;
}

// fft_size from meta.json, or from the spectrogram's row width.
int ReadFftSize(const MetaReader& meta, const NpyRowReader& spectrogram, const std::string& dir) {
  if (const std::optional<int> n = meta.Integer("fft_size", 0, INT_MAX)) return *n;
  const std::size_t bins = spectrogram.shape()[0] == 0 ? 0 : spectrogram.shape()[1];
  const std::size_t size = bins >= 1 ? (bins - 1) * 2 : 0;
  // 513 bins give 1024, and 1024 & 1023 is 0, so it is a power of two; 500 bins give 998 and are
  // refused. One bin gives 0, which would pass the bit test, hence the separate test of bins.
  if (bins < 2 || size > static_cast<std::size_t>(detail::kMaxFftSize) || (size & (size - 1)) != 0)
    throw Error(InDir(dir, "spectrogram.npy") + ": " + detail::ColumnCountProblem(bins));
  return static_cast<int>(size);
}

int ReadInputLength(const MetaReader& meta, const Features& f) {
  if (const std::optional<int> n = meta.Integer("input_length", 0, INT_MAX)) return *n;
  const int n = DefaultInputLength(f.frame_count(), f.sampling_frequency_hz, f.frame_period_ms);
  // A rate or period out of range is reported by the checks of the whole record.
  const bool scalars_valid = f.sampling_frequency_hz >= kMinSamplingFrequencyHz &&
                             f.frame_period_ms > 0.0 && f.frame_period_ms <= kMaxFramePeriodMs;
  // Zero lets the reading go on to CheckReadContour, which can name the rate or period as the
  // cause, where the message below would blame the length.
  if (n < 0 && !scalars_valid) return 0;
  if (n < 0)
    meta.Fail(Format("no input_length of int size has %s of %g ms at %d Hz",
                     detail::Frames(f.frame_count()).c_str(), f.frame_period_ms,
                     f.sampling_frequency_hz));
  return n;
}

// Throws the problem against the file of its stream.
void ThrowInFile(const std::string& dir, const std::optional<detail::FeatureProblem>& problem) {
  if (!problem) return;
  const std::string file = problem->stream == "meta" ? "meta.json" : problem->stream + ".npy";
  throw Error(InDir(dir, file.c_str()) + ": " + problem->message);
}

// The row count and width of a table, as the checks of a whole record report them.
std::optional<detail::FeatureProblem> CheckTableShape(const Features& f, const char* stream,
                                                      const NpyRowReader& table) {
  const std::size_t rows = table.shape()[0], bins = static_cast<std::size_t>(f.fft_size / 2 + 1);
  if (rows != f.f0_hz.size())
    return detail::FeatureProblem{
        stream, Format("%zu rows for %s", rows, detail::Frames(f.frame_count()).c_str())};
  if (table.shape()[1] != bins)
    return detail::FeatureProblem{stream, Format("row 0 has %zu bins; fft_size %d needs %zu",
                                                 table.shape()[1], f.fft_size, bins)};
  return std::nullopt;
}

// The dtype meta.json names against the values the tables hold.
void CheckTableDtype(const MetaReader& meta, const NpyRowReader& table, const char* file) {
  const JsonValue* dtype = meta.Member("dtype");
  if (dtype == nullptr) return;
  if (table.item_size() != ItemSizeOfDtypeName(dtype->text))
    meta.Fail("dtype " + dtype->text + " disagrees with " + file + ", which holds " +
              DtypeNameOfItemSize(table.item_size()) + " values");
}

void CheckReadContour(const Features& f, const MetaReader& meta, const std::string& dir) {
  // The number of frames is set by f0.npy, so frame_count is only compared with it. A difference
  // points to files that do not belong together.
  if (const std::optional<int> frames = meta.Integer("frame_count", 0, INT_MAX)) {
    if (*frames != f.frame_count())
      meta.Fail(Format("frame_count %d differs from the %s of f0.npy", *frames,
                       detail::Frames(f.frame_count()).c_str()));
  }
  ThrowInFile(dir, detail::FindContourProblem(f));
}

}  // namespace

// Finds a signal length that gives exactly this many frames, or -1 if it finds none. A formula
// gives the starting point, and FrameCountFor, which has the last word, is then used to step down
// or up by single samples.
int DefaultInputLength(int frames, int fs, double frame_period_ms) {
  if (frames < 1 || fs <= 0 || !(frame_period_ms > 0.0)) return -1;
  // Three frames of 5 ms at 16000 Hz span 2 * 5 * 16000 / 1000 = 160 samples, so the search starts
  // at 161.
  const double span = std::ceil((frames - 1) * frame_period_ms * fs / 1000.0) + 1.0;
  // Tested before the cast to int, and written as a negation so that a NaN is refused along with
  // lengths near INT_MAX.
  if (!(span < static_cast<double>(INT_MAX) - 4.0)) return -1;
  // Rounding can put the estimate on either side of a frame boundary, so it is corrected both
  // ways: the first loop takes away samples that give too many frames, the second adds those that
  // are lacking.
  int length = static_cast<int>(span);
  while (length > 0 && FrameCountFor(length, fs, frame_period_ms) > frames) --length;
  while (length < INT_MAX && FrameCountFor(length, fs, frame_period_ms) < frames) ++length;
  // With a frame period shorter than a sample, one more sample can add several frames and jump
  // over the wanted number; the loops then end beside it without a match.
  return FrameCountFor(length, fs, frame_period_ms) == frames ? length : -1;
}

const char* F0MethodName(F0Method method) {
  return method == F0Method::kRobust ? "robust" : "palix";
}

std::string FeatureMetaJson(const Features& f, NpyType dtype) {
  JsonObject meta;
  meta.emplace_back("format", JsonValue::String(kFeatureFormatName));
  meta.emplace_back("format_version", JsonValue::Number(kFeatureFormatVersion));
  meta.emplace_back("program_version", JsonValue::String(TRIVOX_VERSION));
  meta.emplace_back("sampling_frequency_hz", JsonValue::Number(f.sampling_frequency_hz));
  meta.emplace_back("frame_period_ms", JsonValue::Number(f.frame_period_ms));
  meta.emplace_back("f0_floor_hz", JsonValue::Number(f.f0_floor_hz));
  meta.emplace_back("f0_ceil_hz", JsonValue::Number(f.f0_ceil_hz));
  meta.emplace_back("f0_method", JsonValue::String(F0MethodName(f.f0_method)));
  if (f.f0_method == F0Method::kRobust)
    for (const RobustSetting& setting : kRobustSettings)
      meta.emplace_back(setting.key, JsonValue::Number(f.robust_f0.*setting.field));
  meta.emplace_back("fft_size", JsonValue::Number(f.fft_size));
  meta.emplace_back("input_length", JsonValue::Number(f.input_length));
  meta.emplace_back("frame_count", JsonValue::Number(f.frame_count()));
  if (f.noise_state) {
    const NoiseState& s = *f.noise_state;
    meta.emplace_back("noise_state",
                      JsonValue::Numbers({static_cast<double>(s.x), static_cast<double>(s.y),
                                          static_cast<double>(s.z), static_cast<double>(s.w)}));
  }
  meta.emplace_back("dtype", JsonValue::String(DtypeName(dtype)));
  return WriteFlatJsonObject(meta);
}

void RoundStreamsToFloat32(Features& features) {
  // The time axis is not touched, because WriteContourFiles does not store it as dtype. Only the
  // envelope needs RoundPositiveToFloat32, which keeps a tiny positive value from turning into
  // zero.
  for (double& v : features.f0_hz) v = static_cast<float>(v);
  for (double& v : std::span(features.spectrogram.data(), features.spectrogram.element_count()))
    v = RoundPositiveToFloat32(v);
  for (double& v : std::span(features.aperiodicity.data(), features.aperiodicity.element_count()))
    v = static_cast<float>(v);
}

void RoundRowsToFloat32(int count, int bins, double* const* spectrogram,
                        double* const* aperiodicity) {
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < bins; ++k) spectrogram[i][k] = RoundPositiveToFloat32(spectrogram[i][k]);
    for (int k = 0; k < bins; ++k) aperiodicity[i][k] = static_cast<float>(aperiodicity[i][k]);
  }
}

struct FeatureFolderWriter::Files {
  std::string dir;
  detail::FolderTarget folder;
  // Kept for the life of the writer, because FindRowProblem checks each appended block against it.
  Features contour;
  std::optional<NpyRowWriter> spectrogram, aperiodicity;
  int rows_written = 0;
  bool committed = false;

  ~Files() {
    // The table writers go before the folder that holds their files. Nothing is removed when no
    // temporary folder was made, or when the commit has already moved it to its final name.
    spectrogram.reset();
    aperiodicity.reset();
    if (committed || folder.temp.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder.temp, ignored);
  }
};

namespace {

// Runs a step that writes into the temporary folder, naming the folder's own path in place of the
// temporary one in its message: the user knows the folder, not the temporary name.
template <typename Step>
void NamingTheFolder(const fs::path& temp, const std::string& dir, Step step) {
  try {
    step();
  } catch (const Error& e) {
    const std::string message = e.what();
    // With temp "/data/tmp1" and dir "out", the message "/data/tmp1/f0.npy: disk full" loses the
    // prefix "/data/tmp1/" and becomes "out/f0.npy: disk full".
    const std::string prefix = temp.string() + "/";
    if (message.rfind(prefix, 0) != 0) throw;
    throw Error(InDir(dir, message.substr(prefix.size()).c_str()));
  }
}

}  // namespace

FeatureFolderWriter::FeatureFolderWriter(const Features& contour, const std::string& dir,
                                         NpyType dtype)
    : files_(std::make_unique<Files>()) {
  // The arguments are checked before the temporary folder is made. When a later step throws, the
  // constructor has not finished and the class's own destructor is not called, but files_ is
  // complete and its destructor clears the folder away.
  ValidateContour(contour);
  if (contour.time_axis_s.size() != contour.f0_hz.size())
    throw Error("the time axis must have one time per frame to be written");
  if (dtype == NpyType::kFloat16)
    throw Error("float16 is only for compact folders; a full folder is float64 or float32");
  Files& f = *files_;
  f.dir = dir;
  f.folder = detail::PrepareFolderTarget(dir);
  f.contour = detail::ContourOf(contour);
  NamingTheFolder(f.folder.temp, dir, [&] {
    WriteContourFiles(f.contour, f.folder.temp.string(), dtype);
    const std::size_t rows = contour.f0_hz.size();
    const std::size_t bins = static_cast<std::size_t>(contour.fft_size / 2 + 1);
    f.spectrogram.emplace(InDir(f.folder.temp.string(), "spectrogram.npy"), rows, bins, dtype);
    f.aperiodicity.emplace(InDir(f.folder.temp.string(), "aperiodicity.npy"), rows, bins, dtype);
  });
}

FeatureFolderWriter::~FeatureFolderWriter() = default;
FeatureFolderWriter::FeatureFolderWriter(FeatureFolderWriter&&) noexcept = default;
FeatureFolderWriter& FeatureFolderWriter::operator=(FeatureFolderWriter&&) noexcept = default;

void FeatureFolderWriter::AppendRows(int count, const double* const* spectrogram,
                                     const double* const* aperiodicity) {
  Files& f = *files_;
  if (count < 0 || count > f.contour.frame_count() - f.rows_written)
    throw Error(f.dir + ": more rows than the " + std::to_string(f.contour.frame_count()) +
                " frames");
  // The block is checked before either table grows, so a refused one leaves both at the same row.
  // The starting row goes along because count alone does not say which frames these are.
  if (const auto problem =
          detail::FindRowProblem(f.contour, f.rows_written, count, spectrogram, aperiodicity))
    throw Error(problem->stream + ": " + problem->message + ".");
  NamingTheFolder(f.folder.temp, f.dir, [&] {
    f.spectrogram->Append(spectrogram, static_cast<std::size_t>(count));
    f.aperiodicity->Append(aperiodicity, static_cast<std::size_t>(count));
  });
  f.rows_written += count;
}

void FeatureFolderWriter::Commit() {
  Files& f = *files_;
  NamingTheFolder(f.folder.temp, f.dir, [&] {
    f.spectrogram->Close();
    f.aperiodicity->Close();
  });
  detail::CommitFolderTarget(f.folder, f.dir);
  // Set last; until then the destructor of Files treats the folder as unfinished and removes it.
  f.committed = true;
}

void WriteFeatureFolder(const Features& features, const std::string& dir, NpyType dtype) {
  // Unlike SaveFeatures, this neither rounds the record nor fills in a time axis, so a record
  // without one is refused by the writer.
  ValidateFeatures(features);
  FeatureFolderWriter writer(features, dir, dtype);
  writer.AppendRows(features.frame_count(), RowPointers(features.spectrogram).data(),
                    RowPointers(features.aperiodicity).data());
  writer.Commit();
}

FeatureFolderReader::FeatureFolderReader(const std::string& dir) : dir_(dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec))
    throw Error(dir +
                (fs::exists(dir, ec) ? ": is a file, not a feature folder" : ": no such folder"));
  const MetaReader meta = ReadMeta(dir);
  // The format comes before the other members, so a folder of a newer version is reported as such
  // and not as one with a faulty member. The false refuses float16.
  CheckFormat(meta, false);

  Features& f = contour_;
  ReadGridAndF0(meta, dir, f);
  // The tables are opened before fft_size is settled, since ReadFftSize falls back on the
  // spectrogram's width when meta.json does not give the size.
  spectrogram_ = OpenMatrix(InDir(dir, "spectrogram.npy"));
  aperiodicity_ = OpenMatrix(InDir(dir, "aperiodicity.npy"));
  // The file is optional; without it the times follow from the frame period below.
  if (fs::exists(InDir(dir, "time_axis.npy"), ec))
    f.time_axis_s = ReadVector(InDir(dir, "time_axis.npy"));
  f.fft_size = ReadFftSize(meta, *spectrogram_, dir);
  f.input_length = ReadInputLength(meta, f);
  if (f.time_axis_s.empty()) f.time_axis_s = FrameTimesS(f.frame_count(), f.frame_period_ms);
  CheckReadContour(f, meta, dir);
  CheckTableDtype(meta, *spectrogram_, "spectrogram.npy");
  CheckTableDtype(meta, *aperiodicity_, "aperiodicity.npy");
  ThrowInFile(dir, CheckTableShape(f, "spectrogram", *spectrogram_));
  ThrowInFile(dir, CheckTableShape(f, "aperiodicity", *aperiodicity_));
}

FeatureFolderReader::~FeatureFolderReader() = default;
FeatureFolderReader::FeatureFolderReader(FeatureFolderReader&&) noexcept = default;
FeatureFolderReader& FeatureFolderReader::operator=(FeatureFolderReader&&) noexcept = default;

const Features& FeatureFolderReader::contour() const { return contour_; }

void FeatureFolderReader::ReadRows(int first, int count, double* const* spectrogram,
                                   double* const* aperiodicity) const {
  spectrogram_->ReadRows(static_cast<std::size_t>(first), static_cast<std::size_t>(count),
                         spectrogram);
  aperiodicity_->ReadRows(static_cast<std::size_t>(first), static_cast<std::size_t>(count),
                          aperiodicity);
  ThrowInFile(dir_, detail::FindRowProblem(contour_, first, count, spectrogram, aperiodicity));
}

Features ReadFeatureFolder(const std::string& dir) {
  const FeatureFolderReader reader(dir);
  Features f = reader.contour();
  const int bins = f.fft_size / 2 + 1;
  f.spectrogram = Matrix::Uninitialized(f.frame_count(), bins);
  f.aperiodicity = Matrix::Uninitialized(f.frame_count(), bins);
  reader.ReadRows(0, f.frame_count(), RowPointers(f.spectrogram).data(),
                  RowPointers(f.aperiodicity).data());
  return f;
}

namespace detail {

FolderTarget PrepareFolderTarget(const std::string& dir) {
  FolderTarget t;
  // The path is resolved and the target examined before anything is created, so a refused path
  // leaves the disk as it was. The temporary folder is made beside the resolved target, not beside
  // a link to it.
  t.target = TargetPath(dir);
  t.kept_permissions = CheckTargetIsReplaceable(t.target, dir);
  t.temp = MakeTemporarySibling(t.target, dir);
  return t;
}

void CommitFolderTarget(const FolderTarget& t, const std::string& dir) {
  // Set while the folder still has its temporary name, so it appears under its final name with the
  // right permissions.
  if (t.kept_permissions) fs::permissions(t.temp, *t.kept_permissions);
  std::error_code ec;
  // The two names share a parent folder, so a rename moves the finished files in one step without
  // copying them, and an empty folder at the target gives way.
  fs::rename(t.temp, t.target, ec);
  if (ec)
    throw Error(dir + ": the finished folder cannot be moved into place (" + ec.message() + ")");
}

FolderContour ReadFolderContour(const std::string& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw Error(dir + ": no such folder");
  const std::string path = InDir(dir, "meta.json");
  FolderContour result;
  try {
    result.meta = ParseFlatJsonObject(ReadFileBytes(path, kMaxMetaJsonBytes));
  } catch (const Error& e) {
    const std::string what = e.what();
    // A read error can already begin with the path while a parse error does not, so the path is
    // added only where it is absent and is not repeated.
    throw Error(what.rfind(path, 0) == 0 ? what : path + ": " + what);
  }
  // Made from a copy, because the caller goes on to read the coding's members from result.meta.
  const MetaReader meta(result.meta, path);
  CheckFormat(meta, true);
  Features& f = result.contour;
  ReadGridAndF0(meta, dir, f);
  if (fs::exists(InDir(dir, "time_axis.npy"), ec))
    f.time_axis_s = ReadVector(InDir(dir, "time_axis.npy"));
  // There is no spectrogram here from which a width could be taken, so fft_size is required,
  // unlike in a full folder.
  meta.RequiredNumber("fft_size");
  f.fft_size = *meta.Integer("fft_size", 0, INT_MAX);
  f.input_length = ReadInputLength(meta, f);
  if (f.time_axis_s.empty()) f.time_axis_s = FrameTimesS(f.frame_count(), f.frame_period_ms);
  CheckReadContour(f, meta, dir);
  return result;
}

}  // namespace detail
}  // namespace trivox
