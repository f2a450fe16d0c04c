// Per-pulse response: sampling the streams at the pulse time, the minimum-phase periodic pulse and
// its fractional delay, the filtered noise and their energy split.

#include "synthesis/pulse_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/gaussian_noise.h"
#include "fft/fft_work.h"

namespace trivox {
namespace {

constexpr int kFftSize = 64;
constexpr int kHalf = kFftSize / 2;

bool SameState(const NoiseState& a, const NoiseState& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// The noise values the next noise_size draws give, leaving the generator where it was.
std::vector<double> PeekNoise(NoiseGenerator noise, int noise_size) {
  std::vector<double> values(static_cast<size_t>(noise_size));
  for (double& v : values) v = noise.Draw();
  return values;
}

// The envelope and the aperiodicity power of three frames of 3 bins (fft_size 4) at t seconds, as
// a pulse there reads them.
void StreamsAtTime(const double* const* rows, const double* const* ap, double t, double period_ms,
                   double* spectrum, double* power) {
  const PulseFrames f = FramesAroundPulse(3, t, period_ms);
  InterpolatePulseStreams({rows[f.lo], rows[f.hi], ap[f.lo], ap[f.hi], f}, 4, spectrum, power);
}

TEST(PulseStreamsAtTime, OnFrameCentresAndBetweenThem) {
  // Three frames of 3 bins (fft_size 4) on a 0.25 s grid, so the frame positions are exact.
  const std::vector<double> rows_data[] = {{1.0, 2.0, 3.0}, {5.0, 6.0, 9.0}, {0.1, 0.2, 0.3}};
  const std::vector<double> ap_data[] = {{0.1, 0.2, 0.9}, {0.5, 0.6, 0.1}, {0.3, 0.3, 0.3}};
  const double* rows[] = {rows_data[0].data(), rows_data[1].data(), rows_data[2].data()};
  const double* ap[] = {ap_data[0].data(), ap_data[1].data(), ap_data[2].data()};
  const double period_ms = 250.0;
  double spectrum[3], power[3];

  // On frame 1: its row without interpolation, the aperiodicity squared.
  StreamsAtTime(rows, ap, 0.25, period_ms, spectrum, power);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(spectrum[k], rows_data[1][k]);
    EXPECT_EQ(power[k], ap_data[1][k] * ap_data[1][k]);
  }
  // A quarter of the way from frame 0 to frame 1: weights 0.75 and 0.25; the aperiodicity is
  // interpolated first and squared after, which differs from the weighted squares.
  StreamsAtTime(rows, ap, 0.0625, period_ms, spectrum, power);
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(spectrum[k], 0.75 * rows_data[0][k] + 0.25 * rows_data[1][k]);
    const double a = 0.75 * ap_data[0][k] + 0.25 * ap_data[1][k];
    EXPECT_DOUBLE_EQ(power[k], a * a);
    const double weighted_squares =
        0.75 * ap_data[0][k] * ap_data[0][k] + 0.25 * ap_data[1][k] * ap_data[1][k];
    EXPECT_GT(std::fabs(power[k] - weighted_squares), 1e-3);
  }
  // After the last frame centre: the last row unchanged.
  StreamsAtTime(rows, ap, 0.6, period_ms, spectrum, power);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(spectrum[k], rows_data[2][k]);
    EXPECT_EQ(power[k], ap_data[2][k] * ap_data[2][k]);
  }
}

// The three work records and the scratch of one synthesis, for kFftSize, and a flat envelope
// whose value and aperiodicity the test chooses.
class PulseResponseTest : public ::testing::Test {
 protected:
  // Two frames with the same flat power envelope and aperiodicity.
  void SetFlatStreams(double power, double aperiodicity) {
    for (int i = 0; i < 2; ++i) {
      spectrogram_[i].assign(kHalf + 1, power);
      aperiodicity_[i].assign(kHalf + 1, aperiodicity);
      spectrogram_rows_[i] = spectrogram_[i].data();
      aperiodicity_rows_[i] = aperiodicity_[i].data();
    }
  }

  std::vector<double> Response(int noise_size, double voiced, double offset) {
    std::vector<double> response(kFftSize, 99.0);
    BuildPulseResponse(noise_size, spectrogram_rows_, kFftSize, aperiodicity_rows_, 2, forward_,
                       inverse_, min_phase_, scratch_, response.data(), voiced, 5.0, 0.002, offset,
                       noise_);
    return response;
  }

  MinimumPhaseWork min_phase_{kFftSize};
  InverseFftWork inverse_{kFftSize};
  ForwardFftWork forward_{kFftSize};
  PulseResponseScratch scratch_{kFftSize};
  NoiseGenerator noise_;
  std::vector<double> spectrogram_[2], aperiodicity_[2];
  const double* spectrogram_rows_[2];
  const double* aperiodicity_rows_[2];
};

// Rounding of two 64-point transforms and the cepstral round trip, relative to values of order 1.
constexpr double kTol = 1e-12;

TEST_F(PulseResponseTest, PeriodicPulseStartsAtTheMiddleAndIsDelayedByTheOffset) {
  // A flat amplitude of 1 has the unit impulse as its minimum-phase response; the backward
  // transform gives it fft_size times over. An offset of -d moves it d samples later.
  const std::vector<double> flat(kHalf + 1, 1.0), no_ap(kHalf + 1, 0.0);
  for (int delay : {0, 3}) {
    std::vector<double> ramp(kHalf + 1);
    for (int k = 0; k <= kHalf; ++k) ramp[k] = k * (6.283185307179586 * -delay) / kFftSize;
    std::vector<double> out(kFftSize);
    BuildPeriodicResponse(kFftSize, flat.data(), no_ap.data(), ramp.data(), inverse_, min_phase_,
                          out.data(), 1.0);
    for (int i = 0; i < kFftSize; ++i) {
      EXPECT_NEAR(out[i], i == kHalf + delay ? kFftSize : 0.0, kTol * kFftSize)
          << delay << " " << i;
    }
  }
  // An unvoiced pulse has no periodic part.
  std::vector<double> zero_ramp(kHalf + 1, 0.0), out(kFftSize, 5.0);
  BuildPeriodicResponse(kFftSize, flat.data(), no_ap.data(), zero_ramp.data(), inverse_, min_phase_,
                        out.data(), 0.0);
  for (double v : out) EXPECT_EQ(v, 0.0);
}

TEST_F(PulseResponseTest, VoicedResponseSplitsThePowerByTheSquaredAperiodicity) {
  // Flat envelope 4 and aperiodicity 0.5: the periodic amplitude is sqrt(0.75 * 4), the aperiodic
  // sqrt(0.25 * 4). Both minimum-phase filters are then plain gains, so the response is the
  // delayed impulse times sqrt(3) * sqrt(noise_size) plus the zero-mean noise times 1, starting at
  // the middle sample.
  SetFlatStreams(4.0, 0.5);
  const int noise_size = 20;
  const std::vector<double> noise = PeekNoise(noise_, noise_size);
  double mean = 0.0;
  for (double v : noise) mean += v;
  mean /= noise_size;

  const std::vector<double> response = Response(noise_size, 1.0, 0.0);
  for (int i = 0; i < kFftSize; ++i) {
    double expected = 0.0;
    if (i == kHalf) expected += std::sqrt(3.0) * std::sqrt(static_cast<double>(noise_size));
    if (i >= kHalf && i < kHalf + noise_size) expected += noise[i - kHalf] - mean;
    EXPECT_NEAR(response[i], expected, kTol) << i;
  }
}

TEST_F(PulseResponseTest, UnvoicedResponseIsNoiseShapedByTheWholeEnvelope) {
  // Unvoiced: the aperiodicity is ignored and the noise carries the whole envelope, amplitude 2.
  SetFlatStreams(4.0, 0.01);
  const std::vector<double> noise = PeekNoise(noise_, 10);
  double mean = 0.0;
  for (double v : noise) mean += v;
  mean /= 10;
  const std::vector<double> response = Response(10, 0.0, -0.4);
  for (int i = 0; i < kFftSize; ++i) {
    const double expected = i >= kHalf && i < kHalf + 10 ? 2.0 * (noise[i - kHalf] - mean) : 0.0;
    EXPECT_NEAR(response[i], expected, kTol) << i;
  }
}

TEST_F(PulseResponseTest, LastPulseDrawsNothingAndAddsNothing) {
  SetFlatStreams(4.0, 0.5);
  const NoiseState before = noise_.state();
  for (double voiced : {0.0, 1.0}) {
    for (double v : Response(0, voiced, -0.3)) EXPECT_EQ(v, 0.0);
  }
  EXPECT_TRUE(SameState(before, noise_.state()));
}

TEST_F(PulseResponseTest, IntervalLongerThanTheBufferDrawsAllAndUsesWhatFits) {
  // An interval of 100 samples with a 64-sample buffer: all 100 values are drawn, so the pulses
  // after it receive the same noise as for any other interval; the first 64 are used, made zero
  // mean over what is used. The buffer is rotated by half, so value i lands at (i + 32) mod 64.
  SetFlatStreams(1.0, 0.5);
  const int noise_size = 100;
  const std::vector<double> noise = PeekNoise(noise_, noise_size);
  NoiseGenerator all = noise_;
  for (int i = 0; i < noise_size; ++i) all.Draw();
  const NoiseState after_all = all.state();
  double mean = 0.0;
  for (int i = 0; i < kFftSize; ++i) mean += noise[i];
  mean /= kFftSize;

  const std::vector<double> response = Response(noise_size, 0.0, -0.5);
  EXPECT_TRUE(SameState(after_all, noise_.state()));
  for (int i = 0; i < kFftSize; ++i) {
    const int source = (i + kHalf) % kFftSize;
    EXPECT_NEAR(response[i], noise[source] - mean, kTol) << i;
  }
}

}  // namespace
}  // namespace trivox
