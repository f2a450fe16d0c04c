#pragma once
// F0-normalising time warp of the aperiodicity estimator.
//
// The signal is upsampled by four with raised-cosine weights, each upsampled sample is given the
// F0 of the contour at its time, and the warped time advances by F0 / target_f0 times real time,
// so that every voiced stretch runs at target_f0 on the warped axis (one input period lasts
// 1 / target_f0 seconds) and unvoiced stretches, whose F0 is taken as target_f0, keep their
// duration. The signal is resampled on that axis and decimated back to fs.

#include <vector>

namespace trivox {

// An upper bound, in samples, of the warped signal's length at four times the rate (the u of the
// warp) for this contour and target, computed without warping. The warp's lengths and counts are
// 32-bit integers: callers keep this bound at or below kMaxWarpedUpsampledLength. Infinite when
// the upsampled input itself (4 * x_length + 6 samples) would not fit a 32-bit count.
double WarpedLengthBound(int x_length, int fs, const double* f0, int f0_length,
                         double frame_period_ms, double target_f0);

// The longest upsampled warped signal the warp handles: the decimator's padded working length
// (u + 18 samples) must fit a 32-bit count.
inline constexpr int kMaxWarpedUpsampledLength = 2147483647 - 18;

// x: x_length samples at fs Hz; f0: f0_length >= 2 values in Hz (0 = unvoiced) on frames spaced
// frame_period_ms milliseconds apart; target_f0 in Hz. Writes the warped signal at fs into
// warped_signal and the warped time (seconds) of every frame into warped_times (f0_length
// values); returns L, the number of warped samples (warped_signal.size()).
int WarpToTargetF0(const double* x, int x_length, int fs, const double* f0, int f0_length,
                   std::vector<double>& warped_signal, std::vector<double>& warped_times,
                   double frame_period_ms, double target_f0);

namespace detail {

// Lowest F0 (Hz) that the straight-line extension of the contour beyond the last frame may take.
// After a steep fall into the last frame the extension would reach zero or below and the warped
// time would stop increasing; holding it at 1 Hz keeps every warped step at least
// 1 / (4 * fs * target_f0) seconds, far above the rounding of the accumulated time.
inline constexpr double kMinExtensionF0Hz = 1.0;

// The four-times upsampled signal of x_length samples: 4 * x_length + 6 samples, input sample i at
// index 4i + 3, with a raised-cosine rise from silence before x[0] and a fall after x[N-1].
void UpsampleByFour(const double* x, int x_length, double* upsampled);

}  // namespace detail
}  // namespace trivox
