// The whole-output pulse timing, built on the stage's contour preparation and pulse detection.

#include "common/pulse_timing_whole_signal.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "signal/interpolation.h"

namespace trivox {
namespace {

// A sample is voiced when its interpolated voicing entry lies above one half.
constexpr double kVoicingThreshold = 0.5;

std::size_t Count(int n) { return static_cast<std::size_t>(n > 0 ? n : 0); }

}  // namespace

int LocatePulses(const double* f0, int f0_length, int fs, int y_length, double* pulse_time,
                 int32_t* pulse_index, double* pulse_offset, double* voiced, double* f0_per_sample,
                 double frame_period_ms) {
  std::vector<double> sample_times(Count(y_length));
  std::vector<double> frame_times(Count(f0_length + 1));
  std::vector<double> f0_ext(Count(f0_length + 1));
  std::vector<double> voiced_ext(Count(f0_length + 1));
  PrepareSampleContours(f0, f0_length, fs, y_length, frame_period_ms, sample_times.data(),
                        frame_times.data(), f0_ext.data(), voiced_ext.data());

  InterpolateLinear(frame_times.data(), f0_ext.data(), f0_length + 1, sample_times.data(), y_length,
                    f0_per_sample);
  InterpolateLinear(frame_times.data(), voiced_ext.data(), f0_length + 1, sample_times.data(),
                    y_length, voiced);
  // A sample is voiced when it lies closer to a voiced frame than to an unvoiced one.
  for (int i = 0; i < y_length; ++i) {
    voiced[i] = voiced[i] > kVoicingThreshold ? 1.0 : 0.0;
    if (voiced[i] == 0.0) f0_per_sample[i] = kUnvoicedPulseF0Hz;
  }
  return DetectPulses(f0_per_sample, sample_times.data(), y_length, fs, pulse_time, pulse_index,
                      pulse_offset);
}

}  // namespace trivox
