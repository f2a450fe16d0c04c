// Pitch and formant modification: a scaled F0 contour, and a log-domain warp of the envelope's
// frequency axis with the top filled from below for compressions.

#include "modification/modification.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/frame_grid.h"
#include "core/team.h"
#include "core/vector_math.h"
#include "signal/interpolation.h"

namespace trivox {

void ScaleF0Contour(double f0_ratio, double* f0, int f0_length) {
  for (int i = 0; i < f0_length; ++i) f0[i] = f0[i] * f0_ratio;
}

bool IsValidFrequencyRatio(double freq_ratio, int fft_size) {
  // The fill below bin h starts at trunc(fft_size * 0.5 * freq_ratio); it needs at least bin 0
  // below it.
  return std::isfinite(freq_ratio) && freq_ratio > 0.0 && fft_size * 0.5 * freq_ratio >= 1.0;
}

bool IsValidF0Ratio(double f0_ratio) { return std::isfinite(f0_ratio) && f0_ratio >= 0.0; }

void WarpFrequencyAxis(double freq_ratio, int fs, int fft_size, double* const* spectrogram,
                       int f0_length, int threads) {
  const int h = fft_size / 2;
  const int bins = h + 1;
  const double fs_hz = static_cast<double>(fs);
  std::vector<double> warped_axis(static_cast<std::size_t>(bins));
  std::vector<double> base_axis(static_cast<std::size_t>(bins));
  for (int k = 0; k < bins; ++k) {
    warped_axis[k] = (k * freq_ratio) / fft_size * fs_hz;
    base_axis[k] = static_cast<double>(k) / fft_size * fs_hz;
  }
  // The axes are the same for every frame: the segments of the interpolation are found once.
  std::vector<int> segment(static_cast<std::size_t>(bins));
  std::vector<double> position(static_cast<std::size_t>(bins));
  FindLinearSegments(warped_axis.data(), bins, base_axis.data(), bins, segment.data(),
                     position.data());
  // For a compression the bins from the end of the warped axis upward take the bin just below.
  const int limit = freq_ratio < 1.0 ? static_cast<int>(fft_size * 0.5 * freq_ratio) : bins;

  // Frames are warped independently, each thread with its own two rows.
  const int thread_count = std::max(1, std::min(threads, f0_length));
  // Two rows per thread, made before the threads start; the loop allocates nothing.
  std::vector<std::vector<double>> rows(2 * static_cast<std::size_t>(thread_count),
                                        std::vector<double>(static_cast<std::size_t>(bins)));
  ParallelFor(thread_count, f0_length, [&](int64_t i, int slot) {
    const auto own = 2 * static_cast<std::size_t>(slot);
    std::vector<double>& log_row = rows[own];
    std::vector<double>& warped_row = rows[own + 1];
    double* row = spectrogram[i];
    LogArray(row, bins, log_row.data());
    InterpolateOnSegments(log_row.data(), segment.data(), position.data(), bins, warped_row.data());
    ExpArray(warped_row.data(), bins, row);
    for (int k = limit; k <= h; ++k) row[k] = row[limit - 1];
  });
}

}  // namespace trivox
