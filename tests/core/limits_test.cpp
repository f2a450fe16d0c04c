#include "core/limits.h"

#include <gtest/gtest.h>

#include "core/frame_grid.h"

namespace trivox {
namespace {

// The envelope transform has 2^(1 + floor(log2(3 fs / 71 + 1))) points, at most 2^20 when
// 3 fs / 71 + 1 < 2^20, that is 3 fs < 71 (2^20 - 1) = 74448825: fs at most 24816274 Hz.
TEST(MaxSamplingFrequencyHz, IsTheHighestRateWhoseTransformFitsTheFeatureFiles) {
  const long long closed_form = (71LL * ((1LL << 20) - 1) - 1) / 3;
  EXPECT_EQ(MaxSamplingFrequencyHz(), closed_form);
  EXPECT_EQ(FftSizeForF0Floor(MaxSamplingFrequencyHz()), kMaxAnalysisFftSize);
  EXPECT_EQ(FftSizeForF0Floor(MaxSamplingFrequencyHz() + 1), 2 * kMaxAnalysisFftSize);
}

}  // namespace
}  // namespace trivox
