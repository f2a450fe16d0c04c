#pragma once
// Whole-signal forms of the F0-normalising time warp, which only the tests use: the whole warped
// signal at once and the whole upsampled signal.

#include <cstdint>
#include <vector>

#include "aperiodicity/time_warp.h"

namespace trivox {

// The whole warped signal: writes the warped signal at fs into warped_signal and the warped time
// (seconds) of every frame into warped_times (f0_length values); returns L, the number of warped
// samples (warped_signal.size()). Arguments as for TimeWarp.
int64_t WarpToTargetF0(const double* x, int x_length, int fs, const double* f0, int f0_length,
                       std::vector<double>& warped_signal, std::vector<double>& warped_times,
                       double frame_period_ms, double target_f0);

namespace detail {

// The whole upsampled signal into upsampled.
void UpsampleByFour(const double* x, int x_length, double* upsampled);

}  // namespace detail
}  // namespace trivox
