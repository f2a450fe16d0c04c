#pragma once
// Reading and writing feature folders, the files of trivox-analyze and trivox-synth:
//
//   f0.npy            frames, float64 (or float32), Hz (0 unvoiced)
//   time_axis.npy     frames, float64, seconds
//   spectrogram.npy   frames x (fft_size / 2 + 1), float64 (or float32), power spectral envelope
//   aperiodicity.npy  frames x (fft_size / 2 + 1), float64 (or float32), in [0, 1]
//   meta.json         the grid, the rate, fft_size, input_length, the F0 search range and the
//                     noise state: what a synthesis needs to be exact
//   f0.csv            "time_s,f0_hz" then one line per frame
//
//   trivox::SaveFeatures(trivox::Analyze(x, fs), "take1");
//   trivox::Features features = trivox::LoadFeatures("take1");  // checked as ValidateFeatures does
//
// A folder is written under a temporary name beside its path and renamed into place only when
// every file is complete, so a failure leaves nothing half-written; an existing empty folder is
// replaced (keeping its permissions), an existing file or non-empty folder is an error. Folders
// written by other programs need only the three streams and a meta.json with
// sampling_frequency_hz and frame_period_ms; the rest takes the defaults trivox-synth takes.
//
// Compact folders (trivox-analyze --compact) hold the coded envelope and aperiodicity of
// trivox/coding.h instead of the two tables:
//
//   mcep.npy          frames x (order + 1), the mel-cepstrum of the envelope
//   bap.npy           frames x bands, the band aperiodicity in dB
//   meta.json         the members above with "kind": "compact", alpha, order and band_edges_hz
//
// mcep.npy and bap.npy may also be float16 ('<f2'), with f0.npy float32.
//
//   trivox::SaveCompactFeatures(trivox::EncodeFeatures(features), "take1-compact");
//   trivox::Features decoded = trivox::LoadFeatures("take1-compact");  // decoded, as trivox-synth
//
// Errors: trivox::Error with a one-line message naming the folder or the file
// ("take1/f0.npy: ..."). Thread safety: no state; one call per folder, from any thread.

#include <string>

#include "trivox/coding.h"
#include "trivox/trivox.h"

namespace trivox {

// The element type of the three streams in the folder's .npy files. kFloat16 is for compact
// folders only: their two coded tables as IEEE halves, F0 as float32.
enum class FeatureDtype { kFloat64, kFloat32, kFloat16 };

// How a folder is written.
struct FeatureFolderOptions {
  // kFloat32 halves the folder; F0, the envelope and the aperiodicity are then rounded to the
  // nearest float (an envelope value beyond the float range to the nearest positive finite float),
  // the same in the .npy files and f0.csv, and LoadFeatures gives those rounded values back.
  FeatureDtype dtype = FeatureDtype::kFloat64;
};

// Writes the features to the folder dir. Throws Error for features ValidateFeatures rejects, for
// a time axis that is not one time per frame, for kFloat16, or when the folder cannot be written.
void SaveFeatures(const Features& features, const std::string& dir,
                  const FeatureFolderOptions& options = {});

// Reads and checks the folder dir; a compact folder is decoded (DecodeFeatures), giving the rows
// trivox-synth synthesizes from it. Throws Error "<dir>/<file>: <problem>", "<dir>: no such
// folder" for a missing one.
Features LoadFeatures(const std::string& dir);

// Whether dir holds a compact folder (a meta.json whose kind is "compact"); false for any other
// folder, or one that cannot be read (LoadFeatures then says why).
bool IsCompactFeatureFolder(const std::string& dir);

// Writes coded features (ValidateCodedFeatures) to the compact folder dir, by the rules of
// SaveFeatures; with kFloat32, F0 and the two tables are rounded to the nearest float first; with
// kFloat16, F0 to the nearest float and the two tables to the nearest half (ties to even), and a
// table value of magnitude 65520 or more, which a half cannot hold, throws Error naming it.
void SaveCompactFeatures(const CodedFeatures& coded, const std::string& dir,
                         const FeatureFolderOptions& options = {});

// Reads and checks the compact folder dir, undecoded. Throws Error as LoadFeatures does.
CodedFeatures LoadCompactFeatures(const std::string& dir);

}  // namespace trivox
