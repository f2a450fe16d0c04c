// The public feature-folder calls of trivox/feature_files.h on top of the folder writer and
// reader of the programs.

#include "trivox/feature_files.h"

#include <algorithm>
#include <vector>

#include "api/call_steps.h"
#include "core/frame_grid.h"
#include "core/row_pointers.h"
#include "features_io/compact_folder.h"
#include "features_io/feature_folder.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

// Rows go to the writer through a rounding buffer of this many frames, so that a float32 folder
// costs no second copy of the tables.
constexpr int kRoundingBlockFrames = 256;

void AppendRoundedRows(const Features& features, FeatureFolderWriter& writer) {
  const int bins = features.fft_size / 2 + 1;
  const int frames = features.frame_count();
  // The buffers are no larger than the record needs, and features can stay const because only
  // these copies are rounded.
  RowMatrix spectrogram(std::min(kRoundingBlockFrames, frames), bins, RowFill::kUninitialised);
  RowMatrix aperiodicity(std::min(kRoundingBlockFrames, frames), bins, RowFill::kUninitialised);
  for (int first = 0; first < frames; first += kRoundingBlockFrames) {
    // 600 frames go out in blocks of 256, 256 and 88.
    const int count = std::min(kRoundingBlockFrames, frames - first);
    for (int i = 0; i < count; ++i) {
      std::copy_n(features.spectrogram.row(first + i).data(), bins, spectrogram.row(i));
      std::copy_n(features.aperiodicity.row(first + i).data(), bins, aperiodicity.row(i));
    }
    RoundRowsToFloat32(count, bins, spectrogram.rows(), aperiodicity.rows());
    writer.AppendRows(count, spectrogram.const_rows(), aperiodicity.const_rows());
  }
}

}  // namespace

void SaveFeatures(const Features& features, const std::string& dir,
                  const FeatureFolderOptions& options) {
  // The record and the dtype are checked before the writer is built, so a call refused here makes
  // no folder.
  ValidateFeatures(features);
  if (options.dtype == FeatureDtype::kFloat16)
    throw Error("dtype float16 is only for compact folders; a full folder is float64 or float32");
  Features contour = detail::ContourOf(features);
  // The writer needs one time per frame; a record without a time axis gets the regular times of
  // its frame period.
  if (contour.time_axis_s.empty())
    contour.time_axis_s = FrameTimesS(contour.frame_count(), contour.frame_period_ms);
  const bool float32 = options.dtype == FeatureDtype::kFloat32;
  // The contour's F0 is rounded before it is written, so that f0.csv shows the same values as
  // f0.npy; the tables are rounded block by block in AppendRoundedRows.
  if (float32) RoundStreamsToFloat32(contour);
  FeatureFolderWriter writer(contour, dir, float32 ? NpyType::kFloat32 : NpyType::kFloat64);
  if (float32)
    AppendRoundedRows(features, writer);
  else
    writer.AppendRows(features.frame_count(), RowPointers(features.spectrogram).data(),
                      RowPointers(features.aperiodicity).data());
  writer.Commit();
}

Features LoadFeatures(const std::string& dir) {
  // A compact folder is decoded into a full record, so the caller gets envelope and aperiodicity
  // from either kind.
  if (IsCompactFolder(dir)) return DecodeFeatures(ReadCompactFolder(dir));
  return ReadFeatureFolder(dir);
}

bool IsCompactFeatureFolder(const std::string& dir) { return IsCompactFolder(dir); }

void SaveCompactFeatures(const CodedFeatures& coded, const std::string& dir,
                         const FeatureFolderOptions& options) {
  if (options.dtype == FeatureDtype::kFloat64) return WriteCompactFolder(coded, dir);
  // The coded tables are a few dozen values a frame: a rounded copy costs little.
  CodedFeatures rounded = coded;
  // F0 is rounded to float in the float16 case as well, since that folder stores it as float32.
  for (double& v : rounded.f0_hz) v = static_cast<float>(v);
  if (options.dtype == FeatureDtype::kFloat16) {
    // The name goes with the table because RoundTableToFloat16 puts it in its message, and a value
    // beyond the range throws before any folder is made.
    for (const auto& [name, table] : {std::pair{"mel_cepstrum", &rounded.mel_cepstrum},
                                      std::pair{"band_aperiodicity", &rounded.band_aperiodicity}})
      RoundTableToFloat16(name, 0, table->rows(), table->columns(), RowPointers(*table).data());
    return WriteCompactFolder(rounded, dir, NpyType::kFloat16);
  }
  for (Matrix* table : {&rounded.mel_cepstrum, &rounded.band_aperiodicity})
    RoundTableToFloat32(table->rows(), table->columns(), RowPointers(*table).data());
  // WriteCompactFolder validates the rounded copy, which is what the files will hold.
  WriteCompactFolder(rounded, dir, NpyType::kFloat32);
}

CodedFeatures LoadCompactFeatures(const std::string& dir) { return ReadCompactFolder(dir); }

}  // namespace trivox
