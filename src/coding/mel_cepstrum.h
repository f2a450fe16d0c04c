#pragma once
// The mel-cepstrum of a power spectral envelope: the coefficients c[0 .. order] of its log
// amplitude on an all-pass warped frequency axis,
//
//   ln |H(w)| = 0.5 * ln P(w) = c[0] + sum over m = 1 .. order of c[m] * cos(m * b(w)),
//   b(w) = w + 2 * atan(alpha * sin(w) / (1 - alpha * cos(w))),
//
// where b is the phase of the first-order all-pass (e^-jw - alpha) / (1 - alpha e^-jw). For alpha
// above 0 the warp stretches the low frequencies, as the mel scale does. These are the
// coefficients of a gamma 0 mel-generalized cepstrum: a spectrum decoder of that convention
// (log amplitude output) gives the same values at the bins w = 2 pi k / fft_size.
//
// The encoder fits the coefficients to the envelope's log amplitude by least squares: over the
// bins weighted evenly on the linear frequency axis (kLinearBins) or by the warp's slope db/dw
// (kWarpedAxis), or over an even grid of the warped axis (kWarpedGrid, the default), at least 256
// steps and four per coefficient, the log amplitude there interpolated linearly between the two
// bins around it. The warped-axis fits are a truncation of the warped cepstrum; the grid reads
// fewer logs and points than there are bins, and gives the output the same distance to the input,
// within 0.02 dB, as the fits over the bins (bench/compact_features). A tiny ridge keeps the normal
// equations solvable for any order and alpha.

#include <vector>

namespace trivox {

enum class CepstrumFit { kWarpedGrid, kLinearBins, kWarpedAxis };

struct MelCepstrumSettings {
  int fft_size = 1024;  // a power of two; envelope rows hold fft_size / 2 + 1 bins
  double alpha = 0.41;  // all-pass constant, dimensionless, within -kMaxAlpha ... kMaxAlpha
  int order = 40;       // highest coefficient index, 1 ... MaxCepstrumOrder(fft_size)
  CepstrumFit fit = CepstrumFit::kWarpedGrid;
};

// The warp constant's range: beyond it the low-frequency bins are too sparse on the warped axis.
inline constexpr double kMaxAlpha = 0.9;

// The highest order a row of fft_size / 2 + 1 bins supports: fft_size / 8, so that every cosine
// of the fit spans at least four bins per period at the lowest order of density.
int MaxCepstrumOrder(int fft_size);

// The warped frequency b(w) in radians of the bin w in radians.
double WarpedFrequency(double w, double alpha);

// Encodes and decodes envelope rows. The constructor builds the basis and the least-squares
// solution matrix once (order + 1 by bins each); Encode and Decode are const and may run on any
// number of threads at once. Values are sums in index order, the same bits on every run.
class MelCepstrumCoder {
 public:
  // The settings must lie within the ranges above (checked by the library's public calls).
  explicit MelCepstrumCoder(const MelCepstrumSettings& settings);

  const MelCepstrumSettings& settings() const { return settings_; }
  int bins() const { return bins_; }
  int coefficient_count() const { return settings_.order + 1; }

  // Doubles of the scratch Encode needs.
  int scratch_size() const;
  // power: bins positive values; coefficients: order + 1 values out; scratch: scratch_size()
  // doubles.
  void Encode(const double* power, double* coefficients, double* scratch) const;
  // coefficients: order + 1 values; power: bins values out, each kept within the positive finite
  // doubles (the log power is limited to +-kMaxLogPower).
  void Decode(const double* coefficients, double* power) const;
  // Decode of count rows at once, the same values: the basis serves all rows while it is in the
  // cache.
  void DecodeRows(int count, const double* const* coefficients, double* const* power) const;
  // The log amplitude (natural log) of the coefficients at the bins, as a decoder of the
  // convention gives it.
  void DecodeLogAmplitude(const double* coefficients, double* log_amplitude) const;

 private:
  // A point of the fit: the log amplitude (1 - frac) * log[lower] + frac * log[upper] of the
  // logged bins lower and upper (indices into log_bins_).
  struct FitPoint {
    int lower, upper;
    double frac;
  };
  void PlaceFitPoints(const std::vector<double>& bin_warped, std::vector<double>& point_warped,
                      std::vector<double>& weight);
  void SolveFit(const std::vector<double>& point_warped, const std::vector<double>& weight);

  MelCepstrumSettings settings_;
  int bins_;
  std::vector<int> log_bins_;  // the bins whose log the fit reads, ascending
  std::vector<FitPoint> points_;
  std::vector<double> basis_;  // (order + 1) x bins: cos(m * b(w_k)) at [m * bins + k]
  // points x (order + 1): the weighted least-squares solution, coefficient m's weight of point j
  // at [j * (order + 1) + m]
  std::vector<double> solve_;
};

// The decoded log power's limit: exp(700) and exp(-700) are finite and above zero.
inline constexpr double kMaxLogPower = 700.0;

}  // namespace trivox
