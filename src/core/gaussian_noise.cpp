// xorshift128 generator and the twelve-uniform approximation of a normal variate.

#include "core/gaussian_noise.h"

#include <cstdint>

namespace trivox {
namespace {

uint32_t NextXorshiftStep(NoiseState& s) {
  const uint32_t t = s.x ^ (s.x << 11);
  s.x = s.y;
  s.y = s.z;
  s.z = s.w;
  s.w = s.w ^ (s.w >> 19) ^ t ^ (t >> 8);
  return s.w;
}

}  // namespace

double NoiseGenerator::Draw() {
  uint32_t sum = 0;
  for (int i = 0; i < 12; ++i) sum += NextXorshiftStep(state_) >> 4;
  return static_cast<double>(sum) * (1.0 / 268435456.0) - 6.0;
}

}  // namespace trivox
