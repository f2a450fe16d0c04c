// The lane-parallel noise draws against the generator drawing one value after another.

#include "core/noise_lanes.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/gaussian_noise.h"

namespace trivox {
namespace {

// Bit for bit the generator's values, for counts below one lane each, on lane boundaries, just
// past them and of a long chunk of frames, from the seeds and from a state deep in the sequence.
TEST(DrawNoiseValues, AreTheGeneratorsValuesInOrder) {
  NoiseGenerator later;
  for (int i = 0; i < 5003; ++i) later.Draw();
  const NoiseState starts[] = {kNoiseSeeds, later.state()};
  const int counts[] = {1, 2, 7, 8, 9, 15, 16, 17, 1325, 30001};
  for (const NoiseState& start : starts) {
    for (const int count : counts) {
      std::vector<double> values(NoiseLaneBufferSize(count));
      ASSERT_GE(values.size(), static_cast<std::size_t>(count));
      DrawNoiseValues(start, count, values.data());
      NoiseGenerator noise(start);
      for (int i = 0; i < count; ++i) ASSERT_EQ(values[i], noise.Draw()) << count << " " << i;
    }
  }
}

TEST(DrawNoiseValues, NoCountWritesNothing) {
  EXPECT_EQ(NoiseLaneBufferSize(0), 0u);
  double untouched = 7.0;
  DrawNoiseValues(kNoiseSeeds, 0, &untouched);
  EXPECT_EQ(untouched, 7.0);
}

}  // namespace
}  // namespace trivox
