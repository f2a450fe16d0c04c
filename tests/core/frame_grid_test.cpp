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
