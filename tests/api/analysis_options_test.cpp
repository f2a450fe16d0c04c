// The analysis options reach the stages: the frame period sets the grid of every stream and of the
// synthesis, the F0 range bounds what the estimator and its refinement return, and options outside
// their ranges are refused with a message naming them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "api/analysis_limits.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

constexpr int kFs = 16000;

// 0.6 s and 7 samples of a harmonic tone at f0_hz (ten harmonics falling as 1 / k): a length
// whose duration is no multiple of any period below, so the frame count has no rounding edge.
std::vector<double> Tone(double f0_hz) {
  std::vector<double> x(static_cast<std::size_t>(0.6 * kFs) + 7);
  for (std::size_t n = 0; n < x.size(); ++n)
    for (int k = 1; k <= 10; ++k)
      x[n] += 0.1 / k * std::sin(2.0 * 3.141592653589793 * k * f0_hz * n / kFs);
  return x;
}

// The median of the voiced F0 values, 0 when no frame is voiced.
double MedianVoicedF0(const Features& f) {
  std::vector<double> voiced;
  for (double v : f.f0_hz)
    if (v > 0.0) voiced.push_back(v);
  if (voiced.empty()) return 0.0;
  std::sort(voiced.begin(), voiced.end());
  return voiced[voiced.size() / 2];
}

TEST(AnalysisOptions, TheFramePeriodSetsTheGridOfEveryStream) {
  const std::vector<double> x = Tone(180.0);
  const int n = static_cast<int>(x.size());
  for (double period_ms : {2.5, 5.0, 10.0, 12.5}) {
    SCOPED_TRACE(period_ms);
    AnalysisOptions options;
    options.frame_period_ms = period_ms;
    const Features f = Analyze(x.data(), n, kFs, options);
    // Every frame centre at or before the end, 1 + trunc(600.4375 ms / period).
    const int frames = 1 + static_cast<int>(600.4375 / period_ms);
    EXPECT_EQ(f.frame_period_ms, period_ms);
    EXPECT_EQ(f.frame_count(), frames);
    EXPECT_EQ(FrameCountFor(n, kFs, period_ms), frames);
    ASSERT_EQ(f.time_axis_s.size(), static_cast<std::size_t>(frames));
    ASSERT_EQ(f.spectrogram.rows(), frames);
    ASSERT_EQ(f.aperiodicity.rows(), frames);
    EXPECT_NEAR(f.time_axis_s[frames - 1], (frames - 1) * period_ms / 1000.0, 1e-12);
    EXPECT_NO_THROW(ValidateFeatures(f));
    // The steady tone is found on every grid (the first and last frames may be unvoiced).
    EXPECT_NEAR(MedianVoicedF0(f), 180.0, 180.0 * 0.01);
    const std::vector<double> y = Synthesize(f);
    ASSERT_EQ(y.size(), x.size());
    double energy = 0.0;
    for (double v : y) energy += v * v;
    EXPECT_GT(energy, 1.0);
  }
}

TEST(AnalysisOptions, TheF0RangeBoundsTheEstimateAndItsRefinement) {
  // 50 Hz lies below the default floor of 80 Hz and more than 20 % below the refinement's 71 Hz,
  // where a refinement limited to 71 Hz would keep 71; with a floor of 40 Hz both reach it.
  const std::vector<double> low = Tone(50.0);
  AnalysisOptions wide;
  wide.f0_floor_hz = 40.0;
  const double found_low =
      MedianVoicedF0(Analyze(low.data(), static_cast<int>(low.size()), kFs, wide));
  EXPECT_NEAR(found_low, 50.0, 50.0 * 0.01);
  const double default_low = MedianVoicedF0(Analyze(low.data(), static_cast<int>(low.size()), kFs));
  EXPECT_TRUE(default_low == 0.0 || default_low >= 80.0) << default_low;

  // 300 Hz with a ceiling of 200 Hz: no voiced frame above the ceiling.
  const std::vector<double> high = Tone(300.0);
  AnalysisOptions low_ceiling;
  low_ceiling.f0_ceil_hz = 200.0;
  const Features capped = Analyze(high.data(), static_cast<int>(high.size()), kFs, low_ceiling);
  for (double v : capped.f0_hz) EXPECT_LE(v, 200.0 * 1.2);
  EXPECT_NEAR(MedianVoicedF0(Analyze(high.data(), static_cast<int>(high.size()), kFs)), 300.0,
              300.0 * 0.01);
}

TEST(AnalysisOptions, OptionsOutsideTheirRangesAreRefused) {
  const std::vector<double> x = Tone(180.0);
  const double nan = std::nan("");
  const struct {
    std::function<void(AnalysisOptions&)> change;
    std::string message;
  } cases[] = {
      // The ranges of the programs' options: a grid finer than 1 ms (1e-3 ms would hold 1000
      // frames per millisecond) and floors below 20 Hz (1 Hz gives a transform of 65536 points at
      // 16 kHz) are refused by the library itself.
      {[](AnalysisOptions& o) { o.frame_period_ms = 0.0; },
       "the frame period 0 ms must be a number from 1 to 1000."},
      {[&](AnalysisOptions& o) { o.frame_period_ms = nan; },
       "the frame period nan ms must be a number from 1 to 1000."},
      {[](AnalysisOptions& o) { o.frame_period_ms = 1e-3; },
       "the frame period 0.001 ms must be a number from 1 to 1000."},
      {[](AnalysisOptions& o) { o.frame_period_ms = 1000.5; },
       "the frame period 1000.5 ms must be a number from 1 to 1000."},
      {[](AnalysisOptions& o) { o.f0_floor_hz = 0.5; },
       "the F0 floor 0.5 Hz must be a number from 20 to 2000."},
      {[](AnalysisOptions& o) { o.f0_floor_hz = 1.0; },
       "the F0 floor 1 Hz must be a number from 20 to 2000."},
      {[](AnalysisOptions& o) { o.f0_floor_hz = 19.5; },
       "the F0 floor 19.5 Hz must be a number from 20 to 2000."},
      {[](AnalysisOptions& o) { o.f0_ceil_hz = 80.0; },
       "the F0 ceiling 80 Hz must lie above the F0 floor, 80 Hz, and from 40 to 20000."},
      {[](AnalysisOptions& o) { o.f0_ceil_hz = 8001.0; },
       "the F0 ceiling 8001 Hz must lie at most at half the sampling frequency, 8000 Hz."},
      {[](AnalysisOptions& o) { o.f0_bands_per_octave = 0.5; },
       "the F0 bands per octave 0.5 must be a number from 1 to 48."},
      {[](AnalysisOptions& o) { o.f0_decimation_ratio = 13; },
       "the F0 decimation ratio 13 must be from 1 to 12."},
      {[](AnalysisOptions& o) { o.f0_decimation_ratio = 0; },
       "the F0 decimation ratio 0 must be from 1 to 12."},
      {[](AnalysisOptions& o) { o.f0_method = static_cast<F0Method>(2); },
       "the F0 method 2 must be palix (0) or robust (1)."},
      // The robust settings are checked whichever method is chosen.
      {[](AnalysisOptions& o) { o.robust_f0.voicing_threshold_strength = 1.5; },
       "the robust F0 voicing threshold 1.5 must be a number from 0 to 1."},
      {[&](AnalysisOptions& o) {
         o.f0_method = F0Method::kRobust;
         o.robust_f0.silence_threshold_of_peak = nan;
       },
       "the robust F0 silence threshold nan must be a number from 0 to 1."},
      {[](AnalysisOptions& o) { o.robust_f0.octave_jump_cost_per_octave = -0.1; },
       "the robust F0 octave-jump cost -0.1 must be a number from 0 to 10."},
      {[](AnalysisOptions& o) { o.robust_f0.voicing_transition_cost = 11.0; },
       "the robust F0 voicing-transition cost 11 must be a number from 0 to 10."},
      {[](AnalysisOptions& o) { o.robust_f0.subharmonic_cost_per_octave = 2.0; },
       "the robust F0 subharmonic cost 2 must be a number from 0 to 1."},
  };
  for (const auto& c : cases) {
    AnalysisOptions options;
    c.change(options);
    std::string error = "(no error)";
    try {
      Analyze(x.data(), static_cast<int>(x.size()), kFs, options);
    } catch (const Error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.message);
    // The same message from the check without a rate, where the option needs none.
    if (c.message.find("sampling frequency") == std::string::npos) {
      EXPECT_EQ(CheckAnalysisOptionRanges(options).value_or("(no error)"), c.message);
    }
  }
  // A floor whose transform would not fit the feature files at a high rate: 20 Hz at 8 MHz asks
  // for 3 * 8e6 / 20 = 1.2 million points, above 2^20.
  AnalysisOptions low_floor;
  low_floor.f0_floor_hz = 20.0;
  EXPECT_EQ(CheckAnalysisLimits(8000000, 8000000, low_floor).value_or("(no error)"),
            "the F0 floor 20 Hz at 8000000 Hz needs a transform of 2097152 points, more than the "
            "1048576 the feature files hold.");
  EXPECT_EQ(CheckAnalysisLimits(8000000, 8000000).value_or("(no error)"), "(no error)");
}

}  // namespace
}  // namespace trivox
