// Aperiodicity estimator entry: target F0, warped and direct octave band analyses, and the
// per-frame aperiodicity spectrum as the bin-wise minimum of the two band interpolations.

#include "aperiodicity/rovane_ap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "aperiodicity/band_predictor.h"
#include "aperiodicity/octave_bands.h"
#include "aperiodicity/time_warp.h"
#include "core/numeric.h"
#include "core/row_pointers.h"
#include "core/vector_math.h"

namespace trivox {
namespace {

constexpr double kLowestTargetF0Hz = 32.0;
constexpr double kHighestTargetF0Hz = 200.0;
// The warped window is round(2000 / target) ms: two periods of the target F0.
constexpr double kWarpedWindowPeriodsMs = 2000.0;
constexpr int kDirectWindowMs = 30;
constexpr double kLogFloor = -21.416413017506358;  // ln 5e-10, the anchor at 0 Hz
// More bands than any 32-bit sampling rate gives (trunc(log2(2^31 / 600)) = 21).
constexpr int kMaxAnchors = 32;

void FillFullyAperiodic(int f0_length, int fft_size, double* const* aperiodicity) {
  for (int i = 0; i < f0_length; ++i) {
    std::fill(aperiodicity[i], aperiodicity[i] + fft_size / 2 + 1, kAperiodicityCeiling);
    aperiodicity[i][0] = kAperiodicityFloor;
  }
}

// Bin-wise minimum of the two spectra into row, limited to the floor and the ceiling.
void KeepSmallerWithinLimits(const double* direct, int bins, double* row) {
  for (int k = 0; k < bins; ++k) {
    double v = direct[k] > row[k] ? row[k] : direct[k];
    if (v < kAperiodicityFloor) {
      v = kAperiodicityFloor;
    } else if (v > kAperiodicityCeiling) {
      v = kAperiodicityCeiling;
    }
    row[k] = v;
  }
}

}  // namespace

namespace detail {
double WarpTargetF0(const double* f0, int f0_length) {
  double target = kHighestTargetF0Hz;
  for (int i = 0; i < f0_length; ++i)
    if (target > f0[i] && f0[i] > kLowestTargetF0Hz) target = f0[i];
  return std::min(std::max(target, kLowestTargetF0Hz), kHighestTargetF0Hz);
}
}  // namespace detail

void BandsToAperiodicitySpectrum(const double* bands, int n_bands, int fft_size, int fs,
                                 double* out, double scale) {
  const int bins = fft_size / 2 + 1;
  if (scale == 0.0) {
    std::fill(out, out + bins, 0.0);
    return;
  }
  // Piecewise-linear interpolation of the anchors at ascending queries: each query on the segment
  // ending at the first anchor above it (the last segment beyond the last anchor), evaluated as
  // (y[k] - y[k-1]) * (q - x[k-1]) / (x[k] - x[k-1]) + y[k-1].
  double anchor_hz[kMaxAnchors];
  double anchor_log[kMaxAnchors];
  double width_hz[kMaxAnchors];
  const int anchors = n_bands + 1;
  anchor_hz[0] = 0.0;
  anchor_log[0] = kLogFloor;
  for (int j = 0; j < n_bands; ++j) {
    anchor_hz[j + 1] = fs / std::ldexp(1.0, n_bands - j) * scale;
    anchor_log[j + 1] = Log(bands[j]);
  }
  for (int k = 0; k < anchors - 1; ++k) width_hz[k] = anchor_hz[k + 1] - anchor_hz[k];
  int segment = 1;
  for (int k = 0; k < bins; ++k) {
    const double q = static_cast<double>(k) * fs / fft_size;
    while (segment < anchors - 1 && anchor_hz[segment] <= q) ++segment;
    const double s = (q - anchor_hz[segment - 1]) / width_hz[segment - 1];
    out[k] = (anchor_log[segment] - anchor_log[segment - 1]) * s + anchor_log[segment - 1];
  }
  ExpArray(out, bins, out);
}

void EstimateAperiodicity(const double* x, int x_length, int fs, const double* f0, int f0_length,
                          const double* time_axis, double frame_period_ms, int fft_size,
                          double* const* aperiodicity) {
  const int n_bands = OctaveBandCount(fs);
  if (f0_length < 2 || n_bands < 2 || n_bands + 1 > kMaxAnchors || x_length < 1) {
    FillFullyAperiodic(f0_length, fft_size, aperiodicity);
    return;
  }
  const double target = detail::WarpTargetF0(f0, f0_length);
  if (WarpedLengthBound(x_length, fs, f0, f0_length, frame_period_ms, target) >
      kMaxWarpedUpsampledLength) {
    FillFullyAperiodic(f0_length, fft_size, aperiodicity);
    return;
  }
  RowMatrix warped_rows(f0_length, n_bands);
  RowMatrix direct_rows(f0_length, n_bands);

  std::vector<double> warped_signal;
  std::vector<double> warped_times;
  const int warped_length = WarpToTargetF0(x, x_length, fs, f0, f0_length, warped_signal,
                                           warped_times, frame_period_ms, target);
  std::vector<double> warped_f0(static_cast<std::size_t>(f0_length));
  for (int i = 0; i < f0_length; ++i) warped_f0[i] = f0[i] != 0.0 ? target : 0.0;

  const int warped_window_ms = RoundHalfAway(kWarpedWindowPeriodsMs / target);
  // The warped and the direct analyses share their transform records where their lengths agree.
  const OctaveBandInput analyses[2] = {
      {warped_signal.data(), warped_length, warped_f0.data(), warped_times.data(), warped_window_ms,
       warped_rows.rows()},
      {x, x_length, f0, time_axis, kDirectWindowMs, direct_rows.rows()}};
  AnalyzeOctaveBandsTogether(analyses, 2, fs, f0_length);

  const int bins = fft_size / 2 + 1;
  std::vector<double> direct_spectrum(static_cast<std::size_t>(bins));
  for (int i = 0; i < f0_length; ++i) {
    const double ratio = std::max(f0[i], target) / target;
    BandsToAperiodicitySpectrum(warped_rows.row(i), n_bands, fft_size, fs, aperiodicity[i], ratio);
    BandsToAperiodicitySpectrum(direct_rows.row(i), n_bands, fft_size, fs, direct_spectrum.data(),
                                1.0);
    KeepSmallerWithinLimits(direct_spectrum.data(), bins, aperiodicity[i]);
  }
}

}  // namespace trivox
