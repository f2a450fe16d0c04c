// Steps shared by the library's whole-signal calls and its streams.

#include "api/call_steps.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include "api/coded_contour.h"
#include "api/feature_checks.h"
#include "core/gaussian_noise.h"
#include "core/limits.h"
#include "core/message_format.h"
#include "core/noise_jump.h"
#include "core/thread_count.h"
#include "envelope/corva.h"
#include "modification/modification.h"

namespace trivox::detail {

// Calls the observer, when there is one, with the stage's name and milliseconds.
void NotifyStage(const StageObserver* observer, std::string_view stage_name, int elapsed_ms) {
  if (observer != nullptr && *observer) (*observer)(stage_name, elapsed_ms);
}

int SignalLength(std::size_t samples) {
  if (samples > static_cast<std::size_t>(INT_MAX))
    throw Error(detail::Format("the input has %zu samples; at most %d fit the library's counts.",
                               samples, INT_MAX));
  return static_cast<int>(samples);
}

void CheckThreadCount(int threads) {
  if (std::optional<std::string> problem = ThreadCountProblem(threads)) throw Error(*problem);
}

double InputSamples(const Features& f) { return static_cast<double>(f.input_length); }

Features ContourOf(const Features& f) {
  Features contour;
  CopyContourFields(f, contour);
  contour.f0_method = f.f0_method;
  contour.robust_f0 = f.robust_f0;
  return contour;
}

// The generator state the envelope stage leaves after analysing the features' contour from the
// seeds, with the envelope floor of their F0 search range.
NoiseState ReplayEnvelopeNoise(const Features& f) {
  const long long draws = CountEnvelopeNoiseDraws(
      f.sampling_frequency_hz, f.f0_hz.data(), f.frame_count(), EnvelopeF0FloorHz(f.f0_floor_hz));
  return AdvanceNoiseState(kNoiseSeeds, static_cast<uint64_t>(draws));
}

void CheckRatios(const Features& f, std::optional<double> f0_ratio,
                 std::optional<double> freq_ratio) {
  const RatioCheck check = CheckModificationRatios(f.fft_size, f0_ratio, freq_ratio);
  if (check == RatioCheck::kBadF0Ratio)
    throw Error(detail::Format("the F0 ratio %g must be a finite number of 0 or more.", *f0_ratio));
  if (f0_ratio) {
    for (double v : f.f0_hz) {
      if (!std::isfinite(v * *f0_ratio))
        throw Error(detail::Format("the F0 ratio %g takes an F0 of %g Hz beyond any number.",
                                   *f0_ratio, v));
    }
  }
  if (check == RatioCheck::kBadFrequencyRatio)
    throw Error(detail::Format("the frequency ratio %g must be a finite number of at least 1/%d.",
                               *freq_ratio, f.fft_size / 2));
}

}  // namespace trivox::detail
