// Overlap-add synthesis: placement and clamping of the responses, the last pulse, unvoiced
// contours and the noise the pulses consume.

#include "synthesis/synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/pulse_timing_whole_signal.h"
#include "core/gaussian_noise.h"
#include "fft/fft_work.h"
#include "synthesis/pulse_response.h"
#include "synthesis/pulse_timing.h"

namespace trivox {
namespace {

constexpr int kFs = 16000;
constexpr int kFftSize = 1024;
constexpr int kBins = kFftSize / 2 + 1;
constexpr double kFramePeriodMs = 5.0;

// A smooth decaying envelope and a constant aperiodicity on f0_length frames, rows of exactly
// kBins values so that AddressSanitizer sees any read beyond them.
struct Streams {
  explicit Streams(int f0_length, double ap = 0.2)
      : spectrogram(f0_length), aperiodicity(f0_length) {
    for (int i = 0; i < f0_length; ++i) {
      spectrogram[i].resize(kBins);
      aperiodicity[i].assign(kBins, ap);
      for (int k = 0; k < kBins; ++k) spectrogram[i][k] = 1e-3 * std::exp(-k / (60.0 + i));
      spectrogram_rows.push_back(spectrogram[i].data());
      aperiodicity_rows.push_back(aperiodicity[i].data());
    }
  }
  std::vector<std::vector<double>> spectrogram, aperiodicity;
  std::vector<const double*> spectrogram_rows, aperiodicity_rows;
};

// Synthesizes from the noise generator's seeds; noise_after receives the state it leaves.
std::vector<double> Synthesize(const std::vector<double>& f0, const Streams& s, int y_length,
                               NoiseState* noise_after = nullptr) {
  std::vector<double> y(static_cast<size_t>(y_length), 7.0);
  NoiseGenerator noise;
  SynthesizeSpeech(f0.data(), static_cast<int>(f0.size()), s.spectrogram_rows.data(),
                   s.aperiodicity_rows.data(), {kFs, kFftSize, y_length, kFramePeriodMs}, y.data(),
                   noise);
  if (noise_after != nullptr) *noise_after = noise.state();
  return y;
}

TEST(Synthesis, FewerThanTwoSamplesAreAllZeros) {
  const Streams s(2);
  for (int y_length : {0, 1}) {
    const std::vector<double> y = Synthesize({200.0, 200.0}, s, y_length);
    for (double v : y) EXPECT_EQ(v, 0.0);
  }
}

TEST(Synthesis, PulseNearTheStartFoldsItsEarlySamplesIntoTheFirstOutputSample) {
  // At 16000 / 101.3 Hz the phase at sample k is k + 1 steps of 2 pi / 101.3, so within 250
  // samples exactly two pulses fall, at samples 100 and 201. The second is the last and adds
  // nothing, so the output is the first pulse's response alone: its samples 0 ... 412 land
  // before the output and are all added into y[0]; sample 412 + n lands on y[n]; those past the
  // end are all added into y[249].
  const int y_length = 250;
  const std::vector<double> f0(4, kFs / 101.3);
  const Streams s(4);
  const std::vector<double> y = Synthesize(f0, s, y_length);

  // The first pulse's response, from the same noise.
  std::vector<double> time(y_length), offset(y_length), voiced(y_length), f0_per_sample(y_length);
  std::vector<int32_t> index(y_length);
  const int count =
      LocatePulses(f0.data(), 4, kFs, y_length, time.data(), index.data(), offset.data(),
                   voiced.data(), f0_per_sample.data(), kFramePeriodMs);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(index[0], 100);
  ASSERT_EQ(index[1], 201);
  MinimumPhaseWork min_phase(kFftSize);
  InverseFftWork inverse(kFftSize);
  ForwardFftWork forward(kFftSize);
  PulseResponseScratch scratch(kFftSize);
  std::vector<double> response(kFftSize);
  NoiseGenerator noise;
  BuildPulseResponse(101, s.spectrogram_rows.data(), kFftSize, s.aperiodicity_rows.data(), 4,
                     forward, inverse, min_phase, scratch, response.data(), 1.0, kFramePeriodMs,
                     time[0], offset[0], noise);

  double first = 0.0;
  for (int i = 0; i <= 412; ++i) first += response[i];
  double last = 0.0;
  for (int i = 412 + y_length - 1; i < kFftSize; ++i) last += response[i];
  // Same additions in the same order: equal up to the start value of the sum.
  EXPECT_DOUBLE_EQ(y[0], first);
  for (int n = 1; n < y_length - 1; ++n) ASSERT_EQ(y[n], response[412 + n]) << n;
  EXPECT_DOUBLE_EQ(y[y_length - 1], last);
  // The pulse itself carries energy: the test would not pass on an all-zero output.
  EXPECT_GT(std::fabs(y[100]), 1e-4);
}

TEST(Synthesis, UnvoicedContourIsNoiseOneIntervalPerPulse) {
  // Every sample unvoiced: the pulses use the whole envelope for noise, so the aperiodicity map
  // does not enter, and together they draw exactly one value per sample from the first pulse to
  // the last (the last pulse's interval is 0).
  const int y_length = 8000;
  const std::vector<double> f0(101, 0.0);
  std::vector<double> time(y_length), offset(y_length), voiced(y_length), f0_per_sample(y_length);
  std::vector<int32_t> index(y_length);
  const int count =
      LocatePulses(f0.data(), 101, kFs, y_length, time.data(), index.data(), offset.data(),
                   voiced.data(), f0_per_sample.data(), kFramePeriodMs);
  ASSERT_GT(count, 200);

  NoiseState after{};
  const std::vector<double> low_ap = Synthesize(f0, Streams(101, 0.01), y_length, &after);
  const std::vector<double> high_ap = Synthesize(f0, Streams(101, 0.9), y_length);
  for (int i = 0; i < y_length; ++i) ASSERT_EQ(low_ap[i], high_ap[i]) << i;

  NoiseGenerator replay;
  for (int i = index[0]; i < index[count - 1]; ++i) replay.Draw();
  const NoiseState expected = replay.state();
  EXPECT_TRUE(after.x == expected.x && after.y == expected.y && after.z == expected.z &&
              after.w == expected.w);

  // A voiced contour does depend on the aperiodicity: the periodic share changes with it.
  const std::vector<double> voiced_f0(101, 180.0);
  const std::vector<double> a = Synthesize(voiced_f0, Streams(101, 0.01), y_length);
  const std::vector<double> b = Synthesize(voiced_f0, Streams(101, 0.9), y_length);
  double difference = 0.0;
  for (int i = 0; i < y_length; ++i) difference += std::fabs(a[i] - b[i]);
  EXPECT_GT(difference, 1e-3);
}

TEST(Synthesis, SameStateGivesTheSameOutput) {
  const std::vector<double> f0 = {0.0, 120.0, 125.0, 130.0, 0.0, 0.0, 140.0, 150.0, 160.0};
  const Streams s(9);
  const std::vector<double> a = Synthesize(f0, s, 700);
  const std::vector<double> b = Synthesize(f0, s, 700);
  for (int i = 0; i < 700; ++i) ASSERT_EQ(a[i], b[i]) << i;
}

TEST(Synthesis, ExtremeF0StaysInsideTheBuffers) {
  // A strong downward F0 ratio gives intervals longer than fft_size (10 Hz: 1600 samples); a
  // strong upward one pulses closer than a sample. Both must run within the buffers and give a
  // finite output.
  for (double f0_hz : {10.0, 7999.0, 40000.0}) {
    const std::vector<double> f0(21, f0_hz);
    const std::vector<double> y = Synthesize(f0, Streams(21), 4000);
    for (double v : y) ASSERT_TRUE(std::isfinite(v)) << f0_hz;
  }
}

}  // namespace
}  // namespace trivox
