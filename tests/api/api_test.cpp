// The library calls: the analysis limits, the observer's stage order, the noise state that the
// synthesis continues from (kept or replayed), the modification's checks, and the validation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/matrices.h"
#include "common/test_data.h"
#include "core/gaussian_noise.h"
#include "envelope/corva.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

// Turns the outcome of a call into one string, so a test compares refusal and success in the same
// way. Only Error is caught; an exception of another type leaves this function and fails the test.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// Compares the bytes, not the values: 0.0 and -0.0 count as different, and a NaN equals a NaN of
// the same bits. The sizes are compared first, so memcmp never reads past the shorter span.
bool SameBits(std::span<const double> a, std::span<const double> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// 0.4 s of the example recording from 0.3 s on: a voiced stretch between unvoiced ones.
const std::vector<double>& Speech() {
  // Loaded on the first call and then shared by the tests, hence the const reference.
  static const std::vector<double> x = [] {
    std::vector<double> all = testing::LoadCanonicalWav16(testing::ExampleRecordingPath()).samples;
    // At 16 kHz, 0.3 s is 4800 samples and 0.4 s is 6400, so the recording must hold at least
    // 11200 samples; the iterators do not check this.
    return std::vector<double>(all.begin() + 4800, all.begin() + 4800 + 6400);
  }();
  return x;
}

// The analysis runs once for all the tests that use it. A test that changes the features has to
// work on a copy.
const Features& Analysed() {
  static const Features f = Analyze(Speech().data(), static_cast<int>(Speech().size()), 16000);
  return f;
}

TEST(Analyze, RejectsSignalsOutsideTheLimits) {
  // The buffer is at least as long as every length passed below, and each case is expected to be
  // refused, so the sample value plays no part in the result.
  const std::vector<double> x(4000, 0.01);
  const struct {
    int length, fs;
    std::string message;
  } cases[] = {
      {4000, 2000, "the sampling frequency 2000 Hz is below the lowest supported, 2400 Hz."},
      {45, 2400, "the input has 45 samples; the analysis needs at least 46 at 2400 Hz."},
      {79, 16000, "the input has 79 samples; the analysis needs at least 80 at 16000 Hz."},
      {-1, 16000, "the input length -1 is negative."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf([&] { Analyze(x.data(), c.length, c.fs); }), c.message);
}

TEST(Analyze, FillsTheGridAndReportsTheStagesInOrder) {
  std::vector<std::string> stages;
  // Collects the names in the order of the calls. Each string_view is copied into a string, so the
  // list does not depend on how long the viewed text lives.
  const StageObserver observer = [&](std::string_view name, int ms) {
    EXPECT_GE(ms, 0);
    stages.emplace_back(name);
  };
  const Features f = Analyze(Speech().data(), 6400, 16000, &observer);
  EXPECT_EQ(stages, (std::vector<std::string>{"PALIX", "Tavrin", "CORVA", "ROVANE_AP"}));
  EXPECT_EQ(f.sampling_frequency_hz, 16000);
  EXPECT_EQ(f.frame_period_ms, 5.0);
  EXPECT_EQ(f.fft_size, 1024);
  EXPECT_EQ(f.input_length, 6400);
  ASSERT_EQ(f.frame_count(), 81);  // 0.4 s: centres 0 ... 400 ms
  EXPECT_EQ(f.time_axis_s[80], 80 * 5.0 / 1000.0);
  EXPECT_EQ(f.spectrogram.rows(), 81);
  // One bin for each step from 0 Hz to half the rate: 1024 / 2 + 1 = 513.
  EXPECT_EQ(f.aperiodicity[80].size(), 513u);
  EXPECT_NO_THROW(ValidateFeatures(f));

  // The same observer serves the synthesis, so the analysis stages have to be removed first for
  // the next comparison to see only what Synthesize reports.
  stages.clear();
  Synthesize(f, &observer);
  EXPECT_EQ(stages, std::vector<std::string>{"TESSAN"});
}

// The state kept after the envelope stage is the one a replay of its draws reaches, so streams
// without a kept state synthesize to the same samples.
TEST(Synthesize, ContinuesTheNoiseFromTheEnvelopeStage) {
  const Features& f = Analysed();
  ASSERT_TRUE(f.noise_state.has_value());
  NoiseGenerator noise;
  // The number of draws is worked out from the rate and the F0 track alone. A fresh generator
  // advanced by that many draws must then reach all four words of the kept state.
  const long long draws = CountEnvelopeNoiseDraws(16000, f.f0_hz.data(), f.frame_count());
  for (long long i = 0; i < draws; ++i) noise.Draw();
  const NoiseState replayed = noise.state();
  EXPECT_EQ(replayed.x, f.noise_state->x);
  EXPECT_EQ(replayed.y, f.noise_state->y);
  EXPECT_EQ(replayed.z, f.noise_state->z);
  EXPECT_EQ(replayed.w, f.noise_state->w);

  const std::vector<double> y = Synthesize(f);
  ASSERT_EQ(y.size(), 6400u);
  EXPECT_TRUE(SameBits(Synthesize(f), y));  // nothing carried over from the previous call
  Features unknown = f;
  // Without a state, the synthesis has to recover it from the F0 track, which is unchanged here.
  unknown.noise_state.reset();
  EXPECT_TRUE(SameBits(Synthesize(unknown), y));
  // The noise matters: another state gives other samples.
  Features other = f;
  other.noise_state = kNoiseSeeds;
  EXPECT_FALSE(SameBits(Synthesize(other), y));
}

TEST(ModifyFeatures, AStateFixedBeforeScalingMatchesTheKeptOne) {
  Features kept = Analysed();
  Features unknown = kept;
  // The draw count depends on F0, so a replay from the scaled track could end in another state.
  // ModifyFeatures therefore has to fill in a missing state from the unscaled F0, and the
  // assertion after the two calls checks that it did.
  unknown.noise_state.reset();
  ModifyFeatures(kept, 1.3, 0.9);
  ModifyFeatures(unknown, 1.3, 0.9);
  ASSERT_TRUE(unknown.noise_state.has_value());
  EXPECT_TRUE(SameBits(Synthesize(unknown), Synthesize(kept)));
  int voiced = 0;
  for (int i = 0; i < kept.frame_count(); ++i) {
    EXPECT_EQ(kept.f0_hz[i], Analysed().f0_hz[i] * 1.3);
    voiced += kept.f0_hz[i] > 0.0;
  }
  // Unvoiced frames hold 0 and pass the product check above with any ratio, so enough voiced
  // frames are needed for that check to mean something.
  EXPECT_GT(voiced, 10);
}

TEST(ModifyFeatures, RejectsRatiosItCannotApplyAndLeavesTheFeatures) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::optional<double> f0_ratio, freq_ratio;
    int fft_size;
    std::string message;
  } cases[] = {
      {-1.0, std::nullopt, 1024, "the F0 ratio -1 must be a finite number of 0 or more."},
      {nan, std::nullopt, 1024, "the F0 ratio nan must be a finite number of 0 or more."},
      {1e308, std::nullopt, 1024, "the F0 ratio 1e+308 takes an F0 of "},
      {1.0, 0.0, 1024, "the frequency ratio 0 must be a finite number of at least 1/512."},
      {std::nullopt, 0.001, 1024,
       "the frequency ratio 0.001 must be a finite number of at least 1/512."},
      {std::nullopt, HUGE_VAL, 1024,
       "the frequency ratio inf must be a finite number of at least 1/512."},
      {std::nullopt, 0.003, 512,
       "the frequency ratio 0.003 must be a finite number of at least 1/256."},
  };
  // The lower bound of the frequency ratio follows the transform size, 1 / (fft_size / 2): 0.003
  // is above 1/512 = 0.00195 but below 1/256 = 0.0039, so it is refused only at 512 points. The
  // ratio 1e308 is finite itself, but multiplied by an F0 of 100 Hz it exceeds the largest double.
  for (const auto& c : cases) {
    Features f = Analysed();
    if (c.fft_size != f.fft_size) {
      f.fft_size = c.fft_size;
      // Both streams must have 512 / 2 + 1 = 257 bins to agree with the new fft_size.
      f.spectrogram = testing::Resized(f.spectrogram, f.frame_count(), 257);
      f.aperiodicity = testing::Resized(f.aperiodicity, f.frame_count(), 257);
    }
    const Features before = f;
    const std::string error = ErrorOf([&] { ModifyFeatures(f, c.f0_ratio, c.freq_ratio); });
    // Only the start is compared, because the 1e308 message goes on with an F0 that depends on the
    // recording.
    EXPECT_EQ(error.substr(0, c.message.size()), c.message);
    EXPECT_TRUE(SameBits(f.f0_hz, before.f0_hz));
    EXPECT_TRUE(SameBits(f.spectrogram[10], before.spectrogram[10]));
    // Holds when both records have a state or both lack one: a refused call must not add or drop
    // it.
    EXPECT_FALSE(f.noise_state.has_value() != before.noise_state.has_value());
  }
  // Streams of another fft_size still synthesize and take both ratios, the warp on their own bins:
  // a ratio of 2 moves the envelope at bin 2k (k * fs / 256 Hz) up to bin 4k.
  Features other = Analysed();
  other.fft_size = 512;
  other.spectrogram = testing::Resized(other.spectrogram, other.frame_count(), 257);
  other.aperiodicity = testing::Resized(other.aperiodicity, other.frame_count(), 257);
  const Features unwarped = other;
  EXPECT_NO_THROW(ModifyFeatures(other, 0.5, 2.0));
  // Output bin 2k takes its value from source bin k, so k = 10 compares 625 Hz after the warp with
  // 312.5 Hz before it. The tolerance is relative because envelope values can differ by orders of
  // magnitude.
  for (int k = 0; k <= 64; ++k)
    EXPECT_NEAR(other.spectrogram[10][2 * k], unwarped.spectrogram[10][k],
                1e-12 * unwarped.spectrogram[10][k])
        << k;
  EXPECT_EQ(Synthesize(other).size(), 6400u);
}

TEST(ValidateFeatures, NamesTheStreamAndTheProblem) {
  // Each case damages the features and gives the full message expected. In the length case, 6480
  // samples last 405 ms, which makes 1 + 405 / 5 = 82 frames against the 81 present.
  const struct {
    const char* what;
    std::function<void(Features&)> breakage;
    std::string message;
  } cases[] = {
      {"rate", [](Features& f) { f.sampling_frequency_hz = 0; },
       "meta: sampling_frequency_hz 0 is below the lowest supported, 2400 Hz."},
      {"period", [](Features& f) { f.frame_period_ms = std::nan(""); },
       "meta: frame_period_ms nan is not a number above 0 and at most 1000."},
      {"fft_size", [](Features& f) { f.fft_size = 1000; },
       "meta: fft_size 1000 is not a power of two from 16 to 1048576."},
      {"length", [](Features& f) { f.input_length = 6480; },
       "meta: input_length 6480 at 16000 Hz gives 82 frames of 5 ms, but the streams have 81."},
      {"no frames",
       [](Features& f) {
         f.f0_hz.clear();
         f.input_length = 0;
       },
       "f0: there are no frames."},
      {"f0", [](Features& f) { f.f0_hz[3] = -1.0; },
       "f0: frame 3 is -1 Hz; F0 must be finite and 0 or more."},
      {"rows", [](Features& f) { f.aperiodicity = testing::Resized(f.aperiodicity, 80, 513); },
       "aperiodicity: 80 rows for 81 frames."},
      {"bins", [](Features& f) { f.spectrogram = testing::Resized(f.spectrogram, 81, 514, 1.0); },
       "spectrogram: row 0 has 514 bins; fft_size 1024 needs 513."},
      {"infinite", [](Features& f) { f.spectrogram[2][0] = HUGE_VAL; },
       "spectrogram: frame 2, bin 0 is inf; the envelope must be finite and above 0."},
      {"negative aperiodicity", [](Features& f) { f.aperiodicity[0][1] = -0.0001; },
       "aperiodicity: frame 0, bin 1 is -0.0001; the aperiodicity must lie within [0, 1]."},
      {"time axis", [](Features& f) { f.time_axis_s[5] = 1.0; },
       "time_axis: frame 5 is at 1 s; the 5 ms grid puts it at 0.025 s."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for every case keeps one breakage from hiding the next.
    Features f = Analysed();
    c.breakage(f);
    EXPECT_EQ(ErrorOf([&] { ValidateFeatures(f); }), c.message);
    // Synthesize must refuse the same features with the same words as the separate validation.
    EXPECT_EQ(ErrorOf([&] { Synthesize(f); }), c.message);
  }
  // An empty time axis is allowed: the synthesis does not read it.
  Features f = Analysed();
  f.time_axis_s.clear();
  EXPECT_NO_THROW(ValidateFeatures(f));
}

}  // namespace
}  // namespace trivox
