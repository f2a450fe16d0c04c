// Pitch and formant modification: a scaled F0 contour, and a log-domain warp of the envelope's
// frequency axis with the top filled from below for compressions.

#include "driver/modification.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "driver/frame_grid.h"

namespace trivox {
namespace {

// For queries at the bin frequencies on a polyline whose abscissae are the warped bin frequencies:
// the segment of each query and its position along it. The axes are the same for every frame, so
// the segment search of linear interpolation is done once per call; the arithmetic per value is
// that of InterpolateLinear, value = (y[k] - y[k-1]) * s + y[k-1].
struct WarpSegments {
  std::vector<int> segment;      // k: the query lies on the segment from bin k-1 to bin k
  std::vector<double> position;  // s: (query - x[k-1]) / (x[k] - x[k-1])
};

WarpSegments FindWarpSegments(const double* warped_axis, const double* base_axis, int bins) {
  WarpSegments segments;
  segments.segment.resize(static_cast<std::size_t>(bins));
  segments.position.resize(static_cast<std::size_t>(bins));
  int k = 1;
  for (int i = 0; i < bins; ++i) {
    const double q = base_axis[i];
    if (q >= warped_axis[0]) {
      while (k < bins - 1 && warped_axis[k] <= q) ++k;
    }
    segments.segment[i] = k;
    segments.position[i] = (q - warped_axis[k - 1]) / (warped_axis[k] - warped_axis[k - 1]);
  }
  return segments;
}

void WarpRow(const WarpSegments& segments, int bins, const double* log_row, double* warped_row) {
  for (int i = 0; i < bins; ++i) {
    const int k = segments.segment[i];
    const double s = segments.position[i];
    warped_row[i] = (log_row[k] - log_row[k - 1]) * s + log_row[k - 1];
  }
}

}  // namespace

void ScaleF0Contour(double f0_ratio, double* f0, int f0_length) {
  for (int i = 0; i < f0_length; ++i) f0[i] = f0[i] * f0_ratio;
}

bool IsValidFrequencyRatio(double freq_ratio, int fft_size) {
  // The fill below bin h starts at trunc(fft_size * 0.5 * freq_ratio); it needs at least bin 0
  // below it.
  return std::isfinite(freq_ratio) && freq_ratio > 0.0 && fft_size * 0.5 * freq_ratio >= 1.0;
}

bool IsValidF0Ratio(double f0_ratio) { return std::isfinite(f0_ratio) && f0_ratio >= 0.0; }

void WarpFrequencyAxis(double freq_ratio, int fs, double* const* spectrogram, int f0_length) {
  const int fft_size = FftSizeForF0Floor(fs);
  if (!IsValidFrequencyRatio(freq_ratio, fft_size)) return;
  const int h = fft_size / 2;
  const int bins = h + 1;
  const double fs_hz = static_cast<double>(fs);
  std::vector<double> warped_axis(static_cast<std::size_t>(bins));
  std::vector<double> base_axis(static_cast<std::size_t>(bins));
  std::vector<double> log_row(static_cast<std::size_t>(bins));
  std::vector<double> warped_row(static_cast<std::size_t>(bins));
  for (int k = 0; k < bins; ++k) {
    warped_axis[k] = (k * freq_ratio) / fft_size * fs_hz;
    base_axis[k] = static_cast<double>(k) / fft_size * fs_hz;
  }
  const WarpSegments segments = FindWarpSegments(warped_axis.data(), base_axis.data(), bins);
  // For a compression the bins from the end of the warped axis upward take the bin just below.
  const int limit = freq_ratio < 1.0 ? static_cast<int>(fft_size * 0.5 * freq_ratio) : bins;

  for (int i = 0; i < f0_length; ++i) {
    double* row = spectrogram[i];
    for (int k = 0; k < bins; ++k) log_row[k] = std::log(row[k]);
    WarpRow(segments, bins, log_row.data(), warped_row.data());
    for (int k = 0; k < bins; ++k) row[k] = std::exp(warped_row[k]);
    for (int k = limit; k <= h; ++k) row[k] = row[limit - 1];
  }
}

void ModifyPitchAndFormant(int argc, const char* const* argv, int fs, double* f0, int f0_length,
                           double* const* spectrogram) {
  if (argc < 4) return;
  ScaleF0Contour(std::atof(argv[3]), f0, f0_length);
  if (argc < 5) return;
  WarpFrequencyAxis(std::atof(argv[4]), fs, spectrogram, f0_length);
}

}  // namespace trivox
