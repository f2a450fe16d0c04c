#include "core/frame_grid.h"

#include <gtest/gtest.h>

namespace trivox {
namespace {

TEST(FftSizeForF0Floor, CommonRates) {
  const struct {
    int fs, fft_size;
  } cases[] = {{8000, 512},   {11025, 512},  {16000, 1024}, {22050, 1024}, {24000, 1024},
               {32000, 2048}, {44100, 2048}, {48000, 2048}, {96000, 4096}};
  for (const auto& c : cases) EXPECT_EQ(FftSizeForF0Floor(c.fs), c.fft_size) << c.fs;
}

// Below 71 Hz the F0 floor sets the envelope floor, and the transform is the smallest power of two
// above three periods of it plus one sample, counted here by doubling.
TEST(FftSizeForF0Floor, FollowsAFloorBelow71Hz) {
  EXPECT_EQ(EnvelopeF0FloorHz(80.0), 71.0);
  EXPECT_EQ(EnvelopeF0FloorHz(71.0), 71.0);
  EXPECT_EQ(EnvelopeF0FloorHz(40.0), 40.0);
  for (const int fs : {8000, 16000, 44100, 48000}) {
    for (const double floor_hz : {71.0, 55.0, 40.0, 20.0}) {
      long long size = 1;
      while (size <= 3.0 * fs / floor_hz + 1.0) size *= 2;
      EXPECT_EQ(FftSizeForF0Floor(fs, EnvelopeF0FloorHz(floor_hz)), size) << fs << " " << floor_hz;
    }
  }
  EXPECT_EQ(FftSizeForF0Floor(16000, 40.0), 2048);
}

TEST(FrameCountForLength, CountsTheFrameAtTheEnd) {
  const struct {
    int x_length, fs, frames;
  } cases[] = {{16000, 16000, 201}, {160, 16000, 3}, {80, 16000, 2},
               {79, 16000, 1},      {0, 16000, 1},   {44100, 44100, 201}};
  for (const auto& c : cases)
    EXPECT_EQ(FrameCountForLength(c.x_length, c.fs), c.frames) << c.x_length << " @ " << c.fs;
}

}  // namespace
}  // namespace trivox
