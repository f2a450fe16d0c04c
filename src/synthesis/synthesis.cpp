// Overlap-add synthesis: pulses from the F0 contour, one response per pulse from the envelope and
// the aperiodicity at its time, added into the output centred on the pulse's sample.

#include "synthesis/synthesis.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fft/fft_work.h"
#include "synthesis/pulse_response.h"
#include "synthesis/pulse_timing.h"

namespace trivox {
namespace {

// Adds response[0 ... fft_size-1] into y with response sample fft_size/2 on sample pulse_index;
// indices outside the output are clamped onto its first or last sample.
void AddResponse(const double* response, int fft_size, int pulse_index, int y_length, double* y) {
  const int start = pulse_index - fft_size / 2;
  for (int i = 0; i < fft_size; ++i) {
    const int n = std::clamp(start + i, 0, y_length - 1);
    y[n] += response[i];
  }
}

}  // namespace

void SynthesizeSpeech(const double* f0, int f0_length, const double* const* spectrogram,
                      const double* const* aperiodicity, int fft_size, int fs, int y_length,
                      double* y, double frame_period_ms, NoiseGenerator& noise) {
  const std::size_t samples = static_cast<std::size_t>(y_length > 0 ? y_length : 0);
  std::vector<double> response(static_cast<std::size_t>(fft_size));
  std::fill(y, y + samples, 0.0);

  MinimumPhaseWork min_phase_work(fft_size);
  InverseFftWork inverse_work(fft_size);
  ForwardFftWork forward_work(fft_size);
  PulseResponseScratch scratch(fft_size);

  std::vector<double> pulse_time(samples);
  std::vector<int32_t> pulse_index(samples);
  std::vector<double> pulse_offset(samples);
  std::vector<double> voiced(samples);
  std::vector<double> f0_per_sample(samples);

  const int pulse_count =
      LocatePulses(f0, f0_length, fs, y_length, pulse_time.data(), pulse_index.data(),
                   pulse_offset.data(), voiced.data(), f0_per_sample.data(), frame_period_ms);

  for (int j = 0; j < pulse_count; ++j) {
    // The distance to the next pulse; 0 for the last one, which therefore adds nothing.
    const int noise_size = pulse_index[std::min(j + 1, pulse_count - 1)] - pulse_index[j];
    BuildPulseResponse(noise_size, spectrogram, fft_size, aperiodicity, f0_length, forward_work,
                       inverse_work, min_phase_work, scratch, response.data(),
                       voiced[pulse_index[j]], frame_period_ms, pulse_time[j], pulse_offset[j],
                       noise);
    AddResponse(response.data(), fft_size, pulse_index[j], y_length, y);
  }
}

}  // namespace trivox
