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
// (log amplitude output) gives these values at the bins w = 2 pi k / fft_size.
//
// The decoder sums the series on an even grid of the warped axis, six steps per coefficient, and
// interpolates it onto the bins from the six grid points around each (Lagrange): within 0.001 dB
// of the series at the bins on speech at the default orders, for a third of the work of summing
// it at every bin.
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

#include "coding/cepstrum_kernels.h"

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

// Asks the processor to bring the count doubles of row into its caches.
void PrefetchRow(const double* row, int count);

// The warped frequency b(w) in radians of the bin w in radians.
double WarpedFrequency(double w, double alpha);

// Encodes and decodes envelope rows. The constructor builds the least-squares solution matrix
// and the decoder's grid tables once; Encode and Decode are const and may run on any number of
// threads at once. Values are sums in a fixed order, the same bits on every run and processor.
class MelCepstrumCoder {
 public:
  // The settings must lie within the ranges above (checked by the library's public calls).
  explicit MelCepstrumCoder(const MelCepstrumSettings& settings);

  const MelCepstrumSettings& settings() const { return settings_; }
  int bins() const { return bins_; }
  int coefficient_count() const { return settings_.order + 1; }
  // The decoder's even steps of the warped axis 0 ... pi.
  int grid_intervals() const { return grid_intervals_; }

  // Doubles of the scratch Encode (rows 1) and EncodeRows of up to 32 rows need.
  int scratch_size(int rows = 1) const;
  // power: bins positive values; coefficients: order + 1 values out; scratch: scratch_size()
  // doubles.
  void Encode(const double* power, double* coefficients, double* scratch) const;
  // Encode of count rows, the same values: up to 32 rows share each pass over the solution
  // matrix. scratch: scratch_size(min(count, 32)) doubles.
  void EncodeRows(int count, const double* const* power, double* const* coefficients,
                  double* scratch) const;
  // coefficients: order + 1 values; power: bins values out, each kept within the positive finite
  // doubles (the log power is limited to +-kLogPowerLimit).
  void Decode(const double* coefficients, double* power) const;
  // Decode of count rows at once, the same values: the tables serve all rows while they are in
  // the cache.
  void DecodeRows(int count, const double* const* coefficients, double* const* power) const;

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
  void PlaceDecoderGrid(const std::vector<double>& bin_warped);
  WarpedGridTables grid() const;
  // points x (order + 1): the weighted least-squares solution, coefficient m's weight of point j
  // at [j * (order + 1) + m]
  std::vector<double> solve_;
  // The decoder's grid (cepstrum_kernels.h): its intervals, the cosines of its first half, and
  // each bin's first grid point and six interpolation weights.
  int grid_intervals_ = 0, grid_stride_ = 0;
  std::vector<double> grid_cosines_;
  std::vector<int> grid_first_;
  std::vector<double> grid_weights_;
};

}  // namespace trivox
