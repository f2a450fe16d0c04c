#pragma once
// Gaussian noise source: the sum of twelve uniform variates from one xorshift128 generator, minus
// six. The spectral envelope draws from it first and the synthesis continues from where it left,
// so the number and order of draws is part of every output.
//
// Thread safety: a generator is a plain value owned by its caller; one run makes its own from the
// seeds and passes it by reference to the stages that draw from it. Generators share nothing, so
// runs on different threads are independent; one generator is used by one thread at a time.

#include "trivox/noise_state.h"

namespace trivox {

class NoiseGenerator {
 public:
  // A generator at the seeds, as every run of the pipeline starts.
  NoiseGenerator() = default;
  // A generator that continues the sequence from a saved state.
  explicit NoiseGenerator(const NoiseState& state) : state_(state) {}

  // One approximately standard-normal value in [-6, 6); advances the generator by twelve steps.
  double Draw();

  // The state after the draws so far, from which a later generator continues exactly.
  const NoiseState& state() const { return state_; }

 private:
  NoiseState state_ = kNoiseSeeds;
};

}  // namespace trivox
