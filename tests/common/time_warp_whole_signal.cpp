// Whole-signal forms of the time warp, built on TimeWarp and the block decimator.

#include "common/time_warp_whole_signal.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "signal/block_decimation.h"

namespace trivox {

int64_t WarpToTargetF0(const double* x, int x_length, int fs, const double* f0, int f0_length,
                       std::vector<double>& warped_signal, std::vector<double>& warped_times,
                       double frame_period_ms, double target_f0) {
  const TimeWarp warp(x, x_length, fs, f0, f0_length, frame_period_ms, target_f0);
  warped_times = warp.warped_frame_times_s();
  // The callback holds warp by reference and fills the ranges the decimator asks for, so warp has
  // to outlive decimator.
  const BlockDecimator decimator(
      [&warp](int64_t begin, int64_t count, double* out) { warp.Resample(begin, count, out); },
      warp.resampled_length(), 4);
  // Sized first because Decimate writes through a bare pointer; whatever length the caller's
  // vector had is replaced.
  warped_signal.resize(static_cast<std::size_t>(warp.warped_length()));
  decimator.Decimate(0, warp.warped_length(), warped_signal.data());
  return warp.warped_length();
}

namespace detail {

// The caller provides room for 4 * x_length + 6 doubles, so 100 input samples need 406.
void UpsampleByFour(const double* x, int x_length, double* upsampled) {
  // Widened before multiplying: a 32-bit int product would overflow from 536870912 samples.
  const int64_t n_up = 4 * static_cast<int64_t>(x_length) + 6;
  for (int64_t j = 0; j < n_up; ++j) upsampled[j] = UpsampledSample(x, x_length, j);
}

}  // namespace detail
}  // namespace trivox
