// Jumps of the noise generator against the draws themselves: the state after n draws, for counts
// around the powers of two the jump is built from, from the seeds and from other states.

#include "core/noise_jump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/gaussian_noise.h"

namespace trivox {
namespace {

bool SameState(const NoiseState& a, const NoiseState& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

TEST(AdvanceNoiseState, EqualsDrawingThatManyValues) {
  const NoiseState starts[] = {kNoiseSeeds, {1u, 0u, 0u, 0u}, {0xdeadbeefu, 7u, 0u, 0x80000000u}};
  // Counts with one bit, with every low bit, and odd ones between: each matrix power and the
  // products of several.
  const std::vector<uint64_t> counts = {0, 1, 2, 3, 5, 63, 64, 65, 1000, 4095, 65537, 250001};
  for (const NoiseState& start : starts) {
    NoiseGenerator generator(start);
    uint64_t drawn = 0;
    for (const uint64_t n : counts) {
      while (drawn < n) {
        generator.Draw();
        ++drawn;
      }
      EXPECT_TRUE(SameState(AdvanceNoiseState(start, n), generator.state()))
          << n << " draws from " << start.x;
    }
  }
}

// A jump in two parts lands where one jump of the sum does, and the values drawn after it are the
// values drawn after that many draws.
TEST(AdvanceNoiseState, JumpsComposeAndTheDrawsContinue) {
  const uint64_t a = 123456789, b = 987654321;
  const NoiseState once = AdvanceNoiseState(kNoiseSeeds, a + b);
  EXPECT_TRUE(SameState(AdvanceNoiseState(AdvanceNoiseState(kNoiseSeeds, a), b), once));
  NoiseGenerator serial(AdvanceNoiseState(kNoiseSeeds, 100000));
  NoiseGenerator drawn;
  for (int i = 0; i < 100000; ++i) drawn.Draw();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(serial.Draw(), drawn.Draw()) << i;
}

}  // namespace
}  // namespace trivox
