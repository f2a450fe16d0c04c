#pragma once
// Coded features: the envelope as a mel-cepstrum and the aperiodicity as band levels, a few dozen
// numbers per frame in place of two rows of fft_size / 2 + 1 bins.
//
//   trivox::Features features = trivox::Analyze(x.data(), x_length, fs);
//   trivox::CodedFeatures coded = trivox::EncodeFeatures(features);    // defaults for the rate
//   trivox::Features decoded = trivox::DecodeFeatures(coded);
//   std::vector<double> y = trivox::Synthesize(decoded);
//
// Mel-cepstrum (gamma 0, all-pass constant alpha, coefficients c[0 .. order]): the log amplitude
// of the envelope, ln |H| = 0.5 * ln P, is c[0] + sum of c[m] * cos(m * b(w)) over m = 1 ...
// order on the warped frequency b(w) = w + 2 atan(alpha sin w / (1 - alpha cos w)), w = 2 pi k /
// fft_size at bin k. A mel-generalized cepstrum decoder with gamma 0, the same alpha, order and
// transform length decodes the coefficients to the same amplitude spectrum. The encoder fits them
// by least squares on an even grid of the warped axis (at least 256 steps and four per
// coefficient), the log amplitude there interpolated between the two bins around each step.
//
// Band aperiodicity: the mean level in dB (20 log10 of the amplitude ratio) over n bands, octaves
// down from fs / 2 with the lowest band from 0 Hz: edges 0, (fs / 2) / 2^(n - 1), ..., fs / 4,
// fs / 2. Decoding interpolates the level linearly in frequency between the band centres, holds
// it beyond the outer centres, and limits the ratio to 1.
//
// Defaults by rate (the row of the nearest tabulated rate in ratio):
//
//   rate (Hz)    8000  11025  16000  22050  24000  32000  44100  48000
//   alpha        0.31   0.35   0.41   0.45   0.46   0.50   0.55   0.55
//   order          24     30     42     46     48     54     60     60
//   bands           4      4      5      6      6      6      7      7
//
// Errors are trivox::Error with a one-line message; the calls print nothing.

#include <memory>
#include <optional>
#include <vector>

#include "trivox/noise_state.h"
#include "trivox/trivox.h"

namespace trivox {

// Overrides of the defaults; an absent member takes the rate's default.
struct CodingOptions {
  std::optional<int> order;     // 1 ... fft_size / 8
  std::optional<double> alpha;  // -0.9 ... 0.9
  std::optional<int> bands;     // 1 ... log2(fft_size) - 3
};

// The coding of one rate and transform length with every member fixed.
struct CodingParameters {
  double alpha = 0.0;
  int order = 0;
  int band_count = 0;
};

// The parameters the options give at fs Hz for rows of fft_size / 2 + 1 bins. Throws Error for an
// order, alpha or band count outside its range, naming it.
CodingParameters ResolveCoding(int fs, int fft_size, const CodingOptions& options = {});

// The band edges in Hz of band_count bands at fs Hz: band_count + 1 values from 0 to fs / 2.
std::vector<double> CodingBandEdgesHz(int fs, int band_count);

// The features with the envelope and aperiodicity coded: frame i's coefficients are
// mel_cepstrum[i], its band levels in dB band_aperiodicity[i].
struct CodedFeatures {
  int sampling_frequency_hz = 0;
  double frame_period_ms = kDefaultFramePeriodMs;
  int fft_size = 0;
  int input_length = 0;
  std::vector<double> time_axis_s;
  std::vector<double> f0_hz;
  double alpha = 0.0;
  int order = 0;
  std::vector<double> band_edges_hz;  // band_count + 1 edges, as CodingBandEdgesHz gives
  Matrix mel_cepstrum;                // frames x (order + 1)
  Matrix band_aperiodicity;           // frames x band_count, dB
  std::optional<NoiseState> noise_state;
  double f0_floor_hz = AnalysisOptions{}.f0_floor_hz;
  double f0_ceil_hz = AnalysisOptions{}.f0_ceil_hz;

  int frame_count() const { return static_cast<int>(f0_hz.size()); }
  int band_count() const { return static_cast<int>(band_edges_hz.size()) - 1; }
  CodingParameters parameters() const { return {alpha, order, band_count()}; }
};

// Codes features that ValidateFeatures accepts (threads: 1 ... 1024, 0 for the default count; the
// values are the same for every count). Throws Error for invalid features or options.
CodedFeatures EncodeFeatures(const Features& features, const CodingOptions& options = {},
                             int threads = 0);

// Decodes coded features into features that Synthesize accepts. Throws Error for coded features
// ValidateCodedFeatures rejects.
Features DecodeFeatures(const CodedFeatures& coded, int threads = 0);

// Checks coded features: the checks of ValidateContour on the grid and F0, the parameters'
// ranges, band edges as the band rule gives them, tables of frames x (order + 1) and frames x
// band_count finite values. Throws Error naming the stream ("mel_cepstrum: ...").
void ValidateCodedFeatures(const CodedFeatures& coded);

// Row-block coding for programs that stream: the coder of one rate, transform length and
// parameters, built once. Const calls may run on any number of threads at once. Move-only.
class FeatureCoder {
 public:
  // Throws Error for parameters outside their ranges (see CodingOptions) or an fft_size that is
  // not a power of two from 16.
  FeatureCoder(int fs, int fft_size, const CodingParameters& parameters);
  ~FeatureCoder();
  FeatureCoder(FeatureCoder&&) noexcept;
  FeatureCoder& operator=(FeatureCoder&&) noexcept;
  FeatureCoder(const FeatureCoder&) = delete;
  FeatureCoder& operator=(const FeatureCoder&) = delete;

  const CodingParameters& parameters() const;
  int bins() const;  // fft_size / 2 + 1

  // count rows of bins values each into count rows of order + 1 coefficients and band_count
  // levels. The envelope must be positive, the aperiodicity within [0, 1] (as ValidateFeatures
  // checks them).
  void EncodeRows(int count, const double* const* spectrogram, const double* const* aperiodicity,
                  double* const* mel_cepstrum, double* const* band_aperiodicity,
                  int threads = 1) const;
  // The reverse: finite coefficients and levels into positive envelope rows and aperiodicity rows
  // within [0, 1].
  void DecodeRows(int count, const double* const* mel_cepstrum,
                  const double* const* band_aperiodicity, double* const* spectrogram,
                  double* const* aperiodicity, int threads = 1) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace trivox
