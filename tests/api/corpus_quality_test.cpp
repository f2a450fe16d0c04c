// The corpus figures of one contour and signal, against values worked out by hand.

#include "api/corpus_quality.h"

#include <gtest/gtest.h>

#include <vector>

namespace trivox {
namespace {

struct ContourCase {
  const char* name;
  std::vector<double> f0;
  double voiced_share;
  double median_f0_hz;  // -1: none
  double octave_jump_share;
};

TEST(CorpusQuality, ContourFiguresMatchTheirHandCounts) {
  const ContourCase cases[] = {
      {"empty", {}, 0.0, -1.0, 0.0},
      {"unvoiced", {0, 0, 0}, 0.0, -1.0, 0.0},
      {"one voiced frame", {0, 120, 0}, 1.0 / 3, 120.0, 0.0},
      // Pairs (100, 100), (100, 210), (105, 100): 210 / 100 is above 2^0.75, 105 / 100 is not.
      {"odd count", {0, 100, 100, 210, 0, 105, 100}, 5.0 / 7, 100.0, 1.0 / 3},
      // Even count: the mean of 110 and 200. Pairs (200, 110) and (110, 100): 200 / 110 = 1.82
      // jumps, an octave down; 110 / 100 does not.
      {"even count", {200, 110, 100, 0, 300}, 0.8, 155.0, 0.5},
      // 2^0.75 = 1.6818: a ratio of 1.68 is no jump.
      {"just below the threshold", {100, 168, 100}, 1.0, 100.0, 0.0},
  };
  for (const ContourCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CorpusQuality q = ContourQuality(c.f0.data(), static_cast<int>(c.f0.size()));
    EXPECT_DOUBLE_EQ(q.voiced_share, c.voiced_share);
    EXPECT_EQ(q.median_f0_hz.has_value(), c.median_f0_hz >= 0);
    if (q.median_f0_hz) {
      EXPECT_DOUBLE_EQ(*q.median_f0_hz, c.median_f0_hz);
    }
    EXPECT_DOUBLE_EQ(q.octave_jump_share, c.octave_jump_share);
    EXPECT_EQ(q.clipped_samples, 0);
  }
}

TEST(CorpusQuality, FullScaleSamplesAreTheTopCodesAndBeyond) {
  // 32767 / 32768 and -1 are the 16-bit extremes; 32766 / 32768 is one code below the top.
  const std::vector<double> x = {0.0,     32767.0 / 32768, -1.0, 32766.0 / 32768, 1.5,
                                 -0.9999, -32767.0 / 32768};
  EXPECT_EQ(CountFullScaleSamples(x.data(), static_cast<int64_t>(x.size())), 4);
}

}  // namespace
}  // namespace trivox
