// Per-frame candidates of the robust F0 method: windowed autocorrelation by FFT, normalised by the
// window's own autocorrelation, with the local maxima interpolated between lags.

#include "f0/robust_frames.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/vector_math.h"

namespace trivox::detail {
namespace {

// The window spans this many periods of the F0 floor: enough for a peak at the floor's lag to be
// seen over two full periods.
constexpr double kWindowPeriods = 3.0;

// Lag maxima considered per frame before the strongest are kept.
constexpr int kMostPeaks = 64;

constexpr double kTwoPi = 6.283185307179586;

struct Peak {
  double f0_hz;
  double strength;  // after the octave preference
};

// The parabola through (-1, a), (0, b), (1, c): its vertex offset in -0.5 ... 0.5 and its height.
void InterpolatePeak(double a, double b, double c, double& offset, double& height) {
  const double curvature = a - 2.0 * b + c;
  offset = curvature < 0.0 ? std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
  height = b - 0.25 * (a - c) * offset;
}

}  // namespace

RobustFrameSizes ComputeRobustFrameSizes(double rate_hz, double f0_floor_hz, double f0_ceil_hz) {
  RobustFrameSizes s;
  s.rate_hz = rate_hz;
  s.half_window = static_cast<int>(kWindowPeriods * 0.5 * rate_hz / f0_floor_hz) + 1;
  s.window_length = 2 * s.half_window + 1;
  s.level_half_span = static_cast<int>(0.5 * rate_hz / f0_floor_hz) + 1;
  s.shortest_lag = std::max(2, static_cast<int>(rate_hz / f0_ceil_hz));
  s.longest_lag =
      std::max(s.shortest_lag + 2, static_cast<int>(std::ceil(rate_hz / f0_floor_hz)) + 1);
  s.fft_size = 2;
  while (s.fft_size < s.window_length + s.longest_lag) s.fft_size *= 2;
  return s;
}

RobustFrameAnalyzer::RobustFrameAnalyzer(const RobustFrameSizes& sizes, double f0_floor_hz,
                                         double f0_ceil_hz, double subharmonic_cost_per_octave)
    : sizes_(sizes),
      f0_floor_hz_(f0_floor_hz),
      f0_ceil_hz_(f0_ceil_hz),
      subharmonic_cost_(subharmonic_cost_per_octave),
      window_(static_cast<std::size_t>(sizes.window_length)),
      window_autocorrelation_(static_cast<std::size_t>(sizes.longest_lag) + 1),
      covered_autocorrelation_(static_cast<std::size_t>(sizes.longest_lag) + 1),
      normalised_(static_cast<std::size_t>(sizes.longest_lag) + 1),
      forward_(sizes.fft_size),
      inverse_(sizes.fft_size) {
  const int n = sizes.window_length;
  for (int j = 0; j < n; ++j) window_[j] = 0.5 - 0.5 * Cos(kTwoPi * (j + 1) / (n + 1));
  // The window's autocorrelation, summed directly in index order, normalised to 1 at lag 0.
  for (int lag = 0; lag <= sizes.longest_lag; ++lag) {
    double sum = 0.0;
    for (int j = 0; j + lag < n; ++j) sum += window_[j] * window_[j + lag];
    window_autocorrelation_[lag] = sum;
  }
  const double at_zero = window_autocorrelation_[0];
  for (double& v : window_autocorrelation_) v /= at_zero;
}

void RobustFrameAnalyzer::CoveredWindowAutocorrelation(int first, int end) {
  // Lags 0 ... longest_lag of the window's part over samples [first, end), summed directly in
  // index order and normalised to 1 at lag 0.
  for (int lag = 0; lag <= sizes_.longest_lag; ++lag) {
    double sum = 0.0;
    for (int j = first; j + lag < end; ++j) sum += window_[j] * window_[j + lag];
    covered_autocorrelation_[lag] = sum;
  }
  const double at_zero = covered_autocorrelation_[0];
  for (double& v : covered_autocorrelation_) v = at_zero > 0.0 ? v / at_zero : 1.0;
}

bool RobustFrameAnalyzer::NormaliseAutocorrelation(const double* samples, int first, int end) {
  const int n = sizes_.window_length;
  // The window-weighted mean of the samples within the signal is removed so that a DC offset or
  // a slow drift adds no lag-wide correlation; the window's part beyond the signal stays 0.
  double weighted = 0.0, weights = 0.0;
  for (int j = first; j < end; ++j) {
    weighted += window_[j] * samples[j];
    weights += window_[j];
  }
  const double mean = weights > 0.0 ? weighted / weights : 0.0;
  double* wave = forward_.waveform.data();
  std::fill(wave, wave + sizes_.fft_size, 0.0);
  for (int j = first; j < end; ++j) wave[j] = (samples[j] - mean) * window_[j];
  RunForwardTransform(forward_.plan);
  const int half = sizes_.fft_size / 2;
  for (int k = 0; k <= half; ++k) {
    const ComplexValue v = forward_.spectrum[k];
    inverse_.spectrum[k] = ComplexValue{v.re * v.re + v.im * v.im, 0.0};
  }
  RunBackwardTransform(inverse_.plan);
  const double* r = inverse_.waveform.data();
  if (!(r[0] > 0.0)) return false;
  // A frame at the signal's start or end sees the signal through part of the window only; that
  // part's own autocorrelation falls faster with the lag, and dividing by the whole window's
  // would favour short lags, that is octave-up candidates, at the edges.
  const bool covered = first == 0 && end == n;
  if (!covered) CoveredWindowAutocorrelation(first, end);
  const double* normaliser =
      covered ? window_autocorrelation_.data() : covered_autocorrelation_.data();
  for (int lag = 0; lag <= sizes_.longest_lag; ++lag)
    normalised_[lag] = normaliser[lag] > 0.0 ? r[lag] / r[0] / normaliser[lag] : 0.0;
  return true;
}

void RobustFrameAnalyzer::CollectPeaks(RobustFrameCandidates& out) const {
  Peak peaks[kMostPeaks];
  int count = 0;
  const double* rho = normalised_.data();
  for (int lag = sizes_.shortest_lag; lag < sizes_.longest_lag && count < kMostPeaks; ++lag) {
    if (!(rho[lag] > rho[lag - 1] && rho[lag] >= rho[lag + 1])) continue;
    double offset = 0.0, height = 0.0;
    InterpolatePeak(rho[lag - 1], rho[lag], rho[lag + 1], offset, height);
    const double f0_hz = sizes_.rate_hz / (lag + offset);
    if (!(f0_hz >= f0_floor_hz_ && f0_hz <= f0_ceil_hz_) || !(height > 0.0)) continue;
    const double strength =
        std::min(height, 1.0) - subharmonic_cost_ * Log(f0_ceil_hz_ / f0_hz) / Log(2.0);
    peaks[count++] = Peak{f0_hz, strength};
  }
  // Strongest first; among equal strengths the higher F0 (found earlier) first.
  std::stable_sort(peaks, peaks + count,
                   [](const Peak& a, const Peak& b) { return a.strength > b.strength; });
  out.count = static_cast<int8_t>(std::min(count, kRobustCandidatesPerFrame));
  for (int c = 0; c < out.count; ++c) {
    out.f0_hz[c] = static_cast<float>(peaks[c].f0_hz);
    out.strength[c] = static_cast<float>(peaks[c].strength);
  }
}

RobustFrameCandidates RobustFrameAnalyzer::Compute(const double* samples, int first, int end) {
  RobustFrameCandidates out{};
  // The level is the peak within one period of the floor around the centre: a voice that starts
  // or stops inside the window but away from the centre leaves the frame quiet, so the frames
  // whose window only reaches into a voiced run lean to unvoiced.
  double peak = 0.0;
  const int reach = sizes_.level_half_span;
  for (int j = sizes_.half_window - reach; j <= sizes_.half_window + reach; ++j)
    peak = std::max(peak, std::fabs(samples[j]));
  out.peak = static_cast<float>(peak);
  if (NormaliseAutocorrelation(samples, first, end)) CollectPeaks(out);
  return out;
}

}  // namespace trivox::detail
