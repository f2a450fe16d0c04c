#include "core/gaussian_noise.h"

#include <gtest/gtest.h>

#include <cmath>

namespace trivox {
namespace {

// The first call from the seeds sums twelve 28-bit outputs to 1254226954.
TEST(GaussianNoise, FirstCallsFromTheSeeds) {
  NoiseGenerator noise;
  EXPECT_EQ(noise.Draw(), 1254226954.0 / 268435456.0 - 6.0);
  EXPECT_NEAR(noise.Draw(), -0.6228553093969822, 1e-15);
  noise = NoiseGenerator();
  EXPECT_NEAR(noise.Draw(), -1.3276404961943626, 1e-15);
}

TEST(GaussianNoise, StateCanBeSavedAndRestored) {
  NoiseGenerator noise;
  noise.Draw();
  const NoiseState saved = noise.state();
  const double next = noise.Draw();
  noise.Draw();
  NoiseGenerator restored(saved);
  EXPECT_EQ(restored.Draw(), next);
}

// Generators are values: drawing from one leaves another, and a copy, untouched.
TEST(GaussianNoise, GeneratorsAreIndependentValues) {
  NoiseGenerator a;
  NoiseGenerator b;
  const double first = a.Draw();
  NoiseGenerator copy = a;
  const double second = a.Draw();
  EXPECT_EQ(b.Draw(), first);
  EXPECT_EQ(copy.Draw(), second);
  EXPECT_NE(first, second);
}

// Mean 0 and variance 1 (the sum of twelve uniforms has variance 12/12); with 200000 draws the
// standard error of the mean is about 0.0022 and of the variance about 0.003, so 0.01 is over
// three standard errors for both.
TEST(GaussianNoise, MomentsAndRange) {
  NoiseGenerator noise;
  const int count = 200000;
  double sum = 0.0, sum_sq = 0.0;
  for (int i = 0; i < count; ++i) {
    const double v = noise.Draw();
    ASSERT_GE(v, -6.0);
    ASSERT_LT(v, 6.0);
    sum += v;
    sum_sq += v * v;
  }
  const double mean = sum / count;
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(sum_sq / count - mean * mean, 1.0, 0.01);
}

}  // namespace
}  // namespace trivox
