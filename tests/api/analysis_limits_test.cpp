// The checks of an analysis before any stage runs: the rate, the shortest input the stages
// handle and the longest input.

#include "api/analysis_limits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace trivox {
namespace {

// Two frames need 5 ms of signal; below 9200 Hz the 46 samples of the octave bands are longer.
TEST(MinimumInputLength, TwoFramesOrTheOctaveBands) {
  const struct {
    int fs, minimum;
  } cases[] = {{2400, 46}, {8000, 46}, {9200, 46}, {16000, 80}, {44100, 221}, {48000, 240}};
  for (const auto& c : cases) EXPECT_EQ(MinimumInputLength(c.fs), c.minimum) << c.fs;
}

// The largest accepted length is the last one whose upsampled aperiodicity signal,
// 4 * x_length + 6 samples, fits a 32-bit count: (2^31 - 1 - 6) / 4 = 536870910.
TEST(CheckAnalysisLimits, RatesLengthsAndDerivedSizes) {
  const struct {
    int fs, x_length;
    std::optional<std::string> message;
  } cases[] = {
      {2399, 1000, "the sampling frequency 2399 Hz is below the lowest supported, 2400 Hz."},
      {2400, 45, "the input has 45 samples; the analysis needs at least 46 at 2400 Hz."},
      {2400, 46, std::nullopt},
      {24816275, 1000000,
       "the sampling frequency 24816275 Hz is above the highest supported, 24816274 Hz."},
      {2147483647, 100,
       "the sampling frequency 2147483647 Hz is above the highest supported, 24816274 Hz."},
      {24816274, 124082, std::nullopt},
      {16000, 79, "the input has 79 samples; the analysis needs at least 80 at 16000 Hz."},
      {16000, 1, "the input has 1 sample; the analysis needs at least 80 at 16000 Hz."},
      {16000, 0, "the input has 0 samples; the analysis needs at least 80 at 16000 Hz."},
      // The longest 16-bit mono WAV file: 36 + 2 * 2147483629 = 2^32 - 2 bytes of RIFF size.
      {16000, 2147483629, std::nullopt},
      {16000, 2147483630,
       "the input has 2147483630 samples; the analysis handles at most 2147483629 at 16000 Hz."},
      {96000, 2147483647,
       "the input has 2147483647 samples; the analysis handles at most 2147483629 at 96000 Hz."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckAnalysisLimits(c.fs, c.x_length), c.message) << c.fs << " " << c.x_length;
  }
}

}  // namespace
}  // namespace trivox
