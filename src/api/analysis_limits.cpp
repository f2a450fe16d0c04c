// The limits of an analysis, checked before any stage runs: the shared limits of core/limits.h
// and the minima and ranges each stage exports.

#include "api/analysis_limits.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "aperiodicity/rovane_ap.h"
#include "core/frame_grid.h"
#include "core/limits.h"
#include "core/message_format.h"
#include "core/thread_count.h"
#include "f0/palix.h"
#include "f0/robust_f0.h"
#include "signal/decimation.h"

namespace trivox {
namespace {

using detail::Format;

// The robust F0 method's settings, each within its range; checked whatever the method, so that a
// bad value never waits for the day the method is switched.
std::optional<std::string> CheckRobustF0Options(const RobustF0Options& r) {
  // Each setting shares the lower limit 0, so a row carries just the name for the message, the
  // value and the upper limit. A new setting needs a row here to be checked at all.
  struct Range {
    const char* name;
    double value, most;
  };
  const Range ranges[] = {
      {"voicing threshold", r.voicing_threshold_strength, kMostRobustStrength},
      {"silence threshold", r.silence_threshold_of_peak, kMostRobustStrength},
      {"octave-jump cost", r.octave_jump_cost_per_octave, kMostRobustCost},
      {"voicing-transition cost", r.voicing_transition_cost, kMostRobustCost},
      {"subharmonic cost", r.subharmonic_cost_per_octave, kMostRobustStrength},
  };
  for (const Range& range : ranges) {
    // The range test is written positively and then negated because a comparison with NaN is
    // false: a NaN setting fails the inner test and is refused, where "value < 0 || value > most"
    // would let it through. The floating-point checks below use the same form.
    if (!(range.value >= 0.0 && range.value <= range.most))
      return Format("the robust F0 %s %g must be a number from 0 to %g.", range.name, range.value,
                    range.most);
  }
  return std::nullopt;
}

// The checks that need the rate: the ceiling at most half of it, and the transform the floor
// asks for within what the feature files hold.
std::optional<std::string> CheckOptionsAtRate(int fs, const AnalysisOptions& o) {
  // Dividing by 2.0 keeps the half hertz of an odd rate: 11025 Hz gives 5512.5, not 5512.
  const double nyquist_hz = fs / 2.0;
  if (!(o.f0_ceil_hz <= nyquist_hz))
    return Format("the F0 ceiling %g Hz must lie at most at half the sampling frequency, %g Hz.",
                  o.f0_ceil_hz, nyquist_hz);
  // The same expression as AnalysisFftSize in api.cpp, which sets the transform length stored with
  // the features. The two must change together, or the length checked here is not the one used.
  const int transform = FftSizeForF0Floor(fs, EnvelopeF0FloorHz(o.f0_floor_hz));
  if (transform > kMaxAnalysisFftSize)
    return Format(
        "the F0 floor %g Hz at %d Hz needs a transform of %d points, more than the %d the "
        "feature files hold.",
        o.f0_floor_hz, fs, transform, kMaxAnalysisFftSize);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CheckAnalysisOptionRanges(const AnalysisOptions& o) {
  if (!(o.frame_period_ms >= kMinFramePeriodMs && o.frame_period_ms <= kMaxFramePeriodMs))
    return Format("the frame period %g ms must be a number from %g to %g.", o.frame_period_ms,
                  kMinFramePeriodMs, kMaxFramePeriodMs);
  if (!(o.f0_floor_hz >= kMinF0FloorHz && o.f0_floor_hz <= kMaxF0FloorHz))
    return Format("the F0 floor %g Hz must be a number from %g to %g.", o.f0_floor_hz,
                  kMinF0FloorHz, kMaxF0FloorHz);
  // Both lower bounds are needed: with a floor of 20 Hz, a ceiling of 30 Hz lies above the floor
  // but is still refused for being under 40 Hz.
  if (!(o.f0_ceil_hz > o.f0_floor_hz && o.f0_ceil_hz >= kMinF0CeilHz &&
        o.f0_ceil_hz <= kMaxF0CeilHz))
    return Format("the F0 ceiling %g Hz must lie above the F0 floor, %g Hz, and from %g to %g.",
                  o.f0_ceil_hz, o.f0_floor_hz, kMinF0CeilHz, kMaxF0CeilHz);
  if (!(o.f0_bands_per_octave >= kPalixMinBandsPerOctave &&
        o.f0_bands_per_octave <= kPalixMaxBandsPerOctave))
    return Format("the F0 bands per octave %g must be a number from %g to %g.",
                  o.f0_bands_per_octave, kPalixMinBandsPerOctave, kPalixMaxBandsPerOctave);
  if (o.f0_decimation_ratio < 1 || o.f0_decimation_ratio > kPalixMaxDecimationRatio)
    return Format("the F0 decimation ratio %d must be from 1 to %d.", o.f0_decimation_ratio,
                  kPalixMaxDecimationRatio);
  // An enum variable can hold a number that names no enumerator. RunF0Stages treats whatever is
  // not kRobust as PALIX, so such a value would otherwise run PALIX silently.
  if (o.f0_method != F0Method::kPalix && o.f0_method != F0Method::kRobust)
    return Format("the F0 method %d must be palix (0) or robust (1).",
                  static_cast<int>(o.f0_method));
  if (std::optional<std::string> problem = CheckRobustF0Options(o.robust_f0)) return problem;
  return ThreadCountProblem(o.threads);
}

namespace {

// The ranges come first, so the transform length is computed only from a floor already known to be
// a number within its limits.
std::optional<std::string> CheckOptions(int fs, const AnalysisOptions& o) {
  if (std::optional<std::string> problem = CheckAnalysisOptionRanges(o)) return problem;
  return CheckOptionsAtRate(fs, o);
}

}  // namespace

std::optional<std::string> CheckInputLength(int fs, int64_t x_length, bool more_than) {
  // An input of exactly kMaxInputLength samples is accepted. The 64-bit length lets a caller pass
  // a count that an int could not hold.
  if (x_length <= kMaxInputLength) return std::nullopt;
  // With more_than, x_length is only the count reached so far, so the message gives the limit in
  // its place.
  return Format("the input has %s%lld samples; the analysis handles at most %d at %d Hz.",
                more_than ? "more than " : "",
                static_cast<long long>(more_than ? kMaxInputLength : x_length), kMaxInputLength,
                fs);
}

// Needs a positive rate and frame period; CheckAnalysisLimits calls it only after both have passed
// their checks.
int MinimumInputLength(int fs, double frame_period_ms) {
  // Two frames: the aperiodicity and the synthesis read the frame after every frame they use.
  int two_frames = static_cast<int>(std::ceil(FramePeriodS(frame_period_ms) * fs));
  // The rounded-up product is only a first guess, since floating-point rounding can leave it off
  // the true boundary. The two loops settle it against FrameCountForLength, which also sizes the
  // contour: down while one sample less still gives two frames, then up until there are two.
  while (two_frames > 1 && FrameCountForLength(two_frames - 1, fs, frame_period_ms) >= 2)
    --two_frames;
  while (FrameCountForLength(two_frames, fs, frame_period_ms) < 2) ++two_frames;
  // The stages' own minima: the octave bands of the aperiodicity and the F0 estimator's decimator.
  return std::max({two_frames, kMinAperiodicityInputSamples, kMinDecimationInputSamples});
}

// The first problem found is the one reported. The rate is checked first because the option checks
// and the minimum length are both computed from it.
std::optional<std::string> CheckAnalysisLimits(int fs, int x_length,
                                               const AnalysisOptions& options) {
  if (fs < kMinSamplingFrequencyHz) {
    return Format("the sampling frequency %d Hz is below the lowest supported, %d Hz.", fs,
                  kMinSamplingFrequencyHz);
  }
  const int highest = MaxSamplingFrequencyHz();
  if (fs > highest) {
    return Format("the sampling frequency %d Hz is above the highest supported, %d Hz.", fs,
                  highest);
  }
  if (std::optional<std::string> problem = CheckOptions(fs, options)) return problem;
  const int minimum = MinimumInputLength(fs, options.frame_period_ms);
  if (x_length < minimum) {
    return Format("the input has %d sample%s; the analysis needs at least %d at %d Hz.", x_length,
                  x_length == 1 ? "" : "s", minimum, fs);
  }
  // An int can still exceed the limit: its largest value, 2147483647, is 18 above 2147483629.
  if (std::optional<std::string> length_problem = CheckInputLength(fs, x_length))
    return length_problem;
  return std::nullopt;
}

}  // namespace trivox
