// The limits of the analysis, checked before any stage runs.

#include "core/limits.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/frame_grid.h"

namespace trivox {
namespace {

// The octave-band analysis of the aperiodicity needs this many input samples.
constexpr int kMinOctaveBandSamples = 46;

// The ranges of the F0 estimator's filter bank options.
constexpr double kMinF0FloorHz = 1.0;
constexpr double kMinBandsPerOctave = 1.0;
constexpr double kMaxBandsPerOctave = 48.0;
constexpr int kMaxDecimationRatio = 12;

std::string Format(const char* format, double a, double b = 0.0, double c = 0.0) {
  char message[256];
  std::snprintf(message, sizeof(message), format, a, b, c);
  return message;
}

std::optional<std::string> CheckOptions(int fs, const AnalysisOptions& o) {
  if (!(o.frame_period_ms > 0.0 && o.frame_period_ms <= kMaxFramePeriodMs))
    return Format("the frame period %g ms must be a number above 0 and at most %g.",
                  o.frame_period_ms, kMaxFramePeriodMs);
  if (!(o.f0_floor_hz >= kMinF0FloorHz && std::isfinite(o.f0_floor_hz)))
    return Format("the F0 floor %g Hz must be a finite number of at least %g.", o.f0_floor_hz,
                  kMinF0FloorHz);
  const double nyquist_hz = fs / 2.0;
  if (!(o.f0_ceil_hz > o.f0_floor_hz && o.f0_ceil_hz <= nyquist_hz))
    return Format(
        "the F0 ceiling %g Hz must lie above the F0 floor, %g Hz, and at most at half "
        "the sampling frequency, %g Hz.",
        o.f0_ceil_hz, o.f0_floor_hz, nyquist_hz);
  if (!(o.f0_bands_per_octave >= kMinBandsPerOctave && o.f0_bands_per_octave <= kMaxBandsPerOctave))
    return Format("the F0 bands per octave %g must be a number from %g to %g.",
                  o.f0_bands_per_octave, kMinBandsPerOctave, kMaxBandsPerOctave);
  if (o.f0_decimation_ratio < 1 || o.f0_decimation_ratio > kMaxDecimationRatio)
    return Format("the F0 decimation ratio %.0f must be from 1 to %.0f.", o.f0_decimation_ratio,
                  kMaxDecimationRatio);
  return std::nullopt;
}

// The analysis sizes derived from the rate and the length that must fit 32-bit counts: the
// transform of the F0 estimator, the next power of two above x_length/2 + 1 + 4 q samples
// (q = trunc(fs / f0_floor_hz / 2 + 1), its longest band filter), at most 2^30; and the
// aperiodicity stage's four-times upsampled signal of 4 x_length + 6 samples. The warped signal,
// which also depends on the F0 contour, is checked after the F0 analysis.
std::optional<std::string> CheckDerivedSizes(int fs, int x_length, double f0_floor_hz) {
  const long long longest_filter = 4LL * static_cast<long long>(fs / f0_floor_hz * 0.5 + 1.0);
  const long long f0_transform_span = x_length / 2 + 1 + longest_filter;
  const long long upsampled = 4LL * x_length + 6;
  const long long largest_count = 2147483647LL;
  if (f0_transform_span < (1LL << 30) && upsampled <= largest_count) return std::nullopt;
  // The longest input for which both fit.
  const long long by_transform = 2 * ((1LL << 30) - 1 - 1 - longest_filter) + 1;
  const long long by_upsampling = (largest_count - 6) / 4;
  char message[200];
  std::snprintf(message, sizeof(message),
                "the input has %d samples; the analysis handles at most %lld at %d Hz.", x_length,
                std::min(by_transform, by_upsampling), fs);
  return std::string(message);
}

}  // namespace

int MaxSamplingFrequencyHz() {
  // FftSizeForF0Floor grows with the rate: the largest rate within the bound, by bisection.
  int low = kMinSamplingFrequencyHz;  // within the bound
  int high = INT_MAX;                 // beyond it
  while (high - low > 1) {
    const int middle = low + (high - low) / 2;
    (FftSizeForF0Floor(middle) <= kMaxAnalysisFftSize ? low : high) = middle;
  }
  return low;
}

int MinimumInputLength(int fs, double frame_period_ms) {
  // Two frames: the aperiodicity and the synthesis read the frame after every frame they use.
  int two_frames = static_cast<int>(std::ceil(frame_period_ms / 1000.0 * fs));
  while (two_frames > 1 && FrameCountForLength(two_frames - 1, fs, frame_period_ms) >= 2)
    --two_frames;
  while (FrameCountForLength(two_frames, fs, frame_period_ms) < 2) ++two_frames;
  // The decimator of the F0 estimator reads ten samples at each end.
  return std::max({two_frames, kMinOctaveBandSamples, 10});
}

std::optional<std::string> CheckAnalysisLimits(int fs, int x_length,
                                               const AnalysisOptions& options) {
  char message[256];
  if (fs < kMinSamplingFrequencyHz) {
    std::snprintf(message, sizeof(message),
                  "the sampling frequency %d Hz is below the lowest supported, %d Hz.", fs,
                  kMinSamplingFrequencyHz);
    return message;
  }
  const int highest = MaxSamplingFrequencyHz();
  if (fs > highest) {
    std::snprintf(message, sizeof(message),
                  "the sampling frequency %d Hz is above the highest supported, %d Hz.", fs,
                  highest);
    return message;
  }
  if (std::optional<std::string> problem = CheckOptions(fs, options)) return problem;
  const int minimum = MinimumInputLength(fs, options.frame_period_ms);
  if (x_length < minimum) {
    std::snprintf(message, sizeof(message),
                  "the input has %d samples; the analysis needs at least %d at %d Hz.", x_length,
                  minimum, fs);
    return message;
  }
  if (const std::optional<std::string> size_problem =
          CheckDerivedSizes(fs, x_length, options.f0_floor_hz))
    return size_problem;
  return std::nullopt;
}

}  // namespace trivox
