#pragma once
// A compact feature folder: the contour with the envelope and aperiodicity coded (trivox/coding.h).
//
//   f0.npy         frames, float64 (or float32, also in a float16 folder), Hz (0 unvoiced)
//   time_axis.npy  frames, float64, seconds
//   mcep.npy       frames x (order + 1), float64 (or float32, float16), mel-cepstrum of the
//                  envelope
//   bap.npy        frames x bands, float64 (or float32, float16), band aperiodicity in dB
//   meta.json      the members of a full folder's meta.json, with "kind": "compact" after
//                  format_version, then alpha, order and band_edges_hz
//
// A float16 folder keeps F0 in float32: a half's 11 significant bits would move F0 by up to
// 0.05 % (0.85 cent), in steps of 0.25 Hz between 256 and 512 Hz, to save 2 of a frame's 200 or
// so bytes; the coded tables are where the bytes are.
//
// It is written as a full folder is, through a temporary sibling renamed into place once complete,
// and read with every check of a full folder's contour plus those of its coding: the parameters
// within their ranges, band edges as the band rule gives them for their count, tables of frames x
// (order + 1) and frames x bands finite values. Every problem is one line naming the file.

#include <memory>
#include <string>

#include "features_io/feature_folder.h"
#include "features_io/npy.h"
#include "trivox/coding.h"
#include "trivox/trivox.h"

namespace trivox {

inline constexpr const char* kCompactFolderKind = "compact";

// True when dir holds a meta.json whose kind is "compact"; false for any other folder, also one
// that cannot be read (its reader then says why).
bool IsCompactFolder(const std::string& dir);

// The meta.json text of a compact folder of the contour and parameters.
std::string CompactMetaJson(const Features& contour, const CodingParameters& parameters,
                            NpyType dtype);

// A compact folder written row block by row block: the constructor writes f0.npy, time_axis.npy
// and meta.json into the temporary folder and the headers of the two tables; AppendRows adds the
// next rows of coefficients and band levels (finite, else Error); Commit renames the folder into
// place. Destroyed before its commit, it removes its temporary folder. Move-only; one thread.
class CompactFolderWriter {
 public:
  // contour as for FeatureFolderWriter (F0 rounded to float first when dtype is kFloat32 or
  // kFloat16; it is stored as float32 in both).
  CompactFolderWriter(const Features& contour, const CodingParameters& parameters,
                      const std::string& dir, NpyType dtype = NpyType::kFloat64);
  ~CompactFolderWriter();
  CompactFolderWriter(CompactFolderWriter&&) noexcept;
  CompactFolderWriter& operator=(CompactFolderWriter&&) noexcept;

  void AppendRows(int count, const double* const* mel_cepstrum,
                  const double* const* band_aperiodicity);
  void Commit();

 private:
  struct Files;
  std::unique_ptr<Files> files_;
};

// Rounds count rows of cols values to the nearest float, so that a float32 folder holds in its
// files the values a program goes on with.
void RoundTableToFloat32(int count, int cols, double* const* rows);

// The same to the nearest half (ties to even), for a float16 folder. A value that would overflow
// to an infinity throws Error "<table>: frame <first + i>, column <j>: <v> is beyond the float16
// range (largest 65504)".
void RoundTableToFloat16(const char* table, int first, int count, int cols, double* const* rows);

// Writes coded features (ValidateCodedFeatures) as a compact folder.
void WriteCompactFolder(const CodedFeatures& coded, const std::string& dir,
                        NpyType dtype = NpyType::kFloat64);

// A compact folder read row block by row block. Move-only; ReadRows and ReadCodedRows may be called
// from several threads at once.
class CompactFolderReader {
 public:
  explicit CompactFolderReader(const std::string& dir);
  ~CompactFolderReader();
  CompactFolderReader(CompactFolderReader&&) noexcept;
  CompactFolderReader& operator=(CompactFolderReader&&) noexcept;

  const Features& contour() const;
  const CodingParameters& parameters() const;

  // Coefficient and band-level rows of frames [first, first + count).
  void ReadCodedRows(int first, int count, double* const* mel_cepstrum,
                     double* const* band_aperiodicity) const;
  // The same rows decoded into envelope and aperiodicity rows of fft_size / 2 + 1 values, on up to
  // threads threads (the rows are the same for every count).
  void ReadRows(int first, int count, double* const* spectrogram, double* const* aperiodicity,
                int threads = 1) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Reads a whole compact folder.
CodedFeatures ReadCompactFolder(const std::string& dir);

}  // namespace trivox
