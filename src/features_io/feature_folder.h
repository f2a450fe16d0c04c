#pragma once
// A folder of feature files: the three streams and the time axis as .npy arrays, meta.json with
// what a synthesis needs to be exact, and f0.csv for spreadsheets and phonetics tools.
//
//   f0.npy            frames, float64 (or float32), Hz (0 unvoiced)
//   time_axis.npy     frames, float64, seconds
//   spectrogram.npy   frames x (fft_size / 2 + 1), float64 (or float32), power spectral envelope
//   aperiodicity.npy  frames x (fft_size / 2 + 1), float64 (or float32), in [0, 1]
//   meta.json         format, format_version, program_version, sampling_frequency_hz,
//                     frame_period_ms, f0_floor_hz, f0_ceil_hz, f0_method ("palix" or
//                     "robust"; for robust also its five robust_* settings), fft_size,
//                     input_length, frame_count, noise_state, dtype
//   f0.csv            "time_s,f0_hz" then one line per frame, 17 significant digits
//
// Folders written by other programs need only f0.npy, spectrogram.npy, aperiodicity.npy and a
// meta.json with sampling_frequency_hz and frame_period_ms. The other members then default:
// fft_size from the row width, (width - 1) * 2; input_length to the shortest signal whose frame
// grid has the streams' frame count and that reaches the last frame centre, about
// (frames - 1) * frame_period_ms * fs / 1000 + 1 samples; the time axis to the grid; the F0 search
// range to 80 ... 800 Hz; the F0 method to palix; the noise state to a replay of the envelope
// stage's draws for the contour. The '<f4' type, Fortran order and .npy versions 2.0 and 3.0 are
// read too.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "features_io/json.h"
#include "features_io/npy.h"
#include "trivox/trivox.h"

namespace trivox {

inline constexpr int kFeatureFormatVersion = 1;
inline constexpr const char* kFeatureFormatName = "trivox-features";

// "palix" or "robust", as meta.json and the programs name the F0 methods.
const char* F0MethodName(F0Method method);

// The meta.json text of the features: the members listed above, in that order; dtype is "float64"
// or "float32", the element type of the three streams.
std::string FeatureMetaJson(const Features& features, NpyType dtype = NpyType::kFloat64);

// Rounds F0, spectrogram and aperiodicity to the nearest float, so that a folder written as
// float32 holds the same values in its .npy files, in f0.csv and in memory. A positive envelope
// value below the smallest positive float becomes that float (and one above the largest float
// becomes the largest), so that the envelope stays positive and finite.
void RoundStreamsToFloat32(Features& features);

// The rounding of RoundStreamsToFloat32 on count spectrogram and aperiodicity rows of bins values.
void RoundRowsToFloat32(int count, int bins, double* const* spectrogram,
                        double* const* aperiodicity);

// Writes the folder at dir without ever leaving a half-written one: the files go into a new
// temporary folder beside dir (named as core/temporary_name.h says), which is renamed to dir once
// every file is complete. An existing empty folder at dir is replaced and its permissions kept;
// an existing file or non-empty folder is left alone and is an error. A symbolic link at dir is
// followed: the folder it names is written and the link stays. With dtype kFloat32 the three
// streams are stored as '<f4' (round them first with RoundStreamsToFloat32 so that f0.csv agrees).
// Throws trivox::Error with a one-line message naming the path.
void WriteFeatureFolder(const Features& features, const std::string& dir,
                        NpyType dtype = NpyType::kFloat64);

// Reads and validates the folder at dir (see ValidateFeatures). Throws trivox::Error
// "<dir>/<file>: <problem>".
Features ReadFeatureFolder(const std::string& dir);

// A feature folder written row block by row block, by the rules of WriteFeatureFolder: the
// constructor checks the contour and the path and writes f0.npy, time_axis.npy, f0.csv and
// meta.json into the temporary folder and the headers of the two tables; AppendRows adds the next
// rows, checked as ValidateFeatures checks them; Commit renames the complete folder into place.
// A writer destroyed before its commit removes its temporary folder. The files are those
// WriteFeatureFolder writes. Throws trivox::Error naming the path. Move-only; one thread.
class FeatureFolderWriter {
 public:
  // contour: as AnalysisStream::contour() gives it, with one time per frame (rounded first when
  // dtype is kFloat32); its tables are not used.
  FeatureFolderWriter(const Features& contour, const std::string& dir,
                      NpyType dtype = NpyType::kFloat64);
  ~FeatureFolderWriter();
  FeatureFolderWriter(FeatureFolderWriter&&) noexcept;
  FeatureFolderWriter& operator=(FeatureFolderWriter&&) noexcept;

  // The rows of the next count frames, fft_size / 2 + 1 values each.
  void AppendRows(int count, const double* const* spectrogram, const double* const* aperiodicity);
  void Commit();

 private:
  struct Files;
  std::unique_ptr<Files> files_;
};

// A feature folder read row block by row block: the constructor reads meta.json, f0.npy and
// time_axis.npy and the headers of the two tables, with every check of ReadFeatureFolder that
// needs no row values; ReadRows reads rows and checks their values. The messages are those of
// ReadFeatureFolder. Move-only; ReadRows may be called from several threads at once.
class FeatureFolderReader {
 public:
  explicit FeatureFolderReader(const std::string& dir);
  ~FeatureFolderReader();
  FeatureFolderReader(FeatureFolderReader&&) noexcept;
  FeatureFolderReader& operator=(FeatureFolderReader&&) noexcept;

  // The folder's record without its tables, the time axis filled in from the grid when the folder
  // has none.
  const Features& contour() const;

  // Rows of frames [first, first + count), fft_size / 2 + 1 doubles each.
  void ReadRows(int first, int count, double* const* spectrogram,
                double* const* aperiodicity) const;

 private:
  std::string dir_;
  Features contour_;
  std::unique_ptr<NpyRowReader> spectrogram_, aperiodicity_;
};

// The default input_length for frames frames at fs Hz and the frame period: the smallest
// length, at least (frames - 1) * frame_period_ms * fs / 1000 + 1 rounded up, whose frame count is
// frames. -1 when no int length has that count.
int DefaultInputLength(int frames, int fs, double frame_period_ms);

namespace detail {

// The parts every kind of folder shares, for the readers and writers of other kinds.

// A folder being written by the rules of WriteFeatureFolder: the target's path and the
// permissions of the empty folder it replaces, and the temporary sibling the files go into.
struct FolderTarget {
  std::filesystem::path target, temp;
  std::optional<std::filesystem::perms> kept_permissions;
};
// Checks dir as FeatureFolderWriter does and makes the temporary sibling.
FolderTarget PrepareFolderTarget(const std::string& dir);
// Renames the complete temporary folder into place.
void CommitFolderTarget(const FolderTarget& target, const std::string& dir);

// meta.json's grid, F0 search range and noise state, f0.npy and time_axis.npy, read and checked as
// FeatureFolderReader reads them; fft_size must be in meta.json. meta: the parsed members, for the
// members of the kind.
struct FolderContour {
  Features contour;
  JsonObject meta;
};
FolderContour ReadFolderContour(const std::string& dir);

}  // namespace detail
}  // namespace trivox
