// The count of noise draws of the envelope stage, against hand-worked window lengths and against
// the generator state the stage itself leaves on contours that cross every branch of the rule.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/frame_grid.h"
#include "core/gaussian_noise.h"
#include "envelope/corva.h"

namespace trivox {
namespace {

NoiseState StateAfterDraws(long long draws) {
  NoiseGenerator noise;
  for (long long i = 0; i < draws; ++i) noise.Draw();
  return noise.state();
}

bool SameState(const NoiseState& a, const NoiseState& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

TEST(EnvelopeNoiseDraws, CountFollowsTheWindowLengths) {
  // 2H + 1 per frame, H = round(1.5 fs / F), F = 500 Hz at or below 71 Hz; worked out by hand:
  // 16000 Hz: 0 and 71 -> 48, 71.5 -> 336 (335.66), 120 -> 200, 800 -> 30, 250 -> 96.
  const std::vector<double> f0_16k = {0.0, 71.0, 71.5, 120.0, 800.0, 250.0};
  EXPECT_EQ(CountEnvelopeNoiseDraws(16000, f0_16k.data(), 6), 97 + 97 + 673 + 401 + 61 + 193);
  // 44100 Hz: 0 -> 132 (132.3), 200 -> 331 (330.75), 441 -> 150.
  const std::vector<double> f0_44k = {0.0, 200.0, 441.0};
  EXPECT_EQ(CountEnvelopeNoiseDraws(44100, f0_44k.data(), 3), 265 + 663 + 301);
  EXPECT_EQ(CountEnvelopeNoiseDraws(16000, f0_16k.data(), 0), 0);
  // With a 40 Hz envelope floor 55 Hz and 71 Hz have windows of their own, H = round(436.36) =
  // 436 and round(338.03) = 338; 40 Hz itself still takes the substitute.
  const std::vector<double> low = {55.0, 40.0, 71.0};
  EXPECT_EQ(CountEnvelopeNoiseDraws(16000, low.data(), 3), 97 + 97 + 97);
  EXPECT_EQ(CountEnvelopeNoiseDraws(16000, low.data(), 3, 40.0), 873 + 97 + 677);
}

// A lower envelope floor: the stage's draws still equal the count for that floor, on a transform
// large enough for three periods of it.
TEST(EnvelopeNoiseDraws, ReplayWithALowerFloor) {
  const int fs = 16000;
  const double floor_hz = 40.0;
  const std::vector<double> f0 = {0.0, 45.0, 55.0, 40.0, 39.0, 60.0, 120.0, 71.0};
  const int frames = static_cast<int>(f0.size());
  std::vector<double> time_axis(f0.size());
  for (int i = 0; i < frames; ++i) time_axis[i] = i * 5.0 / 1000.0;
  std::vector<double> x(4000);
  for (std::size_t n = 0; n < x.size(); ++n) x[n] = 0.3 * std::sin(0.02 * static_cast<double>(n));
  const int fft_size = FftSizeForF0Floor(fs, floor_hz);
  ASSERT_EQ(fft_size, 2048);
  std::vector<std::vector<double>> rows(f0.size(), std::vector<double>(fft_size / 2 + 1));
  std::vector<double*> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  NoiseGenerator noise;
  EstimateEnvelopeCorva({x.data(), static_cast<int>(x.size()), time_axis.data(), f0.data()}, frames,
                        {fs, fft_size, floor_hz}, pointers.data(), noise);
  EXPECT_TRUE(SameState(noise.state(),
                        StateAfterDraws(CountEnvelopeNoiseDraws(fs, f0.data(), frames, floor_hz))));
  // The default transform is too small for that floor.
  NoiseGenerator other;
  EXPECT_THROW(
      EstimateEnvelopeCorva({x.data(), static_cast<int>(x.size()), time_axis.data(), f0.data()},
                            frames, {fs, FftSizeForF0Floor(fs), floor_hz}, pointers.data(), other),
      std::invalid_argument);
}

TEST(EnvelopeNoiseDraws, ReplayingTheCountGivesTheStatesTheStageLeaves) {
  for (const int fs : {8000, 16000, 44100}) {
    // A contour with unvoiced runs, values at and around the 71 Hz floor, and a slow glide.
    std::vector<double> f0;
    for (int i = 0; i < 60; ++i) {
      const double glide = 90.0 + 300.0 * (0.5 + 0.5 * std::sin(0.21 * i));
      f0.push_back(i % 7 == 3 ? 0.0 : i % 11 == 5 ? 71.0 : i % 13 == 6 ? 71.0000001 : glide);
    }
    const int frames = static_cast<int>(f0.size());
    std::vector<double> time_axis(f0.size());
    for (int i = 0; i < frames; ++i) time_axis[i] = i * 5.0 / 1000.0;
    const int x_length = static_cast<int>(0.3 * fs);
    std::vector<double> x(static_cast<size_t>(x_length));
    for (int n = 0; n < x_length; ++n) x[n] = 0.2 * std::sin(0.05 * n) + 0.01 * std::sin(1.3 * n);
    const int bins = FftSizeForF0Floor(fs) / 2 + 1;
    std::vector<std::vector<double>> rows(f0.size(), std::vector<double>(bins));
    std::vector<double*> pointers;
    for (auto& row : rows) pointers.push_back(row.data());

    NoiseGenerator noise;
    EstimateEnvelopeCorva({x.data(), x_length, time_axis.data(), f0.data()}, frames,
                          {fs, FftSizeForF0Floor(fs)}, pointers.data(), noise);
    const NoiseState after_stage = noise.state();
    EXPECT_TRUE(
        SameState(after_stage, StateAfterDraws(CountEnvelopeNoiseDraws(fs, f0.data(), frames))))
        << fs;
  }
}

}  // namespace
}  // namespace trivox
